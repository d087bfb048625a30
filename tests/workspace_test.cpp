// The front door on the sample world: its one rule for each question the
// front ends used to answer apart (namespace, container, kind before
// decoding, the entry filter), the damage every pass returns, the bulk
// layout and the tile pyramid, and the worker pool.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <fmt/format.h>

#include "quorvane/export/record_by_id.hpp"
#include "quorvane/testing/sample_world.hpp"
#include "quorvane/workspace/workspace.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::testing::sample_ids;
using ::testing::HasSubstr;

// Fixture shared by the whole suite. It writes the sample world once into a temp folder and builds
// an archive copy of the portal with two entries replaced. Each test then opens its own Workspace
// over those paths and reads the files only.
class WorkspaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the folder name keeps concurrent runs apart. remove_all clears a folder
    // left by an earlier run that had the same id.
    dir_ = fs::temp_directory_path() / fmt::format("workspace_test_{}", ::getpid());
    fs::remove_all(dir_);
    // The tests use world_[0] as the portal database and world_[1] as the cell database;
    // OneNamespaceRule expects an EnvCell to be served from world_[1].
    world_ = quorvane::testing::write_sample_world(dir_ / "world");
    // The whole portal as an archive with two entries replaced by bytes no
    // decoder reads: a texture and a mesh.
    damaged_ = dir_ / "damaged.qva";
    auto portal = DatDatabase::open(world_[0], EOR_PORTAL_NAMESPACE);
    ASSERT_TRUE(portal.has_value());
    QvaWriter writer;
    for (const auto& entry : portal->files) {
      auto bytes = portal->get_file(entry.id);
      ASSERT_TRUE(bytes.has_value());
      // Only these two ids get the three unreadable bytes. Every other entry is copied unchanged,
      // so every later pass over the archive should report exactly two damaged entries.
      if (entry.id == FIRST_TEXTURE || entry.id == FIRST_MESH) *bytes = {1, 2, 3};
      // An id with no known kind is still written, with kind value 0, so the archive keeps every
      // entry of the portal.
      const auto kind = kind_of(EOR_PORTAL_NAMESPACE, entry.id);
      ASSERT_TRUE(writer.add(EOR_PORTAL_NAMESPACE, entry.id, kind ? value_of(*kind) : 0, *bytes));
    }
    // write takes the writer as an rvalue, so the writer is not used again after this.
    ASSERT_TRUE(std::move(writer).write(damaged_));
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Opens with two worker threads by default, so every test goes through the pool. A failure's
  // text is attached to the failed expectation.
  static Workspace open(std::vector<fs::path> paths, unsigned threads = 2) {
    auto ws = Workspace::open(paths, {.threads = threads});
    EXPECT_TRUE(ws.has_value()) << (ws ? "" : ws.error().to_string());
    return std::move(*ws);
  }

  // Static members, set once in SetUpTestSuite and read by every test.
  static inline fs::path dir_;
  static inline std::vector<fs::path> world_;
  static inline fs::path damaged_;
};

TEST(GltfContainerRule, OneNameOneFileEverywhere) {
  const std::vector<std::pair<std::string, GltfContainer>> cases = {
      {"scene.gltf", GltfContainer::Gltf}, {"SCENE.GLTF", GltfContainer::Gltf}, {"scene.glb", GltfContainer::Glb},
      {"scene", GltfContainer::Glb},       {"scene.bin", GltfContainer::Glb},   {"a.gltf/scene.glb", GltfContainer::Glb},
  };
  // The extension alone decides, case-insensitively. Only ".gltf" gives Gltf; no extension, ".bin"
  // or ".glb" give Glb. Only the last path component counts, so "a.gltf/scene.glb" is Glb.
  for (const auto& [name, container] : cases) EXPECT_EQ(gltf_container_for(name), container) << name;
}

