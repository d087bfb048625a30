/*
 * Exercises QvaReader on archives built by the testing kit, opened from a file, through a memory
 * map and from an in-memory byte vector. open_all and open_error run each case through these
 * sources, so results and failure texts can be compared. Damaged archives are made by patching
 * header, span or index fields at offsets that qva_layout reports. Structural damage must fail at
 * open, while damage to one entry must fail only when that entry is read. The last tests use the
 * reader under LayeredResourceResolver and from several threads at once.
 */
#include "quorvane/dat/archive.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "quorvane/testing/archive_kit.hpp"

namespace quorvane {
namespace {

using testing::ArchiveEntrySpec;
using testing::build_qva;
using testing::patch_u32;
using testing::patch_u64;
using testing::qva_layout;

// One directory per suite and test under the gtest temp dir, so tests that reuse a file name like
// archive.qva never overwrite each other's files.
std::filesystem::path temp_path(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  auto dir = std::filesystem::path(::testing::TempDir()) / "archive_test" / info->test_suite_name() / info->name();
  std::filesystem::create_directories(dir);
  return dir / name;
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The archive opened through each kind of source.
std::vector<std::pair<std::string, QvaReader>> open_all(const std::vector<std::uint8_t>& archive) {
  const auto path = temp_path("archive.qva");
  write_file(path, archive);
  std::vector<std::pair<std::string, QvaReader>> readers;
  // A source that fails to open is reported through EXPECT and left out of the returned list, so
  // callers still loop over the sources that did open.
  auto file = QvaReader::open(path);
  auto map = QvaReader::open_mmap(path);
  auto bytes = QvaReader::from_bytes(archive);
  EXPECT_TRUE(file) << file.error().to_string();
  EXPECT_TRUE(map) << map.error().to_string();
  EXPECT_TRUE(bytes) << bytes.error().to_string();
  if (file) readers.emplace_back("file", std::move(*file));
  if (map) readers.emplace_back("mmap", std::move(*map));
  if (bytes) readers.emplace_back("bytes", std::move(*bytes));
  return readers;
}

// The error of opening `archive` from bytes, and the same through a file.
DatError open_error(const std::vector<std::uint8_t>& archive) {
  auto from_bytes = QvaReader::from_bytes(archive);
  EXPECT_FALSE(from_bytes);
  const auto path = temp_path("damaged.qva");
  write_file(path, archive);
  auto from_file = QvaReader::open(path);
  EXPECT_FALSE(from_file);
  // Falls back to the bytes error when either open behaved unexpectedly; otherwise the file path
  // must fail with exactly the same text as the bytes path.
  if (!from_bytes || from_file) return from_bytes.error();
  EXPECT_EQ(from_file.error().to_string(), from_bytes.error().to_string());
  return from_bytes.error();
}

// Three entries in two namespaces: eor/cell 0x2222 and eor/portal 0x1111, 0x3333.
std::vector<std::uint8_t> small_archive() {
  // Entry 0x3333 is 2000 equal bytes, so the kit compresses it, while the two 3-byte entries stay
  // raw; its last flag marks it pruned.
  return build_qva({
      {"eor/portal", 0x1111, 1, {1, 2, 3}, false},
      {"eor/cell", 0x2222, 2, {4, 5, 6}, false},
      {"eor/portal", 0x3333, 1, std::vector<std::uint8_t>(2000, 0xCC), true},
  });
}

TEST(QvaReader, ReadsEveryEntryThroughEachSource) {
  std::mt19937 rng(7);
  auto specs = testing::random_archive_entries(rng, 50, 0, 4999, {"eor/portal", "eor/cell"});
  const auto archive = build_qva(specs);
  // Spans are sorted by namespace name, so eor/cell comes before eor/portal; the test expects the
  // kit to have split the 50 entries 25 and 25.
  for (auto& [source, reader] : open_all(archive)) {
    SCOPED_TRACE(source);
    EXPECT_EQ(reader.header().entry_count, 50u);
    ASSERT_EQ(reader.namespace_spans().size(), 2u);
    EXPECT_EQ(reader.namespace_spans()[0].ns.as_str(), "eor/cell");
    EXPECT_EQ(reader.namespace_spans()[0].start_index, 0u);
    EXPECT_EQ(reader.namespace_spans()[1].ns.as_str(), "eor/portal");
    EXPECT_EQ(reader.namespace_spans()[1].start_index, 25u);
    EXPECT_EQ(reader.file_len(), archive.size());
    bool any_compressed = false;
    for (const auto& wanted : specs) {
      auto entry = reader.find_entry_in_namespace(wanted.ns, wanted.file_id);
      ASSERT_TRUE(entry) << entry.error().to_string();
      EXPECT_EQ(entry->type_id, wanted.type_id);
      EXPECT_EQ(entry->size, wanted.data.size());
      // Records whether at least one random entry was stored compressed, so the loop is known to
      // cover the decompression path too.
      any_compressed |= entry->is_compressed();
      auto data = reader.get_file_in_namespace(wanted.ns, wanted.file_id);
      ASSERT_TRUE(data) << data.error().to_string();
      EXPECT_EQ(*data, wanted.data);
    }
    EXPECT_TRUE(any_compressed);

    auto entries = reader.entries();
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 50u);
    // entries() lists the index in stored order, which must be sorted by namespace and then by
    // file id.
    for (std::size_t i = 1; i < entries->size(); ++i) {
      const auto& a = (*entries)[i - 1];
      const auto& b = (*entries)[i];
      EXPECT_TRUE(a.ns < b.ns || (a.ns == b.ns && a.file_id < b.file_id));
    }
  }
}

TEST(QvaReader, SameIdInTwoNamespacesReadsPerNamespace) {
  for (auto& [source, reader] : open_all(small_archive())) {
    SCOPED_TRACE(source);
    EXPECT_EQ(reader.header().entry_count, 3u);
    ASSERT_EQ(reader.namespace_spans().size(), 2u);
    // A span is namespace, start slot and count: eor/cell holds slot 0 and eor/portal slots 1 and
    // 2, even though 0x1111 is numerically below 0x2222.
    EXPECT_EQ(reader.namespace_spans()[0], (QvaNamespaceSpan{*ResourceNamespace::create("eor/cell"), 0, 1}));
    EXPECT_EQ(reader.namespace_spans()[1], (QvaNamespaceSpan{*ResourceNamespace::create("eor/portal"), 1, 2}));

    auto portal = reader.find_entry_in_namespace("eor/portal", 0x1111);
    ASSERT_TRUE(portal);
    EXPECT_EQ(portal->type_id, 1u);
    EXPECT_EQ(portal->namespace_str(), "eor/portal");
    EXPECT_EQ(*reader.read_entry_data(*portal), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(*reader.get_file_in_namespace("eor/cell", 0x2222), (std::vector<std::uint8_t>{4, 5, 6}));

    auto big = reader.find_entry_in_namespace("eor/portal", 0x3333);
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->is_compressed());
    EXPECT_TRUE(big->is_pruned());
    // comp_size is the stored byte count and size the decoded one; here 2000 bytes shrink below
    // 2000 on disk.
    EXPECT_LT(big->comp_size, big->size);
    EXPECT_EQ(*reader.read_entry_data(*big), std::vector<std::uint8_t>(2000, 0xCC));
  }
}

TEST(QvaReader, EmptyArchiveHasNoSpans) {
  for (auto& [source, reader] : open_all(build_qva({}))) {
    SCOPED_TRACE(source);
    EXPECT_EQ(reader.header().entry_count, 0u);
    // Even with no entries there is a 4-byte span count of zero, which makes up the whole metadata
    // block.
    EXPECT_EQ(reader.header().metadata_size, 4u);
    EXPECT_TRUE(reader.namespace_spans().empty());
    EXPECT_TRUE(reader.entries()->empty());
    auto missing = reader.get_file_in_namespace("eor/portal", 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), DatError::Kind::NotFound);
  }
}

TEST(QvaReader, LookupFailures) {
  const auto archive = build_qva({
      {"eor/portal", 0x100, 1, {1}, false},
      {"eor/portal", 0x200, 1, {2}, false},
      {"eor/portal", 0x300, 1, {3}, false},
  });
  for (auto& [source, reader] : open_all(archive)) {
    SCOPED_TRACE(source);
    // Each id is missing in a different way: its namespace has no span, it lies below, between or
    // above the stored ids 0x100 to 0x300, or it sits at either end of the u32 range. All must
    // report NotFound carrying the requested id.
    const std::pair<std::string_view, std::uint32_t> absent[] = {
        {"eor/cell", 0x100},   // namespace without a span
        {"eor/portal", 0x50},  // below
        {"eor/portal", 0x250}, // between
        {"eor/portal", 0x400}, // above
        {"eor/portal", 0},
        {"eor/portal", 0xFFFFFFFF},
    };
    for (const auto& [ns, id] : absent) {
      auto r = reader.get_file_in_namespace(ns, id);
      ASSERT_FALSE(r) << ns << " " << id;
      EXPECT_EQ(r.error().kind(), DatError::Kind::NotFound);
      EXPECT_EQ(r.error().file_id(), id);
    }
    // 33 characters is one more than the 32-byte namespace field of a span record; an empty name
    // is refused as well.
    auto bad = reader.find_entry_in_namespace(std::string(33, 'a'), 0x100);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), DatError::Kind::InvalidNamespace);
    EXPECT_EQ(reader.find_entry_in_namespace("", 0x100).error().kind(), DatError::Kind::InvalidNamespace);
  }
}

