/*
 * Writes archives with QvaWriter, which collects entries and writes them in sorted order, and with
 * QvaStreamWriter, which writes each entry's data as it is given and completes the archive in
 * finish. It then compares the bytes with the kit's build_qva layout and reads them back through
 * all three QvaReader sources. Tests also cover compressing only when it shrinks an entry,
 * duplicate and namespace checks, a type that contradicts its id, I/O failures, an unfinished
 * stream and a moved stream writer.
 */
#include "quorvane/dat/archive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "quorvane/testing/archive_kit.hpp"

namespace quorvane {
namespace {

using testing::ArchiveEntrySpec;

// Keyed by test name alone, which is distinct for every test in this file.
std::filesystem::path temp_path(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  auto dir = std::filesystem::path(::testing::TempDir()) / "archive_writer_test" / info->name();
  std::filesystem::create_directories(dir);
  return dir / name;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Adds every spec, pruned ones through add_pruned, and returns the first add error without writing
// anything; write consumes the writer.
Result<void> write_with_qva_writer(const std::vector<ArchiveEntrySpec>& specs, const std::filesystem::path& path,
                                   bool compress = true) {
  QvaWriter writer;
  writer.set_compress(compress);
  for (const auto& s : specs) {
    auto added = s.pruned ? writer.add_pruned(s.ns, s.file_id, s.type_id, s.data)
                          : writer.add(s.ns, s.file_id, s.type_id, s.data);
    if (!added) return added;
  }
  return std::move(writer).write(path);
}

// The streaming counterpart: entries are written in spec order and finish completes the archive,
// so an early error leaves an unfinished file behind.
Result<void> write_with_stream_writer(const std::vector<ArchiveEntrySpec>& specs, const std::filesystem::path& path) {
  auto writer = QvaStreamWriter::create(path);
  if (!writer) return std::unexpected(writer.error());
  for (const auto& s : specs) {
    auto written = writer->write_entry(s.ns, s.file_id, s.type_id, s.data, s.pruned);
    if (!written) return written;
  }
  return std::move(*writer).finish();
}

// Checks the entry count, and each spec's type, pruned flag and data, through the file, mmap and
// byte sources.
void expect_reads_back(const std::filesystem::path& path, const std::vector<ArchiveEntrySpec>& specs) {
  const auto bytes = read_file(path);
  for (auto reader : {QvaReader::open(path), QvaReader::open_mmap(path), QvaReader::from_bytes(bytes)}) {
    ASSERT_TRUE(reader) << reader.error().to_string();
    EXPECT_EQ(reader->header().entry_count, specs.size());
    for (const auto& s : specs) {
      auto entry = reader->find_entry_in_namespace(s.ns, s.file_id);
      ASSERT_TRUE(entry) << entry.error().to_string();
      EXPECT_EQ(entry->type_id, s.type_id);
      EXPECT_EQ(entry->is_pruned(), s.pruned);
      EXPECT_EQ(*reader->read_entry_data(*entry), s.data);
    }
  }
}

TEST(QvaWriter, EmptyArchiveIsHeaderAndZeroSpanCount) {
  const auto path = temp_path("empty.qva");
  ASSERT_TRUE(QvaWriter().write(path));
  // The whole file is the 24-byte header plus the zero span count: index_offset 28 = 24 + 4,
  // metadata_size 4, and an empty index at the end.
  const std::vector<std::uint8_t> expected = {
      'Q', 'V', 'A', 0,         // magic
      2, 0, 0, 0,               // version
      0, 0, 0, 0,               // entry_count
      28, 0, 0, 0, 0, 0, 0, 0,  // index_offset: just after the span count
      4, 0, 0, 0,               // metadata_size
      0, 0, 0, 0,               // span count
  };
  EXPECT_EQ(read_file(path), expected);
  auto reader = QvaReader::open(path);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->header().entry_count, 0u);
  EXPECT_TRUE(reader->namespace_spans().empty());
}

TEST(QvaWriter, MatchesTheWireLayoutByteForByte) {
  std::mt19937 rng(3);
  auto specs = testing::random_archive_entries(rng, 60, 0, 3000, {"eor/portal", "eor/cell", "derived/x"});
  // Every fifth entry is pruned, so the pruned flag also has to match the kit's bytes.
  for (std::size_t i = 0; i < specs.size(); i += 5) specs[i].pruned = true;
  for (bool compress : {true, false}) {
    SCOPED_TRACE(compress);
    const auto path = temp_path("layout.qva");
    ASSERT_TRUE(write_with_qva_writer(specs, path, compress));
    // build_qva takes the same compress switch, so the writer must reproduce the kit's layout
    // exactly in both modes.
    EXPECT_EQ(read_file(path), testing::build_qva(specs, compress));
  }
}

TEST(QvaWriter, InsertionOrderDoesNotChangeTheArchive) {
  std::mt19937 rng(5);
  auto specs = testing::random_archive_entries(rng, 40, 0, 2000, {"eor/portal", "eor/cell"});
  const auto first = temp_path("first.qva");
  ASSERT_TRUE(write_with_qva_writer(specs, first));
  // Shuffling the adds must not change a single byte of the output.
  std::shuffle(specs.begin(), specs.end(), rng);
  const auto second = temp_path("second.qva");
  ASSERT_TRUE(write_with_qva_writer(specs, second));
  EXPECT_EQ(read_file(first), read_file(second));
  expect_reads_back(second, specs);

  // Entry data lies in index order.
  auto entries = QvaReader::open(second)->entries();
  ASSERT_TRUE(entries);
  for (std::size_t i = 1; i < entries->size(); ++i) EXPECT_LT((*entries)[i - 1].offset, (*entries)[i].offset);
}

TEST(QvaStreamWriter, DataInCallOrderIndexSorted) {
  const auto path = temp_path("stream.qva");
  const std::vector<ArchiveEntrySpec> specs = {
      {"eor/cell", 0x2222, value_of(DatFileType::EnvCell), {4, 5, 6}, false},
      {"eor/portal", 0x1111, 1, {1, 2, 3}, true},
  };
  ASSERT_TRUE(write_with_stream_writer(specs, path));
  auto reader = QvaReader::open(path);
  ASSERT_TRUE(reader);
  auto entries = reader->entries();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].namespace_str(), "eor/cell");
  EXPECT_EQ((*entries)[0].file_id, 0x2222u);
  EXPECT_FALSE((*entries)[0].is_pruned());
  // Call order puts eor/cell 0x2222 first, so its 3 bytes land right after the 24-byte header at
  // offset 24, and the portal entry's data at 27. The index still lists cell before portal.
  EXPECT_EQ((*entries)[0].offset, 24u);
  EXPECT_EQ((*entries)[1].namespace_str(), "eor/portal");
  EXPECT_EQ((*entries)[1].file_id, 0x1111u);
  EXPECT_TRUE((*entries)[1].is_pruned());
  EXPECT_EQ((*entries)[1].offset, 27u);
  expect_reads_back(path, specs);
}