// An empty part becomes "%2F", ".." becomes "%2F%2E%2E" and "." becomes "%2F%2E". No path
// component can then be empty, "." or "..", so every namespace folder stays below the export
// folder.
TEST(NamespaceFolder, PartsThatWouldLeaveTheFolderAreEncoded) {
  EXPECT_EQ(namespace_folder("eor/portal"), fs::path("eor/portal"));
  EXPECT_EQ(namespace_folder("a//b"), fs::path("a/%2F/b"));
  EXPECT_EQ(namespace_folder("../x"), fs::path("%2F%2E%2E/x"));
  EXPECT_EQ(namespace_folder("."), fs::path("%2F%2E"));
}

TEST(WorkerPool, RunsEveryJobOnItsThreadsAndStopsWhenCancelled) {
  for (const unsigned threads : {1u, 2u, 5u}) {
    const WorkerPool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    // Each job increments only its own slot. A final count of 2 would mean a job ran twice, and 0
    // that it was skipped.
    std::vector<std::atomic<int>> ran(1000);
    std::atomic<bool> worker_in_range{true};
    EXPECT_TRUE(pool.for_each(ran.size(), [&](unsigned worker, std::size_t i) {
      // Worker indices handed to jobs must lie in 0 to threads-1.
      if (worker >= threads) worker_in_range = false;
      ++ran[i];
    }));
    EXPECT_TRUE(worker_in_range);
    EXPECT_TRUE(std::ranges::all_of(ran, [](const auto& n) { return n.load() == 1; }));

    std::stop_source stop;
    std::atomic<std::size_t> count{0};
    EXPECT_FALSE(pool.for_each(
        100000, [&](unsigned, std::size_t) { if (++count == 10) stop.request_stop(); }, stop.get_token()));
    EXPECT_LT(count.load(), 100000u);
  }
  // A default-constructed pool chooses its own size, which is at least one thread.
  EXPECT_GE(WorkerPool().threads(), 1u);
}

TEST_F(WorkspaceTest, OneNamespaceRule) {
  const auto ws = open(world_);
  const auto refused = ws.resolve("eor/nowhere", FIRST_TEXTURE);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), DatError::Kind::InvalidNamespace);
  EXPECT_THAT(refused.error().to_string(), HasSubstr("the source holds no namespace 'eor/nowhere'"));
  // The entry listing goes through the same namespace check as resolve, so the two errors must
  // have identical text.
  const auto listed = ws.entries({.ns = "eor/nowhere", .kinds = {}, .limit = {}});
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().to_string(), refused.error().to_string());

  // With no namespace given, the workspace finds the namespace that holds the id. The env cell
  // lives in the cell namespace and is served from the second file.
  const auto cell = ws.resolve(std::nullopt, FIRST_ENV_CELL);
  ASSERT_TRUE(cell.has_value());
  EXPECT_EQ(cell->ns, EOR_CELL_NAMESPACE);
  EXPECT_EQ(cell->kind, DatFileType::EnvCell);
  EXPECT_EQ(ws.serving_file(*cell), world_[1].string());
}

TEST_F(WorkspaceTest, DecodingChecksTheKindBeforeReading) {
  const auto ws = open(world_);
  // An id of no kind is refused as such, not as missing.
  const auto nothing = ws.resolve(std::nullopt, 0x7F000001);
  // resolve accepts the id. The refusal comes only at decode, where the kind is checked before any
  // bytes are read.
  ASSERT_TRUE(nothing.has_value());
  const auto decoded = ws.decode(*nothing);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_THAT(decoded.error().to_string(), HasSubstr("the id names no known resource kind"));

  // Loose bytes: a kind's listing name and a decoder's name pick the same
  // decoder, and bytes of another kind are refused naming both.
  const auto* by_kind = *decoder_named("Model");
  // The listing name "Model" and the decoder name "gfx_obj" return the same decoder pointer.
  EXPECT_EQ(by_kind, *decoder_named("gfx_obj"));
  // "Table" is refused because several records share that kind name, rather than one being picked.
  EXPECT_THAT(decoder_named("Table").error().text(), HasSubstr("several records"));
  const auto texture = ws.fetch(*ws.resolve(std::nullopt, FIRST_TEXTURE));
  ASSERT_TRUE(texture.has_value());
  const auto wrong = decode_bytes_json(*by_kind, *texture);
  ASSERT_FALSE(wrong.has_value());
  // The fetched bytes begin with their own id, so the error names both kinds and that id as eight
  // hex digits.
  EXPECT_THAT(wrong.error().to_string(), HasSubstr(fmt::format("the bytes are a Texture, not a Model: they begin with the id 0x{:08X}", FIRST_TEXTURE)));
  EXPECT_TRUE(decode_bytes_json(**decoder_named("Texture"), *texture).has_value());
}