TEST(QvaReader, OpenFailuresOfTheFileItself) {
  // 16 bytes are fewer than the 24-byte header, and the Io text differs by source: an in-memory
  // buffer read versus a short file fill.
  auto short_bytes = QvaReader::from_bytes(std::vector<std::uint8_t>(16, 0));
  ASSERT_FALSE(short_bytes);
  EXPECT_EQ(short_bytes.error().kind(), DatError::Kind::Io);
  EXPECT_NE(short_bytes.error().to_string().find("positional read past end of in-memory buffer"), std::string::npos);

  const auto short_file = temp_path("short.qva");
  write_file(short_file, std::vector<std::uint8_t>(16, 0));
  auto short_open = QvaReader::open(short_file);
  ASSERT_FALSE(short_open);
  EXPECT_EQ(short_open.error().kind(), DatError::Kind::Io);
  EXPECT_NE(short_open.error().to_string().find("failed to fill whole buffer"), std::string::npos);

  const auto bad_magic = temp_path("bad.qva");
  auto bad = bytes_of("BAD!");
  // Pads to the full 24-byte header so that only the magic is wrong.
  bad.resize(24, 0);
  write_file(bad_magic, bad);
  // All three sources report InvalidMagic for the same bytes.
  for (auto opened : {QvaReader::open(bad_magic), QvaReader::open_mmap(bad_magic), QvaReader::from_bytes(bad)}) {
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), DatError::Kind::InvalidMagic);
    EXPECT_NE(opened.error().to_string().find("Invalid magic"), std::string::npos);
  }

  auto v3 = build_qva({});
  // Only version 2 opens; the error carries the version that was read, here 3.
  patch_u32(v3, testing::QVA_HEADER_VERSION, 3);
  const auto version = open_error(v3);
  EXPECT_EQ(version.kind(), DatError::Kind::UnsupportedVersion);
  EXPECT_EQ(version.version(), 3u);

  // A directory and a nonexistent file both fail as PathError for the file and mmap sources.
  for (const auto& path : {std::filesystem::path(::testing::TempDir()), temp_path("missing.qva")}) {
    EXPECT_EQ(QvaReader::open(path).error().kind(), DatError::Kind::PathError) << path;
    EXPECT_EQ(QvaReader::open_mmap(path).error().kind(), DatError::Kind::PathError) << path;
  }
}