TEST(QvaStreamWriter, ManyEntriesInRandomOrderAcrossNamespaces) {
  std::mt19937 rng(9);
  // Four namespaces shuffled across the whole stream must still come out as four sorted spans,
  // with a first and zz/custom last.
  auto specs = testing::random_archive_entries(rng, 120, 0, 5000, {"eor/portal", "eor/cell", "a", "zz/custom"});
  std::shuffle(specs.begin(), specs.end(), rng);
  const auto path = temp_path("many.qva");
  ASSERT_TRUE(write_with_stream_writer(specs, path));
  expect_reads_back(path, specs);
  auto reader = QvaReader::open(path);
  ASSERT_EQ(reader->namespace_spans().size(), 4u);
  EXPECT_EQ(reader->namespace_spans()[0].ns.as_str(), "a");
  EXPECT_EQ(reader->namespace_spans()[3].ns.as_str(), "zz/custom");
}

TEST(QvaStreamWriter, FramesOfTheEntryCompressorGiveTheSameArchive) {
  std::mt19937 rng(4);
  auto specs = testing::random_archive_entries(rng, 60, 0, 3000, {"eor/portal", "eor/cell"});
  specs.push_back({"eor/portal", 0x7FFFFFFF, 3, std::vector<std::uint8_t>(5000, 0xAB), true});
  const auto compressed_here = temp_path("writer.qva");
  ASSERT_TRUE(write_with_stream_writer(specs, compressed_here));

  // The same entries compressed by the caller with the writers' rule.
  const auto archive = read_file(compressed_here);
  const auto by_caller = temp_path("caller.qva");
  auto writer = QvaStreamWriter::create(by_caller);
  ASSERT_TRUE(writer);
  writer->set_compress(false);
  // compress returns an empty frame when compression would not shrink the data. Such entries go
  // through write_entry raw, and the others go in as ready frames with their decoded size.
  QvaEntryCompressor compressor;
  std::size_t frames = 0;
  for (const auto& s : specs) {
    const auto frame = compressor.compress(s.data);
    ASSERT_TRUE(frame) << frame.error();
    if (!frame->empty()) {
      ++frames;
      EXPECT_LT(frame->size(), s.data.size());
      ASSERT_TRUE(writer->write_compressed_entry(s.ns, s.file_id, s.type_id, *frame,
                                                 static_cast<std::uint32_t>(s.data.size()), s.pruned));
    } else {
      ASSERT_TRUE(writer->write_entry(s.ns, s.file_id, s.type_id, s.data, s.pruned));
    }
  }
  ASSERT_TRUE(std::move(*writer).finish());
  EXPECT_GT(frames, 0u);
  // Identical bytes show that write_compressed_entry stores a caller's frame just as the writer's
  // own compression would.
  EXPECT_EQ(read_file(by_caller), archive);
}