TEST_F(WorkspaceTest, EntriesAreFilteredAndPagedByOneRule) {
  const auto ws = open(world_);
  // The page is offset 1 and limit 2 over the texture entries. total counts every matching entry
  // whatever the paging, and is checked against a full walk through for_each_entry.
  const auto page = ws.entries({.ns = {}, .kinds = {DatFileType::Texture}, .offset = 1, .limit = 2});
  ASSERT_TRUE(page.has_value());
  std::size_t textures = 0;
  ASSERT_TRUE(ws.for_each_entry({.ns = {}, .kinds = {DatFileType::Texture}, .limit = {}}, [&](const ListedEntry& e) {
    EXPECT_EQ(e.kind, DatFileType::Texture);
    ++textures;
  }));
  EXPECT_EQ(page->total, textures);
  ASSERT_EQ(page->entries.size(), 2u);
  for (const auto& e : page->entries) EXPECT_EQ(e.kind, DatFileType::Texture);
}

TEST_F(WorkspaceTest, EveryPassReturnsTheEntriesItCouldNotDecode) {
  const auto ws = open({damaged_});
  const auto index = ws.reference_index();
  ASSERT_TRUE(index.has_value());
  const auto& damage = (*index)->damaged();
  // count is the total number of damaged entries and first is the list of them. Here both hold the
  // two replaced entries, with FIRST_MESH listed ahead of FIRST_TEXTURE.
  ASSERT_EQ(damage.count, 2u);
  ASSERT_EQ(damage.first.size(), 2u);
  EXPECT_EQ(damage.first[0].id, FIRST_MESH);
  EXPECT_EQ(damage.first[1].id, FIRST_TEXTURE);
  for (const auto& entry : damage.first) {
    EXPECT_EQ(entry.file, damaged_.string());
    EXPECT_EQ(entry.ns, EOR_PORTAL_NAMESPACE);
    // An entry's text starts with the file path, then "namespace:0xID", then ": " and the reason.
    EXPECT_THAT(to_string(entry), HasSubstr(fmt::format("{}: eor/portal:0x{:08X}: ", damaged_.string(), entry.id)));
  }

  // The SQL pass reports the same two damaged entries in its own count.
  const auto sql = ws.to_sql(dir_ / "damaged.sqlite");
  ASSERT_TRUE(sql.has_value()) << sql.error().to_string();
  EXPECT_EQ(sql->count, 2u);

  // Textures and models only. written plus failed must equal resources, so each resource is
  // counted exactly once.
  const auto bulk = ws.export_many(dir_ / "bulk", {.ns = {}, .kinds = {DatFileType::Texture, DatFileType::Model}, .ids = {}});
  ASSERT_TRUE(bulk.has_value()) << bulk.error().to_string();
  EXPECT_EQ(bulk->failed.count, 2u);
  EXPECT_EQ(bulk->written + bulk->failed.count, bulk->resources);
  // Output goes to <folder>/<namespace>/<kind>/0xID.png. The next texture id still gets its PNG,
  // but the damaged one gets no file at all.
  EXPECT_TRUE(fs::is_regular_file(dir_ / "bulk/eor/portal/Texture" / fmt::format("0x{:08X}.png", FIRST_TEXTURE + 1)));
  EXPECT_FALSE(fs::exists(dir_ / "bulk/eor/portal/Texture" / fmt::format("0x{:08X}.png", FIRST_TEXTURE)));
}