TEST(QvaReader, RejectsNamespaceRecordWithInvalidLabel) {
  // Hand-built 68 bytes: a 24-byte header, then 44 bytes of metadata (span count 1 plus one
  // 40-byte span). index_offset 68 puts the empty index at the end of the file, and the metadata
  // at 68 - 44 = 24.
  std::vector<std::uint8_t> archive = {'Q', 'V', 'A', 0};
  archive.resize(68, 0);
  patch_u32(archive, testing::QVA_HEADER_VERSION, 2);
  patch_u64(archive, testing::QVA_HEADER_INDEX_OFFSET, 68);
  patch_u32(archive, testing::QVA_HEADER_METADATA_SIZE, 44);
  patch_u32(archive, 24, 1);
  archive[28] = 'e';  // 'e', 0, 'x': data after the zero padding starts
  archive[30] = 'x';
  const auto error = open_error(archive);
  EXPECT_EQ(error.kind(), DatError::Kind::InvalidNamespace);
  EXPECT_NE(error.to_string().find("Invalid namespace"), std::string::npos);
}

TEST(QvaReader, RejectsDamagedStructureWithExactText) {
  const auto base = small_archive();
  const auto layout = qva_layout(base);
  const std::uint64_t len = base.size();
  ASSERT_EQ(layout.entry_count, 3u);
  // 84 = 4-byte span count + 2 spans × 40 bytes, each span being a 32-byte namespace, a u32 start
  // and a u32 count. That layout is why the cases patch span_offset + 32 for the start and + 36
  // for the count.
  ASSERT_EQ(layout.metadata_size, 84u);

  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::string text;
  };
  // Each case patches one field of a valid archive and expects Corruption with the exact text. A
  // span count of 3 needs 4 + 3 × 40 = 124 bytes against the header's 84. Span 1 (eor/portal)
  // starts at 1, so a count of 9 ends at 10 > 3 and a count of 1 covers only 2 entries. Copying
  // span 1's 32-byte name over span 0 leaves two equal names, which fails strict ordering. A
  // metadata_size of index_offset - 10 puts the metadata at offset 10, inside the header.
  const std::vector<Case> cases = {
      {"index size overflows 32 bits",
       [](auto& a) { patch_u32(a, testing::QVA_HEADER_ENTRY_COUNT, 71582789); }, "QVA index size overflow"},
      {"index range overflows 64 bits",
       [](auto& a) { patch_u64(a, testing::QVA_HEADER_INDEX_OFFSET, UINT64_MAX - 100); },
       "QVA index range overflow"},
      {"index past the end",
       [&](auto& a) { patch_u64(a, testing::QVA_HEADER_INDEX_OFFSET, layout.index_offset + 1); },
       fmt::format("QVA index extends beyond file size ({} > {})", len + 1, len)},
      {"metadata larger than the index offset",
       [&](auto& a) { patch_u32(a, testing::QVA_HEADER_METADATA_SIZE, layout.index_offset + 1); },
       "QVA metadata offset underflow"},
      {"metadata reaching into the header",
       [&](auto& a) { patch_u32(a, testing::QVA_HEADER_METADATA_SIZE, layout.index_offset - 10); },
       "QVA metadata offset 10 is within header area"},
      {"entries without metadata", [](auto& a) { patch_u32(a, testing::QVA_HEADER_METADATA_SIZE, 0); },
       "QVA v2 archives with entries must include namespace metadata"},
      {"span count disagrees with metadata size", [&](auto& a) { patch_u32(a, layout.metadata_offset(), 3); },
       "QVA metadata size mismatch: header says 84, metadata contents require 124"},
      {"span count whose size overflows 32 bits",
       [&](auto& a) { patch_u32(a, layout.metadata_offset(), 0x06666667); },
       "QVA metadata size mismatch: header says 84, metadata contents require 4294967324"},
      {"namespaces out of order",
       [&](auto& a) { std::copy_n(a.begin() + layout.span_offset(1), 32, a.begin() + layout.span_offset(0)); },
       "QVA namespace metadata is not strictly sorted"},
      {"first span not at 0", [&](auto& a) { patch_u32(a, layout.span_offset(0) + 32, 1); },
       "QVA namespace metadata is not contiguous: expected start 0, found 1"},
      {"gap between spans", [&](auto& a) { patch_u32(a, layout.span_offset(1) + 32, 2); },
       "QVA namespace metadata is not contiguous: expected start 1, found 2"},
      {"span end overflows", [&](auto& a) { patch_u32(a, layout.span_offset(1) + 36, 0xFFFFFFFF); },
       "QVA namespace span overflow"},
      {"span past the entry count", [&](auto& a) { patch_u32(a, layout.span_offset(1) + 36, 9); },
       "QVA namespace span exceeds total entry count (10 > 3)"},
      {"spans short of the entry count", [&](auto& a) { patch_u32(a, layout.span_offset(1) + 36, 1); },
       "QVA namespace metadata covered 2 entries but header declares 3"},
      {"no spans for entries",
       [&](auto& a) {
         // With the metadata shrunk to the 4 bytes just before the index, the word there, patched
         // to zero, is read as a span count of 0.
         patch_u32(a, testing::QVA_HEADER_METADATA_SIZE, 4);
         patch_u32(a, layout.index_offset - 4, 0);
       },
       "QVA namespace metadata covered 0 entries but header declares 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto archive = base;
    c.damage(archive);
    const auto error = open_error(archive);
    EXPECT_EQ(error.kind(), DatError::Kind::Corruption);
    EXPECT_EQ(error.text(), c.text);
  }
}

