// I/O faults: a full device under a writer, files that shrink under open
// readers, and paths that cannot be opened for reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <random>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/testing/archive_kit.hpp"
#include "quorvane/testing/dat_writer.hpp"

using namespace quorvane;
namespace kit = quorvane::testing;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A scratch directory removed when the test ends.
class ScratchDir {
 public:
  ScratchDir() : path_(fs::temp_directory_path() / ("quorvane_io_fault_" + std::to_string(::getpid()) + "_" +
                                                    std::to_string(counter_++))) {
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

Bytes random_bytes(std::mt19937& rng, std::size_t size) {
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

TEST(IoFault, WritingAnArchiveToAFullDeviceIsIo) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Random bytes do not compress, so the data really has to be written.
  std::mt19937 rng(1);
  QvaWriter writer;
  for (std::uint32_t id = 1; id <= 4; ++id) ASSERT_TRUE(writer.add("eor/portal", id, 6, random_bytes(rng, 70000)));
  auto written = std::move(writer).write("/dev/full");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), DatError::Kind::Io) << written.error().to_string();

  // Streamed entry by entry, the first failing step reports Io.
  auto stream = QvaStreamWriter::create("/dev/full");
  if (!stream) {
    EXPECT_EQ(stream.error().kind(), DatError::Kind::Io);
    return;
  }
  stream->set_compress(false);
  auto entry = stream->write_entry("eor/portal", 1, 6, random_bytes(rng, 70000), false);
  if (!entry) {
    EXPECT_EQ(entry.error().kind(), DatError::Kind::Io) << entry.error().to_string();
    return;
  }
  auto finished = std::move(*stream).finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().kind(), DatError::Kind::Io) << finished.error().to_string();
}

// Buffered, a stream writer learns of a failed write only when it flushes,
// after the entry whose bytes it held was accepted: from then on every call
// must fail, or an archive missing those bytes could be finished.
TEST(IoFault, ABufferedStreamWriterFailsEveryCallAfterAFailedWrite) {
  ScratchDir dir;
  std::mt19937 rng(2);
  auto stream = QvaStreamWriter::create(dir / "cut.qva");
  ASSERT_TRUE(stream) << stream.error().to_string();
  stream->set_compress(false);
  stream->set_buffered(true);

  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = old_limit;
  limit.rlim_cur = 300 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::optional<DatError> first;
  std::uint32_t id = 1;
  for (; id <= 20 && !first; ++id) {
    auto entry = stream->write_entry("eor/portal", id, 6, random_bytes(rng, 200 * 1024), false);
    if (!entry) first = entry.error();
  }
  auto after = stream->write_entry("eor/portal", id, 6, random_bytes(rng, 10), false);
  auto finished = std::move(*stream).finish();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(first) << "no write failed under a 300 KiB file-size limit";
  EXPECT_EQ(first->kind(), DatError::Kind::Io) << first->to_string();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().to_string(), first->to_string());
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().to_string(), first->to_string());
}

