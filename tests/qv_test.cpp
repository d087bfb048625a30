// The qv tool, run as a separate process on the sample world. Its output is
// checked with readers of its own: a JSON parser for dump and decode, the
// archive reader for strip, the database reader for cat.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/file_type/env_cell.hpp"
#include "quorvane/dat/file_type/file_type.hpp"
#include "quorvane/dat/file_type/gfx_obj.hpp"
#include "quorvane/dat/file_type/setup_model.hpp"
#include "quorvane/dat/manifest.hpp"
#include "quorvane/dat/walk.hpp"
#include "quorvane/testing/archive_kit.hpp"
#include "quorvane/testing/dat_writer.hpp"
#include "quorvane/testing/sample_world.hpp"
#include "quorvane/testing/world.hpp"

#include "file_helpers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::testing::sample_ids;
using nlohmann::json;
using ::testing::HasSubstr;

// Outcome of one qv run: the exit status, or -1 when the process did not exit normally, and both
// output streams as text.
struct QvRun {
  int status = -1;
  std::string out;
  std::string err;
};

using quorvane::test_support::quote;
using quorvane::test_support::read_bytes;
using quorvane::test_support::read_text;

// Suite-wide fixture: the sample world is generated once per process, and every test writes its
// own outputs into the same temporary directory.
class QvTest : public ::testing::Test {
 protected:
  // Runs once before the first test; the process id in the path keeps concurrent runs apart.
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / fmt::format("qv_test_{}", ::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Later tests read these two files, so the suite fails here if sample does.
    auto run = qv({"sample", (dir_ / "world").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    portal_ = dir_ / "world" / "client_portal.dat";
    cell_ = dir_ / "world" / "client_cell_1.dat";
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  /// Runs qv with `args` (and `stdin_path` as its input, when given).
  static QvRun qv(const std::vector<std::string>& args, const std::optional<fs::path>& stdin_path = {}) {
    // Every word is quoted for the shell, so paths and ids containing spaces or shell characters
    // reach qv unchanged.
    std::string command = quote(QV_EXE);
    for (const auto& arg : args) command += " " + quote(arg);
    // Both streams go to fixed files in the suite directory, so each run overwrites the previous
    // run's output; runs must not overlap.
    auto out = dir_ / "stdout", err = dir_ / "stderr";
    command += " > " + quote(out.string()) + " 2> " + quote(err.string());
    // With stdin_path set, qv reads that file as its standard input.
    if (stdin_path) command += " < " + quote(stdin_path->string());
    QvRun run;
    int raw = std::system(command.c_str());
    // A run killed by a signal has no exit status and is recorded as -1, which no expectation
    // accepts.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // Read only after std::system returns, when the redirected files are complete.
    run.out = read_text(out);
    run.err = read_text(err);
    return run;
  }

  // Dumps one id, given as 0x followed by eight upper-case hex digits, with extra arguments after
  // it; the status is checked and stdout parsed as JSON.
  static json dump(const fs::path& file, std::uint32_t id, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"dump", file.string(), fmt::format("0x{:08X}", id)};
    args.insert(args.end(), more.begin(), more.end());
    auto run = qv(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return json::parse(run.out);
  }

  // Opens a DAT database through the library itself, expecting success, so tests can compare qv's
  // output with what the library reads.
  static DatDatabase open_dat(const fs::path& path) {
    auto db = DatDatabase::open(path);
    EXPECT_TRUE(db.has_value());
    return std::move(*db);
  }

  /// The archive's entries by (namespace, id), read through the archive reader.
  static std::map<std::pair<std::string, std::uint32_t>, QvaEntry> archive_entries(const QvaReader& reader) {
    // Keys are (namespace label, file id); if two slots share a key, the later slot's entry is
    // kept.
    std::map<std::pair<std::string, std::uint32_t>, QvaEntry> out;
    // Each span is a contiguous run of index slots, from start_index for entry_count slots, all in
    // one namespace.
    for (const auto& span : reader.namespace_spans()) {
      for (std::uint32_t i = 0; i < span.entry_count; ++i) {
        auto entry = reader.read_entry_at(span.start_index + i);
        EXPECT_TRUE(entry.has_value());
        out[{std::string(span.ns.as_str()), entry->file_id}] = *entry;
      }
    }
    return out;
  }

  // The shared strip command line: both sample databases, the manifest by name, the output path,
  // then any extra options.
  static QvRun strip(const std::string& manifest, const fs::path& out, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"strip", "--portal", portal_.string(), "--cell", cell_.string(),
                                  "--manifest", manifest, "-o", out.string()};
    args.insert(args.end(), more.begin(), more.end());
    return qv(args);
  }

  // Paths are set once in SetUpTestSuite and only read by the tests.
  static inline fs::path dir_, portal_, cell_;
};

// Splits text at newlines; a final newline adds no empty line, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- sample, info, ls, cat ----------------------------------------------------------

TEST_F(QvTest, SampleWorldIsCoherent) {
  // The sample files are opened with the library, not with qv, so this test checks the generator
  // apart from the tool.
  auto portal = open_dat(portal_);
  auto cell = open_dat(cell_);
  EXPECT_EQ(portal.namespace_label(), EOR_PORTAL_NAMESPACE);
  EXPECT_EQ(cell.namespace_label(), EOR_CELL_NAMESPACE);
  // Every listed id is expected in the portal file.
  for (auto id : {CHAR_GEN_FILE_ID, SKILL_TABLE_FILE_ID, CHAT_POSE_TABLE_FILE_ID, SPELL_TABLE_FILE_ID,
                  XP_TABLE_FILE_ID, REGION, ENVIRONMENT, SCENE, SOUND_TABLE, MOTION_TABLE, ANIMATION,
                  PARTICLE_EMITTER, PHYSICS_SCRIPT, PALETTE}) {
    EXPECT_TRUE(portal.files.contains(id)) << std::hex << id;
  }
  // Counts the cell file's entries by the kind their ids imply; true tells from_id_in_dat that the
  // ids come from the cell database.
  std::size_t landblocks = 0, infos = 0, env_cells = 0;
  for (const auto& entry : cell.files) {
    auto kind = from_id_in_dat(entry.id, true);
    landblocks += kind == DatFileType::Landblock;
    infos += kind == DatFileType::LandblockInfo;
    env_cells += kind == DatFileType::EnvCell;
  }
  // Nine landblocks, each with its info entry, beside the env cells.
  EXPECT_EQ(landblocks, 9u);
  EXPECT_EQ(infos, 9u);
  EXPECT_EQ(env_cells, ENV_CELL_COUNT);
  EXPECT_TRUE(cell.files.contains(0xA8B3FFFF) && cell.files.contains(0xAAB5FFFE));

  // Every key a setup's model walk reaches is present.
  for (std::uint32_t i = 0; i < SETUP_COUNT; ++i) {
    // Each setup's dependency walk must reach more than four keys, and each key must name an entry
    // the portal holds.
    auto keys = collect_model_dependencies(portal, EOR_PORTAL_NAMESPACE, FIRST_SETUP + i);
    EXPECT_GT(keys.size(), 4u);
    for (const auto& [ns, id] : keys) EXPECT_TRUE(portal.files.contains(id)) << std::hex << id;
  }
  // Interior cells name the environment and surfaces of the portal database.
  for (std::uint32_t i = 0; i < ENV_CELL_COUNT; ++i) {
    auto env_cell = EnvCell::unpack(*cell.get_file(FIRST_ENV_CELL + i));
    ASSERT_TRUE(env_cell.has_value());
    // The env cell stores only the low part of the environment id; ORing in 0x0D000000 gives the
    // portal id it names.
    EXPECT_TRUE(portal.files.contains(0x0D000000u | env_cell->environment_id));
    // Surfaces are stored the same short way and widened with EnvCell::SURFACE_ID_PREFIX.
    for (auto surface : env_cell->surfaces) EXPECT_TRUE(portal.files.contains(EnvCell::SURFACE_ID_PREFIX | surface));
    // Static objects hold full ids, used as they are.
    for (const auto& stab : env_cell->static_objects) EXPECT_TRUE(portal.files.contains(stab.stab_id));
  }
}

// A second sample run into a fresh directory must give byte-identical files.
TEST_F(QvTest, SampleIsDeterministic) {
  auto again = dir_ / "again";
  ASSERT_EQ(qv({"sample", again.string()}).status, 0);
  EXPECT_EQ(read_bytes(again / "client_portal.dat"), read_bytes(portal_));
  EXPECT_EQ(read_bytes(again / "client_cell_1.dat"), read_bytes(cell_));
}

TEST_F(QvTest, InfoAndLsDescribeBothContainers) {
  // info's header names the container type and namespace, and its entry count must equal the
  // library's.
  auto info = qv({"info", portal_.string()});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_THAT(info.out, HasSubstr("DAT database (eor/portal)"));
  EXPECT_THAT(info.out, HasSubstr(fmt::format("entry_count: {}", open_dat(portal_).files.size())));
  EXPECT_THAT(info.out, HasSubstr("Texture"));

  // ls gives exactly one line for each entry of the database.
  auto ls = qv({"ls", cell_.string()});
  ASSERT_EQ(ls.status, 0) << ls.err;
  auto lines = lines_of(ls.out);
  EXPECT_EQ(lines.size(), open_dat(cell_).files.size());
  // The first line is the LandblockInfo 0xA8B3FFFE, and its flags column is "-".
  EXPECT_THAT(lines.front(), ::testing::MatchesRegex("eor/cell +0xA8B3FFFE +LandblockInfo +[0-9]+ +[0-9]+ +-"));

  auto landblocks = qv({"ls", cell_.string(), "--kind", "Landblock"});
  // --kind filters to the nine landblocks.
  EXPECT_EQ(lines_of(landblocks.out).size(), 9u);
  // A namespace filter that matches nothing prints nothing at all.
  EXPECT_EQ(qv({"ls", cell_.string(), "--ns", "eor/portal"}).out, "");

  auto archive = dir_ / "info.qva";
  // A pruned archive, so info and ls can be checked on the QVA format and its flags.
  ASSERT_EQ(strip("logic", archive, {"--prune"}).status, 0);
  auto qva_info = qv({"info", archive.string()});
  EXPECT_THAT(qva_info.out, HasSubstr("QVA archive, version 2"));
  EXPECT_THAT(qva_info.out, HasSubstr("eor/cell"));
  auto qva_ls = lines_of(qv({"ls", archive.string(), "--kind", "EnvCell"}).out);
  // Every env cell survives the logic manifest, and ls marks it pruned.
  ASSERT_EQ(qva_ls.size(), ENV_CELL_COUNT);
  EXPECT_THAT(qva_ls[0], HasSubstr("pruned"));
}

TEST_F(QvTest, LsGivesTheResourceSizeAndTheStoredSize) {
  // "NS ID KIND SIZE STORED FLAGS"
  const auto columns = [](const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
  };
  auto portal = open_dat(portal_);
  auto listing = qv({"ls", portal_.string()});
  ASSERT_EQ(listing.status, 0) << listing.err;
  std::size_t compressed = 0;
  for (const auto& line : lines_of(listing.out)) {
    auto words = columns(line);
    ASSERT_EQ(words.size(), 6u) << line;
    // Base 16 with stoul accepts the listed "0x" prefix.
    const auto id = static_cast<std::uint32_t>(std::stoul(words[1], nullptr, 16));
    const DatFileEntry* entry = portal.files.find(id);
    ASSERT_NE(entry, nullptr) << line;
    // SIZE is the resource's length after decompression, as get_file returns it.
    EXPECT_EQ(std::stoull(words[3]), portal.get_file(id)->size()) << line;
    // STORED is the length in the DAT file, the compressed length for a compressed entry.
    EXPECT_EQ(std::stoull(words[4]), entry->size) << line;
    compressed += entry->is_compressed();
  }
  // At least one compressed entry, where the two size columns are checked on different values.
  EXPECT_GT(compressed, 0u);

  auto archive = dir_ / "ls.qva";
  ASSERT_EQ(strip("logic", archive).status, 0);
  auto reader = QvaReader::open(archive);
  ASSERT_TRUE(reader.has_value());
  auto entries = archive_entries(*reader);
  auto archived = qv({"ls", archive.string()});
  ASSERT_EQ(archived.status, 0) << archived.err;
  for (const auto& line : lines_of(archived.out)) {
    auto words = columns(line);
    ASSERT_EQ(words.size(), 6u) << line;
    // at() fails the test by exception if ls names an entry the archive reader did not find.
    const auto& entry = entries.at({words[0], static_cast<std::uint32_t>(std::stoul(words[1], nullptr, 16))});
    // For an archive, SIZE is likewise the length of the data as the reader returns it.
    EXPECT_EQ(std::stoull(words[3]), reader->read_entry_data(entry)->size()) << line;
    // STORED is comp_size for a compressed entry and size otherwise.
    EXPECT_EQ(std::stoull(words[4]), entry.is_compressed() ? entry.comp_size : entry.size) << line;
  }
}

TEST_F(QvTest, LsListsAnIndexOutOfIdOrderSorted) {
  // An archive whose index slots are out of id order must list the same as a sorted one.
  auto archive = dir_ / "unsorted.qva";
  ASSERT_EQ(strip("logic", archive).status, 0);
  const auto sorted = qv({"ls", archive.string()});
  ASSERT_EQ(sorted.status, 0) << sorted.err;
  // The first two index slots (of the first span) swapped.
  auto bytes = read_bytes(archive);
  // qva_layout gives the byte offset of each index slot in the file.
  const auto layout = quorvane::testing::qva_layout(bytes);
  // The swap needs two slots within the first span.
  ASSERT_GE(QvaReader::from_bytes(bytes)->namespace_spans().front().entry_count, 2u);
  // Swaps slot 0's bytes with slot 1's; the range [slot 0, slot 1) is one slot long, and the same
  // length is taken from slot 1 onward.
  std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>(layout.entry_offset(0)),
                   bytes.begin() + static_cast<std::ptrdiff_t>(layout.entry_offset(1)),
                   bytes.begin() + static_cast<std::ptrdiff_t>(layout.entry_offset(1)));
  quorvane::testing::write_file(archive, bytes);
  // The same output as before the swap, so ls sorts rather than following index order.
  EXPECT_EQ(qv({"ls", archive.string()}).out, sorted.out);
}

TEST_F(QvTest, CatGivesTheResourceBytes) {
  auto portal = open_dat(portal_);
  // The region is stored LRS-compressed; cat gives the decompressed bytes.
  ASSERT_TRUE(portal.files.contains(REGION) && portal.files.find(REGION)->is_compressed());
  for (auto id : {REGION, FIRST_TEXTURE + 1}) {
    auto out = dir_ / "cat.bin";
    auto run = qv({"cat", portal_.string(), fmt::format("0x{:08X}", id), "-o", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // Compared with the library's decompressed bytes, not with the bytes as stored.
    EXPECT_EQ(read_bytes(out), *portal.get_file(id));
  }
  // Without -o, cat writes the raw bytes to stdout.
  auto to_stdout = qv({"cat", cell_.string(), "0xA9B4FFFF"});
  EXPECT_EQ(std::vector<std::uint8_t>(to_stdout.out.begin(), to_stdout.out.end()),
            *open_dat(cell_).get_file(0xA9B4FFFF));
}

// ---- dump and decode -----------------------------------------------------------------

TEST_F(QvTest, DumpDecodesEveryResourceOfTheSampleWorld) {
  // Every entry of both sample databases must dump to a JSON object.
  for (const auto& path : {portal_, cell_}) {
    auto db = open_dat(path);
    for (const auto& entry : db.files) {
      // The second argument says whether the id comes from the cell database, where ids are read
      // by their kind there.
      auto kind = from_id_in_dat(entry.id, path == cell_);
      // qv has no decoder for LandblockInfo; ErrorsAreOneLineAndNonZero expects "no decoder" for
      // one.
      if (kind == DatFileType::LandblockInfo) continue;  // no record for it
      auto run = qv({"dump", path.string(), fmt::format("0x{:08X}", entry.id)});
      ASSERT_EQ(run.status, 0) << std::hex << entry.id << ": " << run.err;
      EXPECT_TRUE(json::parse(run.out).is_object()) << std::hex << entry.id;
    }
  }
}

TEST_F(QvTest, DumpWritesTheRecordsFields) {
  // The spell table's spells come out as a JSON object.
  auto spells = dump(portal_, SPELL_TABLE_FILE_ID);
  EXPECT_EQ(spells["id"], SPELL_TABLE_FILE_ID);
  EXPECT_TRUE(spells["spells"].is_object());

  auto mesh = dump(portal_, FIRST_MESH);
  EXPECT_EQ(mesh["id"], FIRST_MESH);
  // A mesh lists two surfaces; vertices and polygons are objects keyed by their numbers as
  // strings, here "7" and "0".
  EXPECT_EQ(mesh["surfaces"].size(), 2u);
  EXPECT_EQ(mesh["vertex_array"]["vertices"]["7"]["origin"]["z"], 1.0);
  // Index lists come out as JSON arrays.
  EXPECT_EQ(mesh["polygons"]["0"]["pos_uv_indices"], json::array({0, 0, 0, 0}));
  // An absent optional field is written as null rather than left out.
  EXPECT_TRUE(mesh["trailing_id"].is_null());
  // A BSP node is an object whose key names its node type.
  EXPECT_TRUE(mesh["physics_bsp"]["nodes"][0].contains("BspLeaf"));

  auto texture = dump(portal_, FIRST_TEXTURE);
  EXPECT_EQ(texture["width"], 16);
  EXPECT_TRUE(texture["source_data"].is_string());
  // 16 × 16 pixels of 3 bytes are 768 bytes; at two characters per byte the text is 1536
  // characters long.
  EXPECT_EQ(texture["source_data"].get<std::string>().size(), 2 * 16 * 16 * 3u);

  auto landblock = dump(cell_, 0xA9B4FFFF);
  EXPECT_EQ(landblock["id"], 0xA9B4FFFFu);
  // 81 height values, each an integer rather than a float.
  EXPECT_EQ(landblock["height"].size(), 81u);
  EXPECT_TRUE(landblock["height"][0].is_number_integer());

  auto region = dump(portal_, REGION);
  EXPECT_EQ(region["name"], "Sample Isle");
  EXPECT_EQ(region["game_time"]["seasons"][1]["name"], "Summer");
}

TEST_F(QvTest, DecodeReadsLooseFilesAndStdin) {
  auto loose = dir_ / "spell_table.bin";
  // The table's bytes as a loose file, decoded below without any database.
  ASSERT_EQ(qv({"cat", portal_.string(), "0x0E00000E", "-o", loose.string()}).status, 0);
  auto from_dump = dump(portal_, SPELL_TABLE_FILE_ID);
  // Either the snake_case name or the kind's own name selects the decoder, and both must give what
  // dump gives.
  for (const auto& kind : {"spell_table", "SpellTable"}) {
    auto run = qv({"decode", kind, loose.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json::parse(run.out), from_dump);
  }
  // "-" reads the input from stdin, here the same loose file.
  auto piped = qv({"decode", "spell_table", "-"}, loose);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(json::parse(piped.out), from_dump);

  // The library's own kinematics asset lives outside the databases; decode takes it by name.
  std::mt19937 rng(7);
  auto kinematics = quorvane::testing::random_motion_kinematics(rng);
  auto asset = dir_ / "kinematics.bin";
  // The asset is written with the test kit's builder and must decode with qv's decoder.
  quorvane::testing::write_file(asset, quorvane::testing::build_motion_kinematics(kinematics));
  auto decoded = qv({"decode", "motion_kinematics", asset.string()});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  auto j = json::parse(decoded.out);
  // The magic and the number of tables must come back unchanged.
  EXPECT_EQ(j["magic"], kinematics.magic);
  EXPECT_EQ(j["tables"].size(), kinematics.tables.size());
}

// ---- strip and verify ------------------------------------------------------------------

TEST_F(QvTest, StripKeepsPrunesAndIsTheSameOnAnyNumberOfThreads) {
  // The same strip run on one thread and on two must produce byte-identical archives.
  auto one = dir_ / "logic1.qva", two = dir_ / "logic2.qva";
  auto run = strip("logic", one, {"--prune", "--threads", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("kept"));
  EXPECT_THAT(run.out, HasSubstr("dropped"));
  // stderr is redirected to a file, so no progress text is expected.
  EXPECT_EQ(run.err, "");  // no progress when stderr is not a terminal
  ASSERT_EQ(strip("logic", two, {"--prune", "--threads", "2"}).status, 0);
  EXPECT_EQ(read_bytes(one), read_bytes(two));

  auto reader = QvaReader::open(one);
  ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
  auto portal = open_dat(portal_), cell = open_dat(cell_);
  // The library's logic_only manifest is used as the reference for what the "logic" manifest
  // keeps.
  auto manifest = StripperManifest::logic_only();
  auto entries = archive_entries(*reader);
  std::size_t expected = 0;
  for (const auto* db : {&portal, &cell}) {
    for (const auto& entry : db->files) {
      auto kind = from_id_in_dat(entry.id, db == &cell);
      // Counts each entry whose id gives a known kind and which the manifest keeps; an unknown
      // kind short-circuits to zero.
      expected += kind && manifest.should_keep_entry(db->namespace_label(), entry.id, *kind);
    }
  }
  // The archive holds exactly the kept entries, no more and no fewer.
  EXPECT_EQ(entries.size(), expected);
  bool any_compressed = false;
  for (const auto& [key, entry] : entries) {
    const auto& db = key.first == EOR_CELL_NAMESPACE ? cell : portal;
    auto kind = from_id_in_dat(key.second, key.first == EOR_CELL_NAMESPACE);
    // Every archived entry is one the manifest keeps, in either namespace.
    ASSERT_TRUE(kind && manifest.should_keep_entry(key.first, key.second, *kind));
    // The stored type code matches the kind its id implies.
    EXPECT_EQ(entry.type_id, value_of(*kind));
    any_compressed |= entry.is_compressed();
    auto stored = reader->read_entry_data(entry);
    ASSERT_TRUE(stored.has_value()) << std::hex << key.second << ": " << stored.error().to_string();
    // What the archive must hold: the original bytes, or for a prunable kind the bytes after
    // unpack, prune and pack.
    auto original = *db.get_file(key.second);
    std::vector<std::uint8_t> want = original;
    if (kind == DatFileType::Model) {
      auto mesh = *GfxObj::unpack(original);
      mesh.prune();
      want = *mesh.pack();
    } else if (kind == DatFileType::Setup) {
      auto setup = *SetupModel::unpack(original);
      setup.prune();
      want = *setup.pack();
    } else if (kind == DatFileType::EnvCell) {
      auto env_cell = *EnvCell::unpack(original);
      env_cell.prune();
      want = *env_cell.pack();
    }
    const bool prunable = kind == DatFileType::Model || kind == DatFileType::Setup || kind == DatFileType::EnvCell;
    // Entries are flagged pruned exactly when their kind is Model, Setup or EnvCell.
    EXPECT_EQ(entry.is_pruned(), prunable) << std::hex << key.second;
    // The recorded size is that of the resource as stored, after pruning.
    EXPECT_EQ(entry.size, want.size());
    EXPECT_EQ(*stored, want) << std::hex << key.second;
  }
  // At least one compressed entry, so read_entry_data's decompression was exercised.
  EXPECT_TRUE(any_compressed);
}

TEST_F(QvTest, StripManifestsChooseTheEntries) {
  struct Case {
    std::string manifest;
    std::vector<std::string> more;
    std::size_t portal_entries, cell_entries;
  };
  // Expected counts per manifest; 8 is two cell entries for each of the corner's 2 × 2 landblocks.
  const std::vector<Case> cases = {
      {"micro", {}, 5, 0},
      {"boot:0xA9B4", {}, 5, 18},
      {"boot:0xA8B3", {}, 5, 8},  // a corner of the sample grid: 2 x 2 landblocks exist
  };
  for (const auto& c : cases) {
    // One output path for all cases; each strip run writes it again.
    auto out = dir_ / "manifest.qva";
    auto run = strip(c.manifest, out, c.more);
    ASSERT_EQ(run.status, 0) << c.manifest << ": " << run.err;
    auto reader = QvaReader::open(out);
    ASSERT_TRUE(reader.has_value());
    std::size_t portal = 0, cell = 0;
    // Counts entries by namespace: cell or portal.
    for (const auto& [key, entry] : archive_entries(*reader)) (key.first == EOR_CELL_NAMESPACE ? cell : portal)++;
    EXPECT_EQ(portal, c.portal_entries) << c.manifest;
    EXPECT_EQ(cell, c.cell_entries) << c.manifest;
  }
}

TEST_F(QvTest, StripFollowsModelsOfKeptMeshesAndSetups) {
  auto out = dir_ / "follow.qva";
  // --follow-models also keeps what the kept meshes and setups reach, even kinds the manifest
  // leaves out.
  ASSERT_EQ(strip("logic", out, {"--follow-models"}).status, 0);
  auto reader = QvaReader::open(out);
  ASSERT_TRUE(reader.has_value());
  auto entries = archive_entries(*reader);
  auto portal = open_dat(portal_);
  // The union of the dependency keys of every setup and every mesh in the sample.
  ResourceKeySet from_setups, from_meshes;
  for (std::uint32_t i = 0; i < SETUP_COUNT; ++i) {
    from_setups.merge(collect_model_dependencies(portal, EOR_PORTAL_NAMESPACE, FIRST_SETUP + i));
  }
  for (std::uint32_t i = 0; i < MESH_COUNT; ++i) {
    from_meshes.merge(collect_model_dependencies(portal, EOR_PORTAL_NAMESPACE, FIRST_MESH + i));
  }
  // A mesh that no setup uses reaches keys of its own (the sample's solid surface).
  ASSERT_TRUE(from_meshes.contains({std::string(EOR_PORTAL_NAMESPACE), SOLID_SURFACE}));
  ASSERT_FALSE(from_setups.contains({std::string(EOR_PORTAL_NAMESPACE), SOLID_SURFACE}));
  for (const auto* keys : {&from_setups, &from_meshes}) {
    // Every key either walk reaches is in the archive.
    for (const auto& key : *keys) EXPECT_TRUE(entries.contains(key)) << std::hex << key.second;
  }
  // Textures are not in the logic manifest: only those the models use came along.
  EXPECT_TRUE(entries.contains({std::string(EOR_PORTAL_NAMESPACE), FIRST_TEXTURE}));
  EXPECT_FALSE(entries.contains({std::string(EOR_PORTAL_NAMESPACE), ANIMATION}));
}

TEST_F(QvTest, VerifyReportsEachDamagedEntry) {
  auto good = dir_ / "verify.qva";
  ASSERT_EQ(strip("logic", good).status, 0);
  // A clean archive passes with status 0 and says so.
  auto ok = qv({"verify", good.string()});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_THAT(ok.out, HasSubstr("no damage"));

  // Damage five compressed entries spread over the index, each its own way:
  // stored bytes scrambled, a range past the end of the file, a recorded
  // size the frame does not give, a range overlapping a neighbour's, and a
  // frame cut short.
  auto reader = QvaReader::open(good);
  ASSERT_TRUE(reader.has_value());
  auto entries = reader->entries();
  ASSERT_TRUE(entries.has_value());
  auto bytes = read_bytes(good);
  // Byte offset in the file of an index slot, found from the header's index offset and the fixed
  // slot size.
  const auto slot_at = [&](std::size_t slot) { return reader->header().index_offset + slot * QvaEntry::SIZE; };
  // Raw writes into the copied file; the fields edited are at byte 36 for the type code, 40 for
  // the offset, 48 for the size and 52 for the stored size.
  const auto put_u32 = [&](std::uint64_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
  const auto put_u64 = [&](std::uint64_t at, std::uint64_t v) { std::memcpy(bytes.data() + at, &v, 8); };
  // Each damage pairs the text verify must report with the change that causes it.
  const std::vector<std::pair<std::string, std::function<void(std::size_t, const QvaEntry&)>>> damages = {
      {"Failed to recover",
       [&](std::size_t, const QvaEntry& e) {
         // Every stored byte is XORed, so the compressed frame no longer decodes.
         for (std::uint32_t i = 0; i < e.comp_size; ++i) bytes[e.offset + i] ^= 0x5A;
       }},
      {"out of bounds", [&](std::size_t slot, const QvaEntry&) { put_u64(slot_at(slot) + 40, bytes.size() - 2); }},
      {"size mismatch", [&](std::size_t slot, const QvaEntry& e) { put_u32(slot_at(slot) + 48, e.size + 1); }},
      {"Failed to recover", [&](std::size_t slot, const QvaEntry& e) { put_u64(slot_at(slot) + 40, e.offset - 3); }},
      {"Failed to recover", [&](std::size_t slot, const QvaEntry& e) { put_u32(slot_at(slot) + 52, e.comp_size / 2); }},
  };
  std::vector<std::size_t> compressed;
  for (std::size_t slot = 0; slot < entries->size(); ++slot) {
    // Candidates are compressed entries of more than 16 stored bytes, the kind every damage above
    // applies to.
    if ((*entries)[slot].is_compressed() && (*entries)[slot].comp_size > 16) compressed.push_back(slot);
  }
  // With at least twice as many candidates as damages, the picks below are distinct and spread
  // out.
  ASSERT_GE(compressed.size(), 2 * damages.size());
  std::vector<std::uint32_t> damaged;
  for (std::size_t d = 0; d < damages.size(); ++d) {
    // With 20 candidates the picks are positions 1, 5, 9, 13 and 17: increasing, and in range
    // because the +1 never passes the last one.
    const auto slot = compressed[d * compressed.size() / damages.size() + 1];
    damages[d].second(slot, (*entries)[slot]);
    // Ids are recorded in pick order, which is index order, the order verify must report them in.
    damaged.push_back((*entries)[slot].file_id);
  }
  auto bad = dir_ / "damaged.qva";
  std::ofstream(bad, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The same report, in index order, whatever the number of threads.
  for (const auto* threads : {"1", "2", "5"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    auto run = qv({"verify", bad.string(), "--threads", threads});
    EXPECT_NE(run.status, 0);
    auto lines = lines_of(run.err);
    // One line per damaged entry, then a summary line.
    ASSERT_EQ(lines.size(), damages.size() + 1) << run.err;
    for (std::size_t i = 0; i < damages.size(); ++i) {
      EXPECT_THAT(lines[i], HasSubstr(fmt::format("0x{:08X}: ", damaged[i])));
      EXPECT_THAT(lines[i], HasSubstr(damages[i].first));
    }
    // The summary counts damaged entries out of all entries, here 5 of the index size.
    EXPECT_THAT(lines.back(), HasSubstr(fmt::format("{} of {}", damages.size(), entries->size())));
  }

  // dump of a damaged entry names the file, the id and the library's text.
  auto dumped = qv({"dump", bad.string(), fmt::format("0x{:08X}", damaged[0])});
  EXPECT_NE(dumped.status, 0);
  EXPECT_THAT(dumped.err, HasSubstr(bad.string()));
  EXPECT_THAT(dumped.err, HasSubstr(fmt::format("0x{:08X}", damaged[0])));
}

TEST_F(QvTest, VerifyReportsAnEntryWhoseStoredKindContradictsItsId) {
  // Writers refuse such an entry, so one written by another tool is made
  // by changing a sound archive's type code in place.
  auto good = dir_ / "kinds.qva";
  // Two tiny entries whose type codes agree with their ids, so the unmodified archive verifies.
  QvaWriter writer;
  ASSERT_TRUE(writer.add(EOR_PORTAL_NAMESPACE, 0x01000001, value_of(DatFileType::Model), {1, 0, 0, 1}));
  ASSERT_TRUE(writer.add(EOR_PORTAL_NAMESPACE, 0x06000001, value_of(DatFileType::Texture), {1, 0, 0, 6}));
  ASSERT_TRUE(std::move(writer).write(good));
  EXPECT_EQ(qv({"verify", good.string()}).status, 0);
  auto bytes = read_bytes(good);
  const auto index_offset = QvaReader::open(good)->header().index_offset;
  const std::uint32_t texture = value_of(DatFileType::Texture);
  // Byte 36 of slot 0 is its type code; after this write the slot claims a Texture for the Model
  // id.
  std::memcpy(bytes.data() + index_offset + 36, &texture, 4);  // slot 0's type code: a Model stored as a Texture
  auto bad = dir_ / "kinds_bad.qva";
  std::ofstream(bad, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto run = qv({"verify", bad.string()});
  // Status 1 for a damaged archive, as against 2 for a usage error.
  EXPECT_EQ(run.status, 1);
  // The message gives the file, the entry key, the error class and which kind the id implies.
  EXPECT_THAT(run.err, HasSubstr(fmt::format("{}: eor/portal:0x01000001: Other error: eor/portal:0x01000001 is a Model "
                                             "by its id, not a Texture\n", bad.string())));
  // One of the two entries is reported.
  EXPECT_THAT(run.err, HasSubstr("1 of 2"));
}

TEST_F(QvTest, VerifyReportsDamageInIndexOrderAcrossPiecesOfTheIndex) {
  // More entries than verify takes from the index at once, damaged near
  // the start, across the boundary of two pieces and near the end.
  constexpr std::uint32_t COUNT = 70000;
  QvaWriter writer;
  for (std::uint32_t k = 0; k < COUNT; ++k) {
    // Payloads are 8 to 31 bytes long and filled with the low byte of k, so entries differ.
    const std::vector<std::uint8_t> payload(8 + k % 24, static_cast<std::uint8_t>(k));
    ASSERT_TRUE(writer.add(EOR_PORTAL_NAMESPACE, 0x0E000000 + k, value_of(DatFileType::Table), payload));
  }
  auto path = dir_ / "many.qva";
  ASSERT_TRUE(std::move(writer).write(path));
  auto reader = QvaReader::open(path);
  ASSERT_TRUE(reader.has_value());
  auto bytes = read_bytes(path);
  // Damaged slots: near the start, either side of 32768, at 65535, and the last.
  const std::vector<std::size_t> slots{5, 32767, 32768, 65535, COUNT - 1};
  for (const auto slot : slots) {
    // A range past the end of the file.
    const std::uint64_t past = bytes.size() - 2;
    // Byte 40 of each slot is its offset; two bytes before the end puts the range past the file.
    std::memcpy(bytes.data() + reader->header().index_offset + slot * QvaEntry::SIZE + 40, &past, 8);
  }
  // Written back in place; trunc replaces the whole file.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (const auto* threads : {"1", "2"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    auto run = qv({"verify", path.string(), "--threads", threads});
    EXPECT_NE(run.status, 0);
    const auto lines = lines_of(run.err);
    ASSERT_EQ(lines.size(), slots.size() + 1) << run.err;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      EXPECT_THAT(lines[i], HasSubstr(fmt::format("0x{:08X}: ", 0x0E000000 + slots[i])));
    }
    // The summary counts 5 of 70000.
    EXPECT_THAT(lines.back(), HasSubstr(fmt::format("{} of {}", slots.size(), COUNT)));
  }
}

TEST_F(QvTest, SourcesStackThroughTheResolver) {
  auto micro = dir_ / "stack_micro.qva", pruned = dir_ / "stack_pruned.qva";
  ASSERT_EQ(strip("micro", micro).status, 0);
  ASSERT_EQ(strip("logic", pruned, {"--prune"}).status, 0);
  // A mesh missing from the first file comes from the next one.
  auto mesh = dump(micro, FIRST_MESH, {"--source", portal_.string()});
  EXPECT_EQ(mesh["id"], FIRST_MESH);
  // A full copy below a pruned one wins.
  auto out = dir_ / "stack.bin";
  // The pruned archive comes first, yet cat must return the portal's full bytes.
  auto run = qv({"cat", pruned.string(), fmt::format("0x{:08X}", FIRST_MESH), "--source", portal_.string(), "-o",
                 out.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_bytes(out), *open_dat(portal_).get_file(FIRST_MESH));
}

TEST_F(QvTest, EachSourceTakesOnePathWhateverTheOrderOfTheOptions) {
  auto archive = dir_ / "orders.qva";
  ASSERT_EQ(strip("logic", archive, {"--prune"}).status, 0);
  const std::string qva = archive.string(), portal = portal_.string(), cell = cell_.string();
  // The info entry of the centre landblock: its four hex digits followed by FFFE.
  const std::string info_id = fmt::format("0x{:04X}FFFE", CENTER_LANDBLOCK);
  const std::string mesh = fmt::format("0x{:08X}", FIRST_MESH);
  const std::string out = (dir_ / "orders.glb").string();
  // Each command's words in several orders: every order gives the same output.
  const std::vector<std::vector<std::vector<std::string>>> commands = {
      {{"cat", qva, "--source", cell, info_id, "--ns", "eor/cell"},
       {"cat", qva, info_id, "--ns", "eor/cell", "--source", cell},
       {"cat", "--source", cell, "--ns", "eor/cell", qva, info_id},
       {"cat", "--ns", "eor/cell", qva, "--source", portal, "--source", cell, info_id}},
      {{"dump", qva, "--source", portal, mesh, "--ns", "eor/portal"},
       {"dump", qva, mesh, "--source", portal, "--ns", "eor/portal"},
       {"dump", "--source", portal, "--ns", "eor/portal", qva, mesh},
       {"dump", qva, "--source", portal, "--source", cell, mesh}},
      {{"ls", qva, "--source", portal, "--source", cell, "--kind", "Model"},
       {"ls", "--kind", "Model", qva, "--source", portal, "--source", cell},
       {"ls", "--source", portal, qva, "--source", cell, "--kind", "Model"}},
      {{"info", qva, "--source", portal, "--source", cell},
       {"info", "--source", portal, "--source", cell, qva},
       {"info", "--source", portal, qva, "--source", cell}},
      {{"export", qva, "--source", portal, mesh, "--ns", "eor/portal", "-o", out},
       {"export", qva, mesh, "--source", portal, "-o", out, "--ns", "eor/portal"},
       {"export", "-o", out, "--source", portal, qva, "--ns", "eor/portal", mesh}},
  };
  // The first order's output is the reference; every other order of the same words must match it.
  for (const auto& orders : commands) {
    std::optional<std::string> first;
    for (const auto& args : orders) {
      auto run = qv(args);
      ASSERT_EQ(run.status, 0) << args[0] << " " << args[1] << ": " << run.err;
      // export writes its file, so the file's text is compared rather than stdout.
      auto output = args[0] == "export" ? read_text(out) : run.out;
      if (!first) first = output;
      EXPECT_EQ(output, *first) << fmt::format("{}", fmt::join(args, " "));
    }
  }
  // A stacked listing names the file serving each entry: the full mesh below the pruned one.
  auto listed = qv({"ls", qva, "--source", portal, "--kind", "Model"});
  EXPECT_THAT(listed.out, HasSubstr(mesh));
  for (const auto& line : lines_of(listed.out)) {
    if (line.find(mesh) != std::string::npos) {
      EXPECT_THAT(line, ::testing::EndsWith(" - " + portal)) << line;
    }
  }
}

// ---- errors --------------------------------------------------------------------------------

TEST_F(QvTest, ErrorsAreOneLineAndNonZero) {
  // A texture's raw bytes, used below both whole and cut to 10 bytes.
  auto texture_bytes = dir_ / "texture.bin";
  ASSERT_EQ(qv({"cat", portal_.string(), fmt::format("0x{:08X}", FIRST_TEXTURE), "-o", texture_bytes.string()}).status,
            0);
  auto truncated = dir_ / "truncated.bin";
  {
    auto bytes = read_bytes(texture_bytes);
    bytes.resize(10);
    std::ofstream(truncated, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> mentions;
  };
  const std::string missing = (dir_ / "missing.dat").string();
  // Each case pairs a command that fails at run time with texts its one error line must contain.
  const std::vector<Case> cases = {
      {{"info", missing}, {missing, "Failed to open file"}},
      {{"dump", portal_.string(), "0x0100BEEF"}, {portal_.string(), "0x0100BEEF", "not found"}},
      {{"cat", portal_.string(), "0x0100BEEF"}, {portal_.string(), "0x0100BEEF", "not found"}},
      {{"dump", cell_.string(), "0xA9B4FFFE"}, {cell_.string(), "0xA9B4FFFE", "no decoder"}},
      {{"dump", portal_.string(), "0x77000000"}, {"0x77000000", "no known resource kind"}},
      {{"decode", "surface_texture", texture_bytes.string()}, {texture_bytes.string(), "SurfaceTexture"}},
      {{"decode", "texture", truncated.string()}, {truncated.string(), "Texture"}},
      {{"decode", "no_such_kind", truncated.string()}, {"no_such_kind"}},
      {{"dump", portal_.string(), "0xZZ"}, {"0xZZ"}},
      {{"verify", missing}, {missing}},
      {{"strip", "--portal", portal_.string(), "--manifest", "everything", "-o", (dir_ / "x.qva").string()},
       {"everything"}},
      {{"strip", "--portal", missing, "--manifest", "logic", "-o", (dir_ / "x.qva").string()}, {missing}},
  };
  for (const auto& c : cases) {
    auto run = qv(c.args);
    // The argument list is printed with each failure to show which case broke.
    const auto where = ::testing::PrintToString(c.args);
    EXPECT_NE(run.status, 0) << where;
    auto lines = lines_of(run.err);
    // Exactly one line on stderr, prefixed "qv: " and naming what went wrong.
    ASSERT_EQ(lines.size(), 1u) << where << "\n" << run.err;
    EXPECT_THAT(lines[0], ::testing::StartsWith("qv: ")) << where;
    for (const auto& text : c.mentions) EXPECT_THAT(lines[0], HasSubstr(text)) << where;
  }
}

TEST_F(QvTest, UsageErrorsAreOneLineWithStatusTwo) {
  // No usage error may create this output path; it is checked after every case.
  const auto out = dir_ / "usage.out";
  const std::string portal = portal_.string(), cell = cell_.string();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> mentions;
  };
  // Each case is a command-line mistake and texts its message must contain, such as the valid
  // choices for an unknown value.
  const std::vector<Case> cases = {
      {{"frobnicate", portal}, {"unknown command 'frobnicate'", "info", "strip", "export"}},
      {{}, {"command is required", "dump"}},
      {{"info"}, {"FILE"}},
      {{"info", portal, "extra"}, {"extra"}},
      {{"cat", portal, "0x0E00000E", "--bogus"}, {"--bogus"}},
      {{"dump", portal, "0xZZ"}, {"0xZZ"}},
      {{"ls", portal, "--kind", "Nope"}, {"--kind", "'Nope'", "Landblock", "Texture"}},
      {{"decode", "nope", portal}, {"'nope'", "gfx_obj"}},
      {{"export", cell, "0xA9B4FFFF", "--factor", "0", "-o", out.string()}, {"--factor", "0"}},
      {{"export", cell, "0xA9B4FFFF", "--factor", "257", "-o", out.string()}, {"--factor", "257"}},
      {{"export", portal, "0x06000001", "--surface", "0xQQ", "-o", out.string()}, {"0xQQ"}},
      {{"strip", "--portal", portal, "--manifest", "logic", "--threads", "999", "-o", out.string()}, {"--threads"}},
      {{"strip", "--portal", portal, "--manifest", "boot:0x123456", "-o", out.string()}, {"--manifest", "0x123456"}},
  };
  for (const auto& c : cases) {
    auto run = qv(c.args);
    const auto where = ::testing::PrintToString(c.args);
    // Status 2 marks a usage error, apart from the run-time failures above, which give status 1 in
    // the tests that check it.
    EXPECT_EQ(run.status, 2) << where;
    auto lines = lines_of(run.err);
    ASSERT_EQ(lines.size(), 1u) << where << "\n" << run.err;
    EXPECT_THAT(lines[0], ::testing::StartsWith("qv: ")) << where;
    for (const auto& text : c.mentions) EXPECT_THAT(lines[0], HasSubstr(text)) << where;
    EXPECT_FALSE(fs::exists(out)) << where;
  }

  // --help stays complete, and every command that writes a file takes -o/--output.
  auto help = qv({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const auto* command : {"info", "ls", "cat", "dump", "decode", "strip", "verify", "sample", "export"}) {
    EXPECT_THAT(help.out, HasSubstr(command));
  }
  // Every command that writes a file takes -o and --output.
  for (const auto* command : {"cat", "strip", "export"}) {
    auto sub = qv({command, "--help"});
    EXPECT_EQ(sub.status, 0) << command;
    EXPECT_THAT(sub.out, HasSubstr("-o,--output")) << command;
  }
  auto wave = dir_ / "usage.wav";
  // The long form --output works too; the first wave is exported to a WAV file.
  auto long_form = qv({"export", portal, fmt::format("0x{:08X}", FIRST_WAVE), "--output", wave.string()});
  EXPECT_EQ(long_form.status, 0) << long_form.err;
  EXPECT_TRUE(fs::exists(wave));
}

TEST_F(QvTest, AFileOfNeitherFormatGetsTheRightReadersReason) {
  auto archive = dir_ / "magic.qva";
  // A valid archive is the base; clearing its first four bytes removes the magic.
  ASSERT_EQ(strip("micro", archive).status, 0);
  auto bytes = read_bytes(archive);
  std::fill_n(bytes.begin(), 4, 0);  // the magic is gone
  // Writes the first size bytes of the altered archive to path, so a size of 0 makes an empty
  // file.
  const auto write = [&](const fs::path& path, std::size_t size) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), size);
    return path.string();
  };
  struct Case {
    std::string path;
    std::vector<std::string> mentions;
    std::vector<std::string> never;
  };
  // A .qva name gets only the archive reader's reason; any other name gets both readers' reasons.
  const std::vector<Case> cases = {
      // Named as an archive: the archive reader's own reason.
      {write(dir_ / "no_magic.qva", bytes.size()), {"Invalid magic for format"}, {"DatHeader", "neither"}},
      {write(dir_ / "empty.qva", 0), {"IO error"}, {"DatHeader", "neither"}},
      // Anything else: what each reader found.
      {write(dir_ / "no_magic.bin", bytes.size()), {"neither a DAT database", "Invalid magic for format"}, {}},
      {write(dir_ / "empty.dat", 0), {"neither a DAT database", "DatHeader", ".qva archive (IO error"}, {}},
      {write(dir_ / "sixteen.dat", 16), {"neither a DAT database", "DatHeader", ".qva archive (IO error"}, {}},
  };
  for (const auto& c : cases) {
    // info, ls and verify must give the same one-line reason for each file.
    for (const auto* command : {"info", "ls", "verify"}) {
      auto run = qv({command, c.path});
      const auto where = fmt::format("{} {}", command, c.path);
      EXPECT_EQ(run.status, 1) << where;
      auto lines = lines_of(run.err);
      ASSERT_EQ(lines.size(), 1u) << where << "\n" << run.err;
      // The line starts with "qv: ", then the path.
      EXPECT_THAT(lines[0], ::testing::StartsWith(fmt::format("qv: {}: ", c.path))) << where;
      for (const auto& text : c.mentions) EXPECT_THAT(lines[0], HasSubstr(text)) << where;
      for (const auto& text : c.never) EXPECT_THAT(lines[0], ::testing::Not(HasSubstr(text))) << where;
    }
  }
}

TEST_F(QvTest, FileErrorsNameTheFileOnceWithTheSystemsReason) {
  // Counts non-overlapping occurrences of part in text.
  const auto count = [](const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search resumes after the whole match, so one occurrence is never counted twice.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  };
  const std::string missing = (dir_ / "no_such_file.dat").string();
  struct Case {
    std::vector<std::string> args;
    std::string path, reason;
  };
  const std::vector<Case> cases = {
      {{"decode", "gfx_obj", dir_.string()}, dir_.string(), "Is a directory"},
      {{"decode", "gfx_obj", missing}, missing, "No such file or directory"},
      {{"info", missing}, missing, "No such file or directory"},
      {{"strip", "--portal", missing, "--manifest", "logic", "-o", (dir_ / "y.qva").string()}, missing,
       "No such file or directory"},
      {{"cat", portal_.string(), "0x0E00000E", "-o", (dir_ / "no_dir" / "x.bin").string()},
       (dir_ / "no_dir" / "x.bin").string(), "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto run = qv(c.args);
    const auto where = ::testing::PrintToString(c.args);
    EXPECT_EQ(run.status, 1) << where;
    auto lines = lines_of(run.err);
    ASSERT_EQ(lines.size(), 1u) << where << "\n" << run.err;
    EXPECT_THAT(lines[0], HasSubstr(c.reason)) << where;
    // The path appears exactly once, with the system's reason text.
    EXPECT_EQ(count(lines[0], c.path), 1u) << where << "\n" << lines[0];
  }
}

TEST_F(QvTest, StripStopsAtADamagedResourceAndLeavesNoArchive) {
  // The sample world is built in memory so one byte of the mesh can be changed before writing it.
  auto world = quorvane::testing::build_sample_world();
  const auto& entry = world.portal.layout.entries.at(FIRST_MESH);
  // The mesh must be stored uncompressed for a raw byte edit to reach its fields.
  ASSERT_FALSE(entry.is_compressed());
  // The mesh's surface count (after the id and flags words) claims far more than the stream holds.
  world.portal.bytes.at(entry.offset + 4 + 8) = 0xFF;
  auto damaged = dir_ / "damaged_portal.dat";
  quorvane::testing::write_file(damaged, world.portal.bytes);
  auto out = dir_ / "never.qva";
  // --prune makes strip decode the mesh, which is where the damage is found.
  auto run = qv({"strip", "--portal", damaged.string(), "--manifest", "logic", "--prune", "-o", out.string()});
  EXPECT_NE(run.status, 0);
  auto lines = lines_of(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_THAT(lines[0], HasSubstr(damaged.string()));
  EXPECT_THAT(lines[0], HasSubstr(fmt::format("eor/portal:0x{:08X}", FIRST_MESH)));
  // A failed strip leaves no archive behind.
  EXPECT_FALSE(fs::exists(out));
  // A file that is not ours to replace survives a failure before writing starts.
  std::ofstream(out) << "keep";
  EXPECT_NE(qv({"strip", "--portal", (dir_ / "missing.dat").string(), "--manifest", "logic", "-o", out.string()})
                .status,
            0);
  // Its content is unchanged after the failure.
  EXPECT_EQ(read_text(out), "keep");
  // Without pruning the mesh is copied as it is.
  EXPECT_EQ(qv({"strip", "--portal", damaged.string(), "--manifest", "logic", "-o", out.string()}).status, 0);
}

}  // namespace