TEST(QvaReader, EntryAtSlotPastTheSourceIsIo) {
  auto reader = QvaReader::from_bytes(small_archive());
  ASSERT_TRUE(reader);
  // Slot 3 is one past the 3 entries. The index ends where the source ends, so the read runs past
  // the bytes and fails as Io, not NotFound.
  auto past = reader->read_entry_at(3);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind(), DatError::Kind::Io);
  EXPECT_EQ(reader->read_entry_at(0xFFFFFFFF).error().kind(), DatError::Kind::Io);
}

TEST(QvaReader, DamagedEntriesFailOnlyWhenRead) {
  // 1000 equal bytes get compressed by build_qva, giving slot 1 a frame; frame's size tells the
  // garbage case how many bytes to overwrite.
  const std::vector<std::uint8_t> payload(1000, 0xCC);
  const auto frame = testing::zstd_frame(payload);
  const auto base = build_qva({
      {"eor/portal", 0x10, 1, {7, 8, 9}, false},  // slot 0, stored as is
      {"eor/portal", 0x20, 1, payload, false},    // slot 1, compressed
  });
  const auto layout = qva_layout(base);
  const std::uint64_t len = base.size();
  const auto slot0 = layout.entry_offset(0);
  const auto slot1 = layout.entry_offset(1);

  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::uint32_t file_id;
    DatError::Kind kind;
    std::string text;  // Corruption text; empty for other kinds
  };
  // Offset len - 2 plus comp_size 3 ends one byte past the file, and UINT64_MAX - 1 plus 3 wraps,
  // which is reported separately. A recorded size above the frame's content is a Corruption
  // mismatch. A size below it, a frame overwritten with 0x5A, or raw bytes flagged compressed all
  // fail as DecompressionFailed.
  const std::vector<Case> cases = {
      {"range past the end", [&](auto& a) { patch_u64(a, slot0 + testing::QVA_ENTRY_OFFSET, len - 2); }, 0x10,
       DatError::Kind::Corruption,
       fmt::format("Entry range out of bounds for 0x00000010: offset {} + comp_size 3 > file_len {}", len - 2, len)},
      {"offset overflow", [&](auto& a) { patch_u64(a, slot0 + testing::QVA_ENTRY_OFFSET, UINT64_MAX - 1); }, 0x10,
       DatError::Kind::Corruption,
       fmt::format("Entry offset overflow for 0x00000010: offset {} + comp_size 3", UINT64_MAX - 1)},
      {"recorded size above the frame's", [&](auto& a) { patch_u32(a, slot1 + testing::QVA_ENTRY_SIZE, 1001); },
       0x20, DatError::Kind::Corruption, "Decompressed size mismatch for 0x00000020: expected 1001, got 1000"},
      {"huge recorded size", [&](auto& a) { patch_u32(a, slot1 + testing::QVA_ENTRY_SIZE, 0xFFFFFFFF); }, 0x20,
       DatError::Kind::Corruption, "Decompressed size mismatch for 0x00000020: expected 4294967295, got 1000"},
      {"recorded size below the frame's", [&](auto& a) { patch_u32(a, slot1 + testing::QVA_ENTRY_SIZE, 999); },
       0x20, DatError::Kind::DecompressionFailed, ""},
      {"garbage frame",
       [&](auto& a) {
         // Reads slot 1's u64 data offset little-endian from the archive being damaged, then
         // overwrites the frame's bytes at that offset.
         const auto at = qva_layout(a).entry_offset(1);
         std::uint64_t offset = 0;
         for (int i = 0; i < 8; ++i) offset |= std::uint64_t{a[at + testing::QVA_ENTRY_OFFSET + i]} << (8 * i);
         std::fill_n(a.begin() + offset, frame.size(), 0x5A);
       },
       0x20, DatError::Kind::DecompressionFailed, ""},
      {"uncompressed bytes flagged compressed", [&](auto& a) { a[slot0 + testing::QVA_ENTRY_FLAGS] = 1; }, 0x10,
       DatError::Kind::DecompressionFailed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto archive = base;
    c.damage(archive);
    for (auto& [source, reader] : open_all(archive)) {
      SCOPED_TRACE(source);
      auto data = reader.get_file_in_namespace("eor/portal", c.file_id);
      ASSERT_FALSE(data);
      EXPECT_EQ(data.error().kind(), c.kind);
      // Only Corruption texts are fixed here; the other kinds are checked for carrying the entry's
      // file id.
      if (c.kind == DatError::Kind::Corruption) {
        EXPECT_EQ(data.error().text(), c.text);
      } else {
        EXPECT_EQ(data.error().file_id(), c.file_id);
      }
      // The other entry is unharmed.
      const std::uint32_t other = c.file_id == 0x10 ? 0x20 : 0x10;
      EXPECT_TRUE(reader.get_file_in_namespace("eor/portal", other));
    }
  }
}