TEST(QvaStreamWriter, RepeatsAreToldInAnyOrder) {
  auto writer = QvaStreamWriter::create(temp_path("repeats.qva"));
  ASSERT_TRUE(writer);
  const auto write = [&](std::string_view ns, std::uint32_t id) { return writer->write_entry(ns, id, 0, {1}, false); };
  // Ten rising ids in each namespace before the out-of-order checks.
  for (std::uint32_t id = 10; id < 20; ++id) ASSERT_TRUE(write("eor/portal", id));
  for (std::uint32_t id = 10; id < 20; ++id) ASSERT_TRUE(write("eor/cell", id));
  // Back in a namespace written in rising order: an id past its last is
  // new, an earlier one repeats, a gap below the last is new once.
  EXPECT_TRUE(write("eor/portal", 20));
  EXPECT_EQ(write("eor/portal", 15).error().kind(), DatError::Kind::DuplicateNamespacedId);
  EXPECT_TRUE(write("eor/portal", 5));
  EXPECT_EQ(write("eor/portal", 5).error().kind(), DatError::Kind::DuplicateNamespacedId);
  EXPECT_EQ(write("eor/portal", 20).error().kind(), DatError::Kind::DuplicateNamespacedId);
  EXPECT_EQ(write("eor/cell", 19).error().kind(), DatError::Kind::DuplicateNamespacedId);
  EXPECT_TRUE(write("eor/cell", 21));
  ASSERT_TRUE(std::move(*writer).finish());
  auto reader = QvaReader::open(temp_path("repeats.qva"));
  ASSERT_TRUE(reader);
  // 23 = 10 + 10 written in order, plus portal 20, portal 5 and cell 21; the four refused repeats
  // add nothing.
  EXPECT_EQ(reader->header().entry_count, 23u);
  auto entries = reader->entries();
  ASSERT_TRUE(entries);
  // Sorted by (namespace, file id), so the late, out-of-order writes were placed correctly in the
  // index.
  EXPECT_TRUE(std::ranges::is_sorted(*entries, {}, [](const QvaEntry& e) { return std::pair(e.ns, e.file_id); }));
}

TEST(QvaWriters, CompressOnlyWhenItSavesAByte) {
  const std::vector<ArchiveEntrySpec> specs = {
      {"eor/portal", 1, 0, std::vector<std::uint8_t>(1000, 0xCC), false},
      {"eor/portal", 2, 0, {1, 2, 3}, false},
      {"eor/portal", 3, 0, {}, false},
  };
  const auto path = temp_path("compress.qva");
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream);
    ASSERT_TRUE(stream ? write_with_stream_writer(specs, path) : write_with_qva_writer(specs, path));
    auto reader = QvaReader::open(path);
    ASSERT_TRUE(reader);
    // 1000 equal bytes compress below 1000, 3 bytes stay raw with comp_size equal to size, and an
    // empty entry is raw with comp_size 0 and reads back empty.
    auto big = *reader->find_entry_in_namespace("eor/portal", 1);
    EXPECT_TRUE(big.is_compressed());
    EXPECT_EQ(big.size, 1000u);
    EXPECT_LT(big.comp_size, big.size);
    auto small = *reader->find_entry_in_namespace("eor/portal", 2);
    EXPECT_FALSE(small.is_compressed());
    EXPECT_EQ(small.size, 3u);
    EXPECT_EQ(small.comp_size, 3u);
    auto empty = *reader->find_entry_in_namespace("eor/portal", 3);
    EXPECT_FALSE(empty.is_compressed());
    EXPECT_EQ(empty.comp_size, 0u);
    EXPECT_TRUE(reader->read_entry_data(empty)->empty());
    EXPECT_EQ(*reader->read_entry_data(big), specs[0].data);
  }

  // Switched off, everything is stored as given.
  auto writer = QvaStreamWriter::create(path);
  ASSERT_TRUE(writer);
  // With compression off, even the 1000 compressible bytes are stored raw.
  writer->set_compress(false);
  ASSERT_TRUE(writer->write_entry("eor/portal", 1, 0, specs[0].data, false));
  ASSERT_TRUE(std::move(*writer).finish());
  auto raw = *QvaReader::open(path)->find_entry_in_namespace("eor/portal", 1);
  EXPECT_FALSE(raw.is_compressed());
  EXPECT_EQ(raw.comp_size, 1000u);
}

