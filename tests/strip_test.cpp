// The strip pipeline of the library on the sample world: the archive it
// writes, read back with the archive reader; the same bytes on any number of
// threads; progress as it goes; a damaged resource reported with its file
// and key and no archive left; the manifests by name.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "file_helpers.hpp"
#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/file_type/gfx_obj.hpp"
#include "quorvane/dat/strip.hpp"
#include "quorvane/testing/dat_writer.hpp"
#include "quorvane/testing/sample_world.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::testing::sample_ids;
using quorvane::test_support::read_bytes;
using quorvane::test_support::read_text;
using ::testing::HasSubstr;

class StripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = quorvane::test_support::fresh_test_dir("strip_test");
    auto paths = quorvane::testing::write_sample_world(dir_);
    portal_ = paths.at(0);
    cell_ = paths.at(1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_, portal_, cell_;
};

TEST_F(StripTest, PrunedArchiveIsTheSameOnAnyNumberOfThreadsAndReportsProgress) {
  // Thousands of meshes: more than the threads hold prepared for the writer at once.
  const auto bulk = quorvane::testing::write_sample_world(dir_ / "bulk", 1, 1500);
  StripOptions options;
  options.prune = true;
  std::vector<std::vector<std::uint8_t>> archives;
  for (unsigned threads : {1u, 2u, 3u}) {
    options.threads = threads;
    const auto out = dir_ / fmt::format("logic-{}.qva", threads);
    std::vector<StripProgress> seen;
    StripCallbacks callbacks{.progress = [&](const StripProgress& p) { seen.push_back(p); }, .warn = {}, .cancel = {}};
    auto summary = strip_archive(bulk.at(0), bulk.at(1), out, options, callbacks);
    ASSERT_TRUE(summary) << summary.error().message;
    archives.push_back(read_bytes(out));

    // One report per entry, in order, ending with everything written.
    ASSERT_EQ(seen.size(), summary->kept);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].entries_done, i + 1);
      EXPECT_EQ(seen[i].entries_total, summary->kept);
    }
    EXPECT_EQ(seen.back().bytes_read, summary->bytes_kept);
    EXPECT_EQ(summary->bytes_written, fs::file_size(out));
    EXPECT_GT(summary->pruned, 0u);
  }
  EXPECT_EQ(archives[0], archives[1]);
  EXPECT_EQ(archives[0], archives[2]);

  // Every kept mesh reads back pruned: its drawing polygons are gone.
  auto reader = QvaReader::from_bytes(archives[0]);
  ASSERT_TRUE(reader) << reader.error().to_string();
  auto entry = reader->find_entry_in_namespace(EOR_PORTAL_NAMESPACE, FIRST_MESH);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->is_pruned());
  auto mesh = GfxObj::unpack(*reader->read_entry_data(*entry));
  ASSERT_TRUE(mesh);
  EXPECT_TRUE(mesh->polygons.empty());
}

TEST_F(StripTest, ADamagedResourceNamesItsFileAndKeyAndLeavesTheOldOutput) {
  auto world = quorvane::testing::build_sample_world();
  const auto& entry = world.portal.layout.entries.at(FIRST_MESH);
  ASSERT_FALSE(entry.is_compressed());
  // The mesh's surface count claims far more than the stream holds.
  world.portal.bytes.at(entry.offset + 4 + 8) = 0xFF;
  const auto damaged = dir_ / "damaged_portal.dat";
  quorvane::testing::write_file(damaged, world.portal.bytes);
  const auto out = dir_ / "out.qva";
  std::ofstream(out) << "keep";

  StripOptions options;
  options.prune = true;
  options.threads = 2;
  auto result = strip_archive(damaged, std::nullopt, out, options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().error.kind(), DatError::Kind::BinRead);
  EXPECT_THAT(result.error().message,
              HasSubstr(fmt::format("{}: eor/portal:0x{:08X}: ", damaged.string(), FIRST_MESH)));
  EXPECT_EQ(read_text(out), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 4) << "a temporary file was left";

  // An output that is one of the databases is refused before anything is written.
  auto same = strip_archive(portal_, cell_, cell_, options);
  ASSERT_FALSE(same);
  EXPECT_THAT(same.error().message, HasSubstr("the same file as the input"));
}

TEST_F(StripTest, ACancelledStripFailsAsRefusedAndLeavesTheOldOutput) {
  const auto bulk = quorvane::testing::write_sample_world(dir_ / "bulk", 1, 1500);
  const auto out = dir_ / "out.qva";
  std::ofstream(out) << "keep";
  StripOptions options;
  options.threads = 2;
  // Stopped from the writer's side after the first entry, while later batches wait.
  std::stop_source stop;
  std::size_t written = 0;
  StripCallbacks callbacks{.progress = [&](const StripProgress&) { ++written, stop.request_stop(); },
                           .warn = {},
                           .cancel = stop.get_token()};
  auto result = strip_archive(bulk.at(0), bulk.at(1), out, options, callbacks);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().error.error_kind(), ErrorKind::Refused);
  EXPECT_THAT(result.error().message, HasSubstr("cancelled before it finished"));
  EXPECT_LT(written, 1500u);
  EXPECT_EQ(read_text(out), "keep");
}

TEST(StripManifest, NamesGiveTheLibrarysManifests) {
  EXPECT_EQ(manifest_by_name("logic")->rules, StripperManifest::logic_only().rules);
  EXPECT_EQ(manifest_by_name("micro")->rules, StripperManifest::micro().rules);
  EXPECT_EQ(manifest_by_name("boot:0xA9B4")->rules, StripperManifest::boot(0xA9B4).rules);
  EXPECT_EQ(manifest_by_name("boot:a9b4")->rules, StripperManifest::boot(0xA9B4).rules);
  for (const char* bad : {"everything", "", "boot:", "boot:0x", "boot:0x10000", "boot:zz", "boot:0xA9B4 ", "Logic"}) {
    auto manifest = manifest_by_name(bad);
    ASSERT_FALSE(manifest) << bad;
    EXPECT_EQ(manifest.error().kind(), DatError::Kind::Other) << bad;
  }
}

}  // namespace