TEST(QvaReader, FramesWithoutDeclaredSize) {
  const std::vector<std::uint8_t> payload(5000, 0x41);
  // The frame omits its content size, so the decoded length can only be checked against the
  // entry's recorded size field.
  const auto frame = testing::zstd_frame(payload, /*declare_size=*/false);
  // Built uncompressed so the frame is stored verbatim; the flag and size fields are then patched
  // to make it a compressed entry of 5000 bytes.
  auto archive = build_qva({{"eor/portal", 0x20, 1, frame, false}}, /*compress=*/false);
  const auto slot = qva_layout(archive).entry_offset(0);
  archive[slot + testing::QVA_ENTRY_FLAGS] = 1;
  patch_u32(archive, slot + testing::QVA_ENTRY_SIZE, 5000);
  for (auto& [source, reader] : open_all(archive)) {
    SCOPED_TRACE(source);
    EXPECT_EQ(*reader.get_file_in_namespace("eor/portal", 0x20), payload);
  }
  // A recorded size far beyond anything the frame could hold.
  patch_u32(archive, slot + testing::QVA_ENTRY_SIZE, 0xFFFFFFFF);
  auto reader = QvaReader::from_bytes(archive);
  ASSERT_TRUE(reader);
  auto data = reader->get_file_in_namespace("eor/portal", 0x20);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().text(), "Decompressed size mismatch for 0x00000020: expected 4294967295, got 5000");
}