TEST(QvaWriters, StoredFrameDecompressesWithTheZstdTool) {
  // Skipped when the zstd tool cannot be found by the shell.
  if (std::system("command -v zstd >/dev/null 2>&1") != 0) GTEST_SKIP() << "zstd command-line tool not installed";
  std::vector<std::uint8_t> payload;
  for (int i = 0; i < 20000; ++i) payload.push_back(static_cast<std::uint8_t>((i * 7) % 13));
  const auto path = temp_path("tool.qva");
  QvaWriter writer;
  ASSERT_TRUE(writer.add("eor/portal", 0x06000001, 6, payload));
  ASSERT_TRUE(std::move(writer).write(path));

  auto reader = QvaReader::open(path);
  ASSERT_TRUE(reader);
  auto entry = *reader->find_entry_in_namespace("eor/portal", 0x06000001);
  ASSERT_TRUE(entry.is_compressed());
  const auto archive = read_file(path);
  const auto frame_path = temp_path("entry.zst");
  const auto out_path = temp_path("entry.bin");
  {
    std::ofstream frame(frame_path, std::ios::binary | std::ios::trunc);
    // Copies exactly comp_size bytes from the entry's offset; the standalone tool must accept them
    // as a complete frame.
    frame.write(reinterpret_cast<const char*>(archive.data() + entry.offset), entry.comp_size);
  }
  const std::string command = "zstd -d -q -f '" + frame_path.string() + "' -o '" + out_path.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(out_path), payload);
}

TEST(QvaWriters, RejectDuplicatesAndBadNamespaces) {
  QvaWriter writer;
  // A repeat of the same namespace and id fails whether it is added normally or pruned; the same
  // id under eor/cell is a different key.
  ASSERT_TRUE(writer.add("eor/portal", 0x1111, 1, {1}));
  auto dup = writer.add("eor/portal", 0x1111, 2, {2});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind(), DatError::Kind::DuplicateNamespacedId);
  EXPECT_EQ(dup.error().to_string(), "Duplicate namespaced file eor/portal:00001111 detected");
  EXPECT_EQ(writer.add_pruned("eor/portal", 0x1111, 2, {2}).error().kind(), DatError::Kind::DuplicateNamespacedId);
  EXPECT_TRUE(writer.add("eor/cell", 0x1111, value_of(DatFileType::EnvCell), {3}));
  auto bad = writer.add(std::string(33, 'n'), 0x5, 1, {4});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), DatError::Kind::InvalidNamespace);
  // Two entries remain, eor/portal 0x1111 and eor/cell 0x1111; the duplicate and the 33-character
  // namespace were not added.
  EXPECT_EQ(writer.size(), 2u);

  // The first copy is what gets written.
  const auto path = temp_path("dup.qva");
  ASSERT_TRUE(std::move(writer).write(path));
  EXPECT_EQ(*QvaReader::open(path)->get_file_in_namespace("eor/portal", 0x1111), std::vector<std::uint8_t>{1});

  auto stream = QvaStreamWriter::create(temp_path("dup_stream.qva"));
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->write_entry("eor/cell", 7, 0, {1}, false));
  auto again = stream->write_entry("eor/cell", 7, 0, {1}, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "Duplicate namespaced file eor/cell:00000007 detected");
  // An empty namespace is refused, while id 7 under eor/portal is accepted because only the
  // repeated namespace and id pair counts.
  EXPECT_EQ(stream->write_entry("", 8, 0, {1}, false).error().kind(), DatError::Kind::InvalidNamespace);
  EXPECT_TRUE(stream->write_entry("eor/portal", 7, 0, {1}, false));
  EXPECT_TRUE(std::move(*stream).finish());
}