// A database cut short after it was opened: entries wholly before the cut
// still read back exactly, the others fail with Io; nothing crashes.
TEST(IoFault, DatabaseTruncatedWhileOpen) {
  ScratchDir dir;
  constexpr std::uint32_t BLOCK = 256;
  std::mt19937 rng(2);
  kit::DatWriter writer(BLOCK, kit::DatFlavour::Portal);
  std::map<std::uint32_t, Bytes> contents;
  for (std::uint32_t k = 0; k < 40; ++k) {
    const std::uint32_t id = 0x06000000 + k;
    Bytes data = random_bytes(rng, 100 + 97 * k);
    if (k % 3 == 0) std::fill(data.begin(), data.end() - 40, std::uint8_t(k));  // compressible
    contents[id] = data;
    writer.add(id, data, k % 3 == 0);
  }
  const kit::DatImage image = writer.build();
  const fs::path path = dir / "portal.dat";
  kit::write_file(path, image.bytes);

  auto db = DatDatabase::open(path);
  ASSERT_TRUE(db) << db.error().to_string();
  const std::uint64_t cut = image.bytes.size() / 2;
  fs::resize_file(path, cut);

  int intact = 0;
  int lost = 0;
  for (const auto& [id, entry] : image.layout.entries) {
    // Blocks of a stream are laid out one after another.
    const std::uint64_t blocks = (std::uint64_t{entry.size} + BLOCK - 5) / (BLOCK - 4);
    const bool before_cut = entry.offset + std::max<std::uint64_t>(blocks, 1) * BLOCK <= cut;
    auto file = db->get_file(id);
    if (before_cut) {
      ASSERT_TRUE(file) << fmt::format("{:08X}: ", id) << file.error().to_string();
      EXPECT_EQ(*file, contents[id]);
      ++intact;
    } else if (entry.offset + 4 > cut) {
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error().kind(), DatError::Kind::Io) << file.error().to_string();
      EXPECT_EQ(file.error().to_string().find("failed to fill whole buffer") != std::string::npos, true);
      ++lost;
    } else if (file) {
      EXPECT_EQ(*file, contents[id]);  // a stream straddling the cut never yields other bytes
    }
  }
  EXPECT_GT(intact, 5);
  EXPECT_GT(lost, 5);
}

// The same for an archive read with pread: the index was read before the
// cut, entries whose bytes lie before it read back, the rest fail.
TEST(IoFault, ArchiveTruncatedWhileOpen) {
  ScratchDir dir;
  std::mt19937 rng(3);
  const auto specs = kit::random_archive_entries(rng, 30, 200, 3000, {"eor/portal", "eor/cell"});
  const Bytes archive = kit::build_qva(specs);
  const fs::path path = dir / "a.qva";
  kit::write_file(path, archive);

  auto reader = QvaReader::open(path);
  ASSERT_TRUE(reader) << reader.error().to_string();
  auto entries = reader->entries();
  ASSERT_TRUE(entries);
  const std::uint64_t cut = archive.size() / 2;
  fs::resize_file(path, cut);

  int intact = 0;
  int lost = 0;
  for (const QvaEntry& entry : *entries) {
    const auto wanted = std::find_if(specs.begin(), specs.end(), [&](const kit::ArchiveEntrySpec& s) {
      return s.ns == entry.namespace_str() && s.file_id == entry.file_id;
    });
    ASSERT_NE(wanted, specs.end());
    auto data = reader->read_entry_data(entry);
    if (entry.offset + entry.comp_size <= cut) {
      ASSERT_TRUE(data) << data.error().to_string();
      EXPECT_EQ(*data, wanted->data);
      ++intact;
    } else {
      ASSERT_FALSE(data);
      ++lost;
    }
  }
  EXPECT_GT(intact, 3);
  EXPECT_GT(lost, 3);
  // Lookups need the index, which lay past the cut.
  auto lookup = reader->get_file_in_namespace(specs.front().ns, specs.front().file_id);
  EXPECT_FALSE(lookup);
}

TEST(IoFault, PathsThatCannotBeReadArePathError) {
  ScratchDir dir;
  const fs::path file = dir / "plain";
  kit::write_file(file, Bytes(16, 0));
  std::vector<fs::path> paths{dir.path(), dir / "missing.dat", file / "child"};
  const fs::path locked = dir / "locked.dat";
  kit::write_file(locked, Bytes(16, 0));
  fs::permissions(locked, fs::perms::none);
  // Permissions do not stop root.
  if (::geteuid() != 0) paths.push_back(locked);

  for (const fs::path& path : paths) {
    SCOPED_TRACE(path.string());
    auto db = DatDatabase::open(path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind(), DatError::Kind::PathError);
    auto labelled = DatDatabase::open(path, "mine");
    ASSERT_FALSE(labelled);
    EXPECT_EQ(labelled.error().kind(), DatError::Kind::PathError);
    auto archive = QvaReader::open(path);
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error().kind(), DatError::Kind::PathError);
    auto mapped = QvaReader::open_mmap(path);
    ASSERT_FALSE(mapped);
    EXPECT_EQ(mapped.error().kind(), DatError::Kind::PathError);
  }
}

}  // namespace