TEST(QvaReader, UndeclaredFramesDecodeInSteps) {
  // Large enough that the output buffer has to grow several times.
  std::vector<std::uint8_t> first(300'000);
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<std::uint8_t>(i * 7 + i / 1000);
  const std::vector<std::uint8_t> second(1000, 0x42);
  const auto frame = testing::zstd_frame(first, /*declare_size=*/false);
  auto two_frames = frame;
  const auto tail = testing::zstd_frame(second);
  two_frames.insert(two_frames.end(), tail.begin(), tail.end());
  auto joined = first;
  joined.insert(joined.end(), second.begin(), second.end());

  struct Case {
    const char* name;
    std::vector<std::uint8_t> stored;
    std::uint32_t recorded_size;
    std::optional<std::vector<std::uint8_t>> expected;  // nullopt: DecompressionFailed
  };
  // Cases: one undeclared frame; that frame followed by a declared one, decoding to both payloads
  // joined; the frame missing its last 10 bytes; a recorded size one short of the content; and 8
  // bytes of 0x5A after the frame. The last three must fail as DecompressionFailed.
  const std::vector<Case> cases = {
      {"one frame", frame, static_cast<std::uint32_t>(first.size()), first},
      {"two frames", two_frames, static_cast<std::uint32_t>(joined.size()), joined},
      {"cut inside the frame", {frame.begin(), frame.end() - 10}, 0xFFFFFFFF, std::nullopt},
      {"longer than recorded", frame, static_cast<std::uint32_t>(first.size() - 1), std::nullopt},
      {"garbage after the frame", [&] { auto s = frame; s.insert(s.end(), 8, 0x5A); return s; }(),
       static_cast<std::uint32_t>(first.size()), std::nullopt},
  };
  // Caller-owned scratch for read_stored and decode_stored.
  ReadBuffer stored_room, decoded_room;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto archive = build_qva({{"eor/portal", 0x20, 1, c.stored, false}}, /*compress=*/false);
    const auto slot = qva_layout(archive).entry_offset(0);
    archive[slot + testing::QVA_ENTRY_FLAGS] = 1;
    patch_u32(archive, slot + testing::QVA_ENTRY_SIZE, c.recorded_size);
    auto reader = QvaReader::from_bytes(archive);
    ASSERT_TRUE(reader);
    auto data = reader->get_file_in_namespace("eor/portal", 0x20);
    // The same through room reused from the cases before (grown while
    // decoding, holding their bytes beforehand).
    const auto entry = reader->entries()->front();
    // read_stored reads the entry's comp_size bytes at its offset into stored_room; decode_stored
    // is static and decodes those bytes into decoded_room.
    const auto stored = reader->read_stored(entry.offset, entry.comp_size, stored_room);
    ASSERT_TRUE(stored);
    const auto in_room = QvaReader::decode_stored(entry, *stored, decoded_room);
    if (c.expected) {
      ASSERT_TRUE(data) << data.error().text();
      EXPECT_EQ(*data, *c.expected);
      ASSERT_TRUE(in_room) << in_room.error().text();
      EXPECT_TRUE(std::ranges::equal(*in_room, *c.expected));
    } else {
      ASSERT_FALSE(data);
      EXPECT_EQ(data.error().kind(), DatError::Kind::DecompressionFailed);
      ASSERT_FALSE(in_room);
      EXPECT_EQ(in_room.error().kind(), DatError::Kind::DecompressionFailed);
    }
  }
}