TEST_F(WorkspaceTest, VerifyReadsEveryEntryAndNamesTheDamagedOnes) {
  // A compressible entry whose stored frame is scrambled.
  const auto path = dir_ / "scrambled.qva";
  QvaWriter writer;
  const auto table = value_of(*kind_of(EOR_PORTAL_NAMESPACE, 0x0E000001));
  // 4096 equal bytes compress well, so each entry is stored as a compressed frame. Scrambling the
  // middle of the second frame damages only that entry.
  ASSERT_TRUE(writer.add(EOR_PORTAL_NAMESPACE, 0x0E000001, table, std::vector<std::uint8_t>(4096, 7)));
  ASSERT_TRUE(writer.add(EOR_PORTAL_NAMESPACE, 0x0E000002, table, std::vector<std::uint8_t>(4096, 9)));
  ASSERT_TRUE(std::move(writer).write(path));
  const auto entries = QvaReader::open(path)->entries();
  ASSERT_TRUE(entries.has_value());
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // offset + comp_size / 2 lands inside the second entry's stored bytes. The stream is opened
    // for in and out, so the file is not truncated and only three bytes change.
    file.seekp(static_cast<std::streamoff>((*entries)[1].offset + (*entries)[1].comp_size / 2));
    file.put('\x5A').put('\x5A').put('\x5A');
  }
  for (const unsigned threads : {1u, 2u}) {
    // Verify runs over the scrambled archive and the portal database with one and with two
    // threads; the report must not depend on the thread count.
    const auto report = open({path, world_[0]}, threads).verify();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->damaged.count, 1u);
    ASSERT_EQ(report->damaged.first.size(), 1u);
    EXPECT_EQ(report->damaged.first[0].id, 0x0E000002u);
    EXPECT_EQ(report->damaged.first[0].file, path.string());
    EXPECT_GT(report->entries, 2u);  // both files read
  }
}

TEST_F(WorkspaceTest, TilesAreAPyramidOfPngsAndRefuseOtherScales) {
  const auto ws = open(world_);
  // At 2 px per landblock the pyramid has one tile at zoom 0 and four at zoom 1, five in all. A
  // scale of 3 is refused.
  const auto tiles = ws.write_tiles(dir_ / "tiles", 2);
  ASSERT_TRUE(tiles.has_value()) << tiles.error().to_string();
  EXPECT_EQ(tiles->tiles, 5u);
  EXPECT_EQ(tiles->deepest_zoom, 1u);
  EXPECT_TRUE(tiles->damaged.empty());
  for (const auto* tile : {"0/0/0.png", "1/0/0.png", "1/1/1.png"}) EXPECT_TRUE(fs::is_regular_file(dir_ / "tiles" / tile));
  EXPECT_FALSE(ws.write_tiles(dir_ / "tiles3", 3).has_value());
}

TEST_F(WorkspaceTest, ExportToAFileFollowsTheContainerRule) {
  const auto ws = open(world_);
  const auto mesh = *ws.resolve(std::nullopt, FIRST_MESH);
  // ".out" is not ".gltf", so the container rule picks GLB: a single file that starts with the
  // magic "glTF".
  const auto glb = ws.export_to(mesh, dir_ / "mesh.out");
  ASSERT_TRUE(glb.has_value()) << glb.error().to_string();
  ASSERT_EQ(glb->paths.size(), 1u);
  std::ifstream in(glb->paths[0], std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4), "glTF");
  // The uppercase ".GLTF" still selects Gltf. The JSON comes first in paths, followed by the side
  // files it refers to.
  const auto gltf = ws.export_to(mesh, dir_ / "mesh.GLTF");
  ASSERT_TRUE(gltf.has_value());
  EXPECT_GT(gltf->paths.size(), 1u);
  EXPECT_EQ(gltf->paths[0], dir_ / "mesh.GLTF");
}

}  // namespace