TEST(QvaWriters, RefuseAKindThatContradictsTheId) {
  // Listed by its id, such an entry would be decoded as another kind.
  QvaWriter writer;
  // By its id 0x06000001 is a Texture, so declaring it a Model fails as WrongKind and nothing is
  // added.
  auto texture_as_model = writer.add("eor/portal", 0x06000001, value_of(DatFileType::Model), {1, 0, 0, 6});
  ASSERT_FALSE(texture_as_model);
  EXPECT_EQ(texture_as_model.error().error_kind(), ErrorKind::WrongKind);
  EXPECT_EQ(texture_as_model.error().to_string(), "Other error: eor/portal:0x06000001 is a Texture by its id, not a Model");
  // Type 12345 contradicts the id too, yet in derived/x the same id and type are accepted.
  EXPECT_FALSE(writer.add_pruned("eor/portal", 0x01000001, 12345, {1}));
  EXPECT_EQ(writer.size(), 0u);
  EXPECT_TRUE(writer.add("eor/portal", 0x01000001, value_of(DatFileType::Model), {1, 0, 0, 1}));
  EXPECT_TRUE(writer.add("derived/x", 0x01000001, 12345, {1}));

  auto stream = QvaStreamWriter::create(temp_path("kinds_stream.qva"));
  ASSERT_TRUE(stream);
  // Under eor/cell, 0xA9B4FFFF is a Landblock by its id, so a Model type is refused.
  auto cell = stream->write_entry("eor/cell", 0xA9B4FFFF, value_of(DatFileType::Model), {1}, false);
  ASSERT_FALSE(cell);
  EXPECT_EQ(cell.error().text(), "eor/cell:0xA9B4FFFF is a Landblock by its id, not a Model");
  const std::vector<std::uint8_t> frame(9, 0);
  EXPECT_EQ(stream->write_compressed_entry("eor/portal", 0x0A000001, 1, frame, 1, false).error().error_kind(),
            ErrorKind::WrongKind);
  // A refused entry is not recorded: the pair can be written with its own kind.
  EXPECT_TRUE(stream->write_entry("eor/cell", 0xA9B4FFFF, value_of(DatFileType::Landblock), {1}, false));
  EXPECT_TRUE(std::move(*stream).finish());
}

TEST(QvaWriters, FileFailuresAreIo) {
  // Writes to /dev/full fail with no space left: create already fails there, and a QvaWriter
  // holding 100000 bytes fails in write.
  if (std::filesystem::exists("/dev/full")) {
    auto stream = QvaStreamWriter::create("/dev/full");
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().kind(), DatError::Kind::Io);
    QvaWriter writer;
    ASSERT_TRUE(writer.add("eor/portal", 1, 1, std::vector<std::uint8_t>(100000, 1)));
    auto written = std::move(writer).write("/dev/full");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), DatError::Kind::Io);
  }
  // A path under missing directories, and a path that is itself a directory, both fail as Io on
  // the writer side.
  auto missing_dir = QvaStreamWriter::create(temp_path("no/such/dir.qva"));
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().kind(), DatError::Kind::Io);
  EXPECT_EQ(QvaWriter().write(std::filesystem::path(::testing::TempDir())).error().kind(), DatError::Kind::Io);
}

TEST(QvaStreamWriter, UnfinishedArchiveIsRejected) {
  const auto path = temp_path("unfinished.qva");
  {
    auto writer = QvaStreamWriter::create(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write_entry("eor/portal", 1, 1, {1, 2, 3}, false));
  }
  // The writer went out of scope without finish. Per the error text, the file's header then puts
  // the metadata at offset 0, so opening fails as Corruption.
  auto reader = QvaReader::open(path);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().kind(), DatError::Kind::Corruption);
  EXPECT_EQ(reader.error().text(), "QVA metadata offset 0 is within header area");
}

TEST(QvaStreamWriter, MovedWriterKeepsWriting) {
  const auto path = temp_path("moved.qva");
  auto created = QvaStreamWriter::create(path);
  ASSERT_TRUE(created);
  ASSERT_TRUE(created->write_entry("eor/portal", 1, 1, {1}, false));
  // The moved-to writer keeps the earlier entry and its duplicate record: id 1 is still refused
  // after the move.
  QvaStreamWriter moved = std::move(*created);
  ASSERT_TRUE(moved.write_entry("eor/portal", 2, 1, {2}, false));
  EXPECT_EQ(moved.write_entry("eor/portal", 1, 1, {1}, false).error().kind(), DatError::Kind::DuplicateNamespacedId);
  ASSERT_TRUE(std::move(moved).finish());
  expect_reads_back(path, {{"eor/portal", 1, 1, {1}, false}, {"eor/portal", 2, 1, {2}, false}});
}

}  // namespace
}  // namespace quorvane