TEST(QvaReader, IsAResourceSourceForTheResolver) {
  // Both layers hold eor/portal 0x1111, but only the first marks it pruned; 0x2222 exists only in
  // the first layer, also pruned.
  auto pruned = std::make_shared<QvaReader>(*QvaReader::from_bytes(build_qva({
      {"eor/portal", 0x1111, 1, {1}, true},
      {"eor/portal", 0x2222, 1, {2}, true},
  })));
  auto full = std::make_shared<QvaReader>(*QvaReader::from_bytes(build_qva({
      {"eor/portal", 0x1111, 1, {9, 9}, false},
  })));
  // ResourceMetadata here is file id, type id and pruned flag. A namespace the archive lacks, or
  // one longer than 32 characters, gives an empty result.
  EXPECT_EQ(pruned->get_metadata_by_key({"eor/portal", 0x1111}), (ResourceMetadata{0x1111, 1, true}));
  EXPECT_EQ(full->get_metadata_by_key({"eor/portal", 0x1111}), (ResourceMetadata{0x1111, 2, false}));
  EXPECT_FALSE(full->get_metadata_by_key({"eor/cell", 0x1111}));
  EXPECT_FALSE(full->get_metadata_by_key({std::string(40, 'x'), 0x1111}));
  EXPECT_TRUE(full->has_namespace("eor/portal"));
  EXPECT_FALSE(full->has_namespace("eor/cell"));

  // As asserted here, the resolver serves 0x1111 from the full layer even though the pruned layer
  // is listed first. It returns the pruned copy of 0x2222, which no other layer has.
  LayeredResourceResolver resolver({pruned, full});
  EXPECT_EQ(*resolver.get_file_in_namespace("eor/portal", 0x1111), (std::vector<std::uint8_t>{9, 9}));
  EXPECT_EQ(*resolver.get_file_in_namespace("eor/portal", 0x2222), (std::vector<std::uint8_t>{2}));
}

TEST(QvaReader, ServesSeveralThreadsAtOnce) {
  std::mt19937 rng(11);
  const auto specs = testing::random_archive_entries(rng, 200, 0, 3000, {"eor/portal", "eor/cell", "mine"});
  for (auto& [source, reader] : open_all(build_qva(specs))) {
    SCOPED_TRACE(source);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        // Thread t reads indices t, t+3, t+6 and so on below 4 × 200, taken modulo 200. Threads 0
        // and 3 both read index 3, 6 and so on, so the same entries are fetched concurrently from
        // one shared reader.
        for (std::size_t i = t; i < specs.size() * 4; i += 3) {
          const auto& wanted = specs[i % specs.size()];
          auto data = reader.get_file_in_namespace(wanted.ns, wanted.file_id);
          // A failed read counts the same as wrong bytes; the atomic counter collects both, since
          // no EXPECT runs inside the threads.
          if (!data || *data != wanted.data) ++mismatches;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
  }
}

}  // namespace
}  // namespace quorvane
