/*
 * Reads and writes QVA archives: a header at offset 0, the entries' stored bytes, then namespace
 * metadata (a count and one 40-byte record per namespace run) and an index of 60-byte entry
 * records ordered by namespace, then file id. QvaReader validates the header, the index range and
 * the metadata once when it opens, keeps the sorted spans, and answers each lookup by
 * binary-searching one namespace's slice of the index. It reads slots and data straight from
 * contiguous memory when the source offers it for its whole length, and through positioned reads
 * otherwise. QvaStreamWriter writes a placeholder header and appends each entry's bytes,
 * zstd-compressed when that is smaller, keeping a compact record for each. Its finish() sorts
 * those records, writes metadata and index after the data, and rewrites the header; QvaWriter
 * gathers entries in a map and hands them to a stream writer in one pass.
 */
#include "quorvane/dat/archive.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <fmt/format.h>
#include <zstd.h>

namespace quorvane {

namespace {

// zstd level used by every ZSTD_compressCCtx call in the stream writer; frames passed to
// write_compressed_entry are stored as given, whatever level made them.
constexpr int COMPRESSION_LEVEL = 3;

// 60 × entry_count must fit in 32 bits.
constexpr std::uint32_t MAX_ENTRY_COUNT = UINT32_MAX / QvaEntry::SIZE;

// One zstd block produces at most 128 KiB and needs at least 4 stored bytes
// (a 3-byte header and one payload byte), so a frame of n bytes can never
// decompress to more than this.
std::uint64_t max_decompressed_size(std::size_t stored) {
  // Example: a 10-byte stored range gives (10 / 4 + 1) × 131072 = 393216; decompress_entry uses
  // this to cap its buffer below the entry's recorded size.
  return (static_cast<std::uint64_t>(stored) / 4 + 1) * (128 * 1024);
}

// Reads four bytes in host byte order through memcpy, so the pointer need not be aligned; used to
// peek at a slot's file id without decoding the whole record.
std::uint32_t load_u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The 40-byte record of the namespace metadata.
struct QvaNamespaceIndexEntry {
  // 40 bytes are 32 namespace bytes and two u32 fields, in the order read and write use.
  static constexpr std::size_t SIZE = 40;
  std::array<std::uint8_t, ResourceNamespace::SIZE> ns{};
  std::uint32_t start_index = 0;
  std::uint32_t entry_count = 0;

  // Used only by read_namespace_spans; each record names one namespace and the run of index slots
  // it owns.
  static ReadResult<QvaNamespaceIndexEntry> read(BinReader& r) {
    return read_fixed(r, [&]() -> ReadResult<QvaNamespaceIndexEntry> {
      QvaNamespaceIndexEntry e;
      QV_FIELD(const auto ns_bytes, r.read_bytes(ResourceNamespace::SIZE), "namespace", "QvaNamespaceIndexEntry");
      std::copy(ns_bytes.begin(), ns_bytes.end(), e.ns.begin());
      QV_FIELD(e.start_index, r.read_u32(), "start_index", "QvaNamespaceIndexEntry");
      QV_FIELD(e.entry_count, r.read_u32(), "entry_count", "QvaNamespaceIndexEntry");
      return e;
    });
  }

  // finish() writes one of these per run of records that share a namespace.
  void write(BinWriter& w) const {
    w.write_bytes(ns);
    w.write_u32(start_index);
    w.write_u32(entry_count);
  }
};

// Builds the error for data whose length will not fit the u32 size fields of an index record; the
// file id is printed as eight hex digits.
DatError too_large(std::string_view ns, std::uint32_t file_id, std::size_t size) {
  return DatError::other(fmt::format("Entry {}:0x{:08X} holds {} bytes; archive entries hold at most {} bytes", ns,
                                     file_id, size, UINT32_MAX));
}

// Writes all of `bytes` at `offset`, or at the file position when none is
// given. Interrupted writes are retried; a write that accepts nothing fails.
Result<void> write_fully(int fd, std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> offset) {
  // done counts bytes already accepted; with an offset, each retry writes at *offset + done, so a
  // partial write resumes where it stopped.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto* from = bytes.data() + done;
    const std::size_t len = bytes.size() - done;
    const ssize_t n = offset ? ::pwrite(fd, from, len, static_cast<off_t>(*offset + done)) : ::write(fd, from, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    // A write that accepts nothing would leave done unchanged and loop forever.
    if (n == 0) return std::unexpected(IoError{IoErrorKind::WriteZero, "failed to write whole buffer", 0});
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

// ---- Records ------------------------------------------------------------------------

ReadResult<QvaHeader> QvaHeader::read(BinReader& r) {
  // The fields take 4 + 4 + 4 + 8 + 4 = 24 bytes in this order; open_source hands this reader
  // exactly QvaHeader::SIZE bytes read at offset 0.
  return read_fixed(r, [&]() -> ReadResult<QvaHeader> {
    QvaHeader h;
    QV_FIELD(const auto magic, r.read_bytes(4), "magic", "QvaHeader");
    std::copy(magic.begin(), magic.end(), h.magic.begin());
    QV_FIELD(h.version, r.read_u32(), "version", "QvaHeader");
    QV_FIELD(h.entry_count, r.read_u32(), "entry_count", "QvaHeader");
    QV_FIELD(h.index_offset, r.read_u64(), "index_offset", "QvaHeader");
    QV_FIELD(h.metadata_size, r.read_u32(), "metadata_size", "QvaHeader");
    return h;
  });
}

// create() writes a default header this way as a placeholder, and finish() writes the real one
// over it.
void QvaHeader::write(BinWriter& w) const {
  w.write_bytes(magic);
  w.write_u32(version);
  w.write_u32(entry_count);
  w.write_u64(index_offset);
  w.write_u32(metadata_size);
}

// Stops at the first zero byte or at the end of ns, so a name that fills every byte, with no
// terminator, still gives a bounded view.
std::string_view QvaEntry::namespace_str() const {
  const auto* begin = reinterpret_cast<const char*>(ns.data());
  return std::string_view(begin, strnlen(begin, ns.size()));
}

// Layout: 32 namespace bytes, file_id at byte 32 (where find_entry_in_namespace peeks), type_id,
// u64 offset, size, comp_size, flags, storage_id and two reserved bytes, 60 bytes in all.
ReadResult<QvaEntry> QvaEntry::read(BinReader& r) {
  return read_fixed(r, [&]() -> ReadResult<QvaEntry> {
    QvaEntry e;
    QV_FIELD(const auto ns, r.read_bytes(ResourceNamespace::SIZE), "namespace", "QvaEntry");
    std::copy(ns.begin(), ns.end(), e.ns.begin());
    QV_FIELD(e.file_id, r.read_u32(), "file_id", "QvaEntry");
    QV_FIELD(e.type_id, r.read_u32(), "type_id", "QvaEntry");
    QV_FIELD(e.offset, r.read_u64(), "offset", "QvaEntry");
    QV_FIELD(e.size, r.read_u32(), "size", "QvaEntry");
    QV_FIELD(e.comp_size, r.read_u32(), "comp_size", "QvaEntry");
    QV_FIELD(e.flags, r.read_u8(), "flags", "QvaEntry");
    QV_FIELD(e.storage_id, r.read_u8(), "storage_id", "QvaEntry");
    QV_FIELD(const auto reserved, r.read_bytes(2), "reserved", "QvaEntry");
    std::copy(reserved.begin(), reserved.end(), e.reserved.begin());
    return e;
  });
}

QvaEntry QvaEntry::decode(std::span<const std::uint8_t, SIZE> bytes) {
  BinReader r(bytes);
  return *read(r);  // cannot run out: exactly SIZE bytes
}

void QvaEntry::write(BinWriter& w) const {
  w.write_bytes(ns);
  w.write_u32(file_id);
  w.write_u32(type_id);
  w.write_u64(offset);
  w.write_u32(size);
  w.write_u32(comp_size);
  w.write_u8(flags);
  w.write_u8(storage_id);
  w.write_bytes(reserved);
}

// ---- Reader -------------------------------------------------------------------------

Result<QvaReader> QvaReader::open(const std::filesystem::path& path) {
  // Reads go through a file handle; after this every source is handled the same way by
  // open_source.
  auto file = FileSource::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return open_source(std::shared_ptr<const FileExtPolyfill>(std::move(*file)));
}

// Same checks as open over a mapped view; from_source keeps the source's contiguous memory only
// when it spans the whole length.
Result<QvaReader> QvaReader::open_mmap(const std::filesystem::path& path) {
  auto map = MmapSource::open(path);
  if (!map) return std::unexpected(std::move(map.error()));
  return open_source(std::shared_ptr<const FileExtPolyfill>(std::move(*map)));
}

// The bytes are moved into a shared source, so the reader owns them and needs nothing from the
// caller afterwards.
Result<QvaReader> QvaReader::from_bytes(std::vector<std::uint8_t> bytes) {
  return open_source(std::make_shared<const BytesSource>(std::move(bytes)));
}

// Checks run in order: enough bytes for a header, magic, version, then the source length needed by
// every later range check.
Result<QvaReader> QvaReader::open_source(std::shared_ptr<const FileExtPolyfill> source) {
  std::array<std::uint8_t, QvaHeader::SIZE> raw{};
  if (auto read = source->read_exact_at_compat(raw, 0); !read) return std::unexpected(DatError(read.error()));
  BinReader r(raw);
  QV_TRY(const QvaHeader header, QvaHeader::read(r));
  if (header.magic != QvaHeader::MAGIC) return std::unexpected(DatError::invalid_magic("QVA"));
  if (header.version != QvaHeader::VERSION) return std::unexpected(DatError::unsupported_version(header.version));
  auto file_len = source->length();
  if (!file_len) return std::unexpected(DatError(file_len.error()));
  return from_source(header, std::move(source), *file_len);
}

Result<QvaReader> QvaReader::from_source(QvaHeader header, std::shared_ptr<const FileExtPolyfill> file,
                                         std::uint64_t file_len) {
  // Each check makes the next step's arithmetic safe. Example: 3 entries give a 180-byte index;
  // with index_offset 1000 it ends at 1180, which must not pass file_len, and metadata_size 84 (4
  // + 2 × 40) puts the metadata at 916, which must lie past the header.
  if (header.entry_count > MAX_ENTRY_COUNT) return std::unexpected(DatError::corruption("QVA index size overflow"));
  const std::uint64_t index_size = std::uint64_t{header.entry_count} * QvaEntry::SIZE;
  if (header.index_offset > UINT64_MAX - index_size) {
    return std::unexpected(DatError::corruption("QVA index range overflow"));
  }
  const std::uint64_t index_end = header.index_offset + index_size;
  if (index_end > file_len) {
    return std::unexpected(
        DatError::corruption(fmt::format("QVA index extends beyond file size ({} > {})", index_end, file_len)));
  }
  if (header.metadata_size > header.index_offset) {
    return std::unexpected(DatError::corruption("QVA metadata offset underflow"));
  }
  const std::uint64_t metadata_offset = header.index_offset - header.metadata_size;
  if (metadata_offset < QvaHeader::SIZE) {
    return std::unexpected(
        DatError::corruption(fmt::format("QVA metadata offset {} is within header area", metadata_offset)));
  }
  // An empty archive may carry no metadata; with entries, lookups need spans, so missing metadata
  // is rejected.
  if (header.entry_count != 0 && header.metadata_size == 0) {
    return std::unexpected(DatError::corruption("QVA v2 archives with entries must include namespace metadata"));
  }

  QvaReader reader(header, std::move(file), file_len);
  // memory_ is set only when the contiguous view covers the whole source; every fast path tests
  // memory_.empty(), and file_len bounds each offset into it.
  if (const auto memory = reader.file_->contiguous(); memory.size() == file_len) reader.memory_ = memory;
  auto spans = reader.read_namespace_spans(metadata_offset, header.metadata_size, header.entry_count);
  if (!spans) return std::unexpected(std::move(spans.error()));
  reader.namespace_spans = std::move(*spans);
  return reader;
}

Result<std::vector<QvaNamespaceSpan>> QvaReader::read_namespace_spans(std::uint64_t metadata_offset,
                                                                      std::uint32_t metadata_size,
                                                                      std::uint32_t entry_count) const {
  std::vector<QvaNamespaceSpan> spans;
  // No metadata gives no spans; from_source allows that only when entry_count is zero.
  if (metadata_size == 0) return spans;

  // The metadata lies below the validated index offset, so this is bounded
  // by the source's length.
  std::vector<std::uint8_t> metadata(metadata_size);
  if (auto read = file_->read_exact_at_compat(metadata, metadata_offset); !read) {
    return std::unexpected(DatError(read.error()));
  }
  BinReader r(metadata);
  QV_TRY(const std::uint32_t count, r.read_u32());
  // Computed in 64 bits so a huge count cannot wrap. Example: 2 namespaces require 4 + 80 = 84
  // bytes, and any other metadata_size is rejected.
  const std::uint64_t required = 4 + std::uint64_t{count} * QvaNamespaceIndexEntry::SIZE;
  if (required != metadata_size) {
    return std::unexpected(DatError::corruption(fmt::format(
        "QVA metadata size mismatch: header says {}, metadata contents require {}", metadata_size, required)));
  }

  spans.reserve(count);
  std::uint32_t expected = 0;
  std::optional<std::array<std::uint8_t, ResourceNamespace::SIZE>> previous_ns;
  for (std::uint32_t i = 0; i < count; ++i) {
    QV_TRY(const QvaNamespaceIndexEntry record, QvaNamespaceIndexEntry::read(r));
    auto ns = ResourceNamespace::from_bytes(record.ns);
    if (!ns) return std::unexpected(std::move(ns.error()));
    // Compares the raw 32-byte arrays lexicographically, so both a repeated and a descending name
    // fail; find_span's binary search depends on this ascending order.
    if (previous_ns && *previous_ns >= record.ns) {
      return std::unexpected(DatError::corruption("QVA namespace metadata is not strictly sorted"));
    }
    // Spans must tile the index without gaps: a span of 5 starting at 0 forces the next one to
    // start at 5.
    if (record.start_index != expected) {
      return std::unexpected(DatError::corruption(fmt::format(
          "QVA namespace metadata is not contiguous: expected start {}, found {}", expected, record.start_index)));
    }
    // Tested before the sum so start_index + entry_count cannot wrap in 32 bits.
    if (record.entry_count > UINT32_MAX - record.start_index) {
      return std::unexpected(DatError::corruption("QVA namespace span overflow"));
    }
    const std::uint32_t end = record.start_index + record.entry_count;
    if (end > entry_count) {
      return std::unexpected(DatError::corruption(
          fmt::format("QVA namespace span exceeds total entry count ({} > {})", end, entry_count)));
    }
    spans.push_back(QvaNamespaceSpan{*ns, record.start_index, record.entry_count});
    expected = end;
    previous_ns = record.ns;
  }
  // Together the spans must cover every slot. Example: runs of 5 and 3 end at 8, which must equal
  // the header's entry_count.
  if (expected != entry_count) {
    return std::unexpected(DatError::corruption(fmt::format(
        "QVA namespace metadata covered {} entries but header declares {}", expected, entry_count)));
  }
  return spans;
}

// lower_bound finds the first span not less than ns, so it relies on namespace_spans being
// ascending; only an exact match counts as found.
const QvaNamespaceSpan* QvaReader::find_span(const ResourceNamespace& ns) const {
  const auto it = std::lower_bound(namespace_spans.begin(), namespace_spans.end(), ns,
                                   [](const QvaNamespaceSpan& span, const ResourceNamespace& key) { return span.ns < key; });
  if (it == namespace_spans.end() || it->ns != ns) return nullptr;
  return &*it;
}

// The slot lies at index_offset + index × 60; callers pass an index below header.entry_count, the
// only range checked to lie inside the source.
Result<QvaEntry> QvaReader::read_entry_at(std::uint32_t index) const {
  std::array<std::uint8_t, QvaEntry::SIZE> raw{};
  if (auto read = file_->read_exact_at_compat(raw, header.index_offset + std::uint64_t{index} * QvaEntry::SIZE);
      !read) {
    return std::unexpected(DatError(read.error()));
  }
  return QvaEntry::decode(raw);
}

// Invalid namespace text fails with the namespace error; a namespace that is absent or has an
// empty span reports not_found for file_id.
Result<QvaEntry> QvaReader::find_entry_in_namespace(std::string_view ns_text, std::uint32_t file_id) const {
  auto ns = ResourceNamespace::create(ns_text);
  if (!ns) return std::unexpected(std::move(ns.error()));
  const QvaNamespaceSpan* span = find_span(*ns);
  if (span == nullptr || span->entry_count == 0) return std::unexpected(DatError::not_found(file_id));

  // Over a source in memory the slots are probed where they lie; the span
  // was validated to lie inside the index, and the index inside the source.
  std::array<std::uint8_t, QvaEntry::SIZE> buffer{};
  // Gives a view of one slot: into memory_ without copying, or into buffer, which the next call
  // overwrites, so each result is used before the next probe.
  auto slot = [&](std::uint32_t index) -> Result<std::span<const std::uint8_t, QvaEntry::SIZE>> {
    const std::uint64_t at = header.index_offset + std::uint64_t{index} * QvaEntry::SIZE;
    if (!memory_.empty()) return memory_.subspan(static_cast<std::size_t>(at)).first<QvaEntry::SIZE>();
    if (auto read = file_->read_exact_at_compat(buffer, at); !read) return std::unexpected(DatError(read.error()));
    return std::span<const std::uint8_t, QvaEntry::SIZE>(buffer);
  };

  std::uint32_t lo = span->start_index;
  // entry_count is at least 1 here, so hi cannot wrap; the search assumes file ids ascend within a
  // span, as finish() writes them.
  std::uint32_t hi = span->start_index + span->entry_count - 1;
  while (lo <= hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    auto bytes = slot(mid);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // Each probe reads only the file id at byte 32; the full record is decoded once, on a match.
    const std::uint32_t id = load_u32(bytes->data() + 32);
    if (id == file_id) return QvaEntry::decode(*bytes);
    if (file_id < id) {
      // When mid equals lo and lo is 0, hi = mid - 1 would wrap to UINT32_MAX; breaking ends the
      // search because no slot below lo remains.
      if (mid == lo) break;
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return std::unexpected(DatError::not_found(file_id));
}

namespace {

// Decompresses the stored zstd frames of one entry whose recorded output
// length is `entry.size`. The output buffer starts at the size the frame
// declares and otherwise grows with the bytes actually produced, so a
// damaged frame cannot make the reader reserve what it merely claims.
Result<std::vector<std::uint8_t>> decompress_entry(std::span<const std::uint8_t> stored, const QvaEntry& entry) {
  const auto failed = [&] { return std::unexpected(DatError::decompression_failed(entry.file_id)); };
  const std::size_t frame_size = ZSTD_findFrameCompressedSize(stored.data(), stored.size());
  if (ZSTD_isError(frame_size)) return failed();
  // capacity is the most output accepted. Example: 1000 stored bytes with size 100000 give
  // capacity min(100000, 251 × 131072) = 100000 and an initial buffer of min(100000, 4000 + 4096)
  // = 8096.
  const std::uint64_t capacity = std::min<std::uint64_t>(entry.size, max_decompressed_size(stored.size()));
  std::uint64_t initial = std::min<std::uint64_t>(capacity, 4 * std::uint64_t{stored.size()} + 4096);
  const unsigned long long declared = ZSTD_getFrameContentSize(stored.data(), stored.size());
  // Frames after the first add to the output; only a lone frame's declared
  // size is the whole output.
  const bool declares_all =
      declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR && frame_size == stored.size();
  if (declares_all) {
    // More than `size` would overflow the output buffer.
    if (declared > entry.size) return failed();
    initial = std::min<std::uint64_t>(declared, capacity);
  }

  // A context costs more to set up than most entries take to decode: each
  // thread keeps one, reset before every frame.
  thread_local std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(nullptr, ZSTD_freeDCtx);
  // Created on first use and freed by ZSTD_freeDCtx when the thread ends; a failed creation is
  // tried again on the next call.
  if (!dctx) dctx.reset(ZSTD_createDCtx());
  // ZSTD_reset_session_only drops any half-decoded frame an earlier failure left in this thread's
  // context.
  if (!dctx || ZSTD_isError(ZSTD_DCtx_reset(dctx.get(), ZSTD_reset_session_only))) return failed();
  // A frame that decodes cleanly to a length other than entry.size is reported as corruption
  // rather than as a decompression failure.
  const auto check_size = [&](std::size_t produced) -> Result<void> {
    if (produced == entry.size) return {};
    return std::unexpected(DatError::corruption(
        fmt::format("Decompressed size mismatch for 0x{:08X}: expected {}, got {}", entry.file_id, entry.size, produced)));
  };
  std::vector<std::uint8_t> out(static_cast<std::size_t>(initial));

  // A lone frame that declares an output it can hold is decoded in one call
  // straight into the output (zstd checks the declared length as it goes);
  // streaming would pass every byte through the context's own buffers.
  if (declares_all && declared <= capacity) {
    const std::size_t produced = ZSTD_decompressDCtx(dctx.get(), out.data(), out.size(), stored.data(), stored.size());
    if (ZSTD_isError(produced)) return failed();
    QV_CHECK(check_size(produced));
    return out;
  }

  ZSTD_inBuffer in{stored.data(), stored.size(), 0};
  std::size_t produced = 0;
  for (;;) {
    // The buffer grows only when full, so memory follows what decoding actually produced.
    // Continuing the example: a full 8096 bytes grow to min(100001, 2 × 8096 + 4096) = 20288.
    if (produced == out.size()) {
      // One byte past `capacity` is room enough to tell that the output is
      // longer than the entry may be.
      if (produced > capacity) return failed();
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(capacity + 1, 2 * std::uint64_t{produced} + 4096)));
    }
    ZSTD_outBuffer dst{out.data(), out.size(), produced};
    const std::size_t consumed_before = in.pos;
    const std::size_t remaining = ZSTD_decompressStream(dctx.get(), &dst, &in);
    if (ZSTD_isError(remaining)) return failed();
    // zstd may consume input without writing output, or the reverse, so progress is either one.
    const bool progressed = dst.pos != produced || in.pos != consumed_before;
    produced = dst.pos;
    // remaining == 0 marks the end of a frame; the loop goes on through later frames until all
    // input is used.
    if (remaining == 0 && in.pos == in.size) break;  // the last frame is complete
    if (!progressed) return failed();                // the input ends inside a frame
  }
  // Output can stop at capacity + 1 without reaching another grow step, so it is tested again
  // here.
  if (produced > capacity) return failed();
  QV_CHECK(check_size(produced));
  // Trims the unused tail left by the last grow step.
  out.resize(produced);
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> QvaReader::read_entry_data(const QvaEntry& entry) const {
  // The bound is tested by subtraction first so offset + comp_size cannot wrap before it is
  // compared with file_len_.
  if (entry.offset > UINT64_MAX - entry.comp_size) {
    return std::unexpected(DatError::corruption(fmt::format("Entry offset overflow for 0x{:08X}: offset {} + comp_size {}",
                                                            entry.file_id, entry.offset, entry.comp_size)));
  }
  if (entry.offset + entry.comp_size > file_len_) {
    return std::unexpected(
        DatError::corruption(fmt::format("Entry range out of bounds for 0x{:08X}: offset {} + comp_size {} > file_len {}",
                                         entry.file_id, entry.offset, entry.comp_size, file_len_)));
  }

  // With whole-source memory the stored bytes are viewed in place and copied only when the entry
  // is uncompressed.
  if (!memory_.empty()) {
    const auto stored = memory_.subspan(static_cast<std::size_t>(entry.offset), entry.comp_size);
    if (!entry.is_compressed()) return std::vector<std::uint8_t>(stored.begin(), stored.end());
    return decompress_entry(stored, entry);
  }
  // comp_size is a u32 and the range was just checked against file_len_, so this allocation is
  // bounded by the source.
  std::vector<std::uint8_t> stored(entry.comp_size);
  if (auto read = file_->read_exact_at_compat(stored, entry.offset); !read) {
    return std::unexpected(DatError(read.error()));
  }
  if (!entry.is_compressed()) return stored;
  return decompress_entry(stored, entry);
}

// Any lookup error, including not_found, returns before any entry data is read.
Result<std::vector<std::uint8_t>> QvaReader::get_file_in_namespace(std::string_view ns, std::uint32_t file_id) const {
  auto entry = find_entry_in_namespace(ns, file_id);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return read_entry_data(*entry);
}

Result<std::vector<QvaEntry>> QvaReader::entries() const { return entries(0, header.entry_count); }

Result<std::vector<QvaEntry>> QvaReader::entries(std::uint32_t first, std::uint32_t count) const {
  // Written as count > entry_count - first so first + count cannot wrap. Example: with 10 entries,
  // first 8 and count 3 fail because 3 > 2.
  if (first > header.entry_count || count > header.entry_count - first) {
    return std::unexpected(DatError::corruption(fmt::format(
        "index slots {} + {} pass the last of {} entries", first, count, header.entry_count)));
  }
  // The slots lie inside the source: the index was validated to.
  std::vector<QvaEntry> out;
  out.reserve(count);
  // 1024 slots are 61440 bytes per read, so the scratch buffer stays bounded however large count
  // is.
  constexpr std::uint32_t SLOTS_PER_READ = 1024;
  std::vector<std::uint8_t> piece;
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t slots = std::min(SLOTS_PER_READ, count - done);
    const std::uint64_t at = header.index_offset + std::uint64_t{first + done} * QvaEntry::SIZE;
    std::span<const std::uint8_t> bytes;
    if (!memory_.empty()) {
      bytes = memory_.subspan(static_cast<std::size_t>(at), std::size_t{slots} * QvaEntry::SIZE);
    } else {
      // piece is reused for every batch; only the last, shorter batch resizes it down.
      piece.resize(std::size_t{slots} * QvaEntry::SIZE);
      if (auto read = file_->read_exact_at_compat(piece, at); !read) return std::unexpected(DatError(read.error()));
      bytes = piece;
    }
    for (std::uint32_t k = 0; k < slots; ++k) {
      out.push_back(QvaEntry::decode(bytes.subspan(std::size_t{k} * QvaEntry::SIZE).first<QvaEntry::SIZE>()));
    }
    done += slots;
  }
  return out;
}

Result<std::vector<std::uint8_t>> QvaReader::get_file_by_key(const ResourceKey& key) const {
  return get_file_in_namespace(key.ns, key.file_id);
}

// Every failure, an invalid namespace and a read error included, becomes nullopt, the same as an
// absent entry.
std::optional<ResourceMetadata> QvaReader::get_metadata_by_key(const ResourceKey& key) const {
  auto entry = find_entry_in_namespace(key.ns, key.file_id);
  if (!entry) return std::nullopt;
  return ResourceMetadata{entry->file_id, entry->size, entry->is_pruned()};
}

// Invalid namespace text gives false; a namespace whose span holds zero entries still counts as
// present.
bool QvaReader::has_namespace(std::string_view ns) const {
  auto label = ResourceNamespace::create(ns);
  return label && find_span(*label) != nullptr;
}

// ---- Stream writer ------------------------------------------------------------------

// One compression context reused for every entry, and the frame buffer it
// writes into (grown, never shrunk, never zero-filled).
struct QvaStreamWriter::Compressor {
  // Null when allocation fails; compress reports that as an error message instead of calling zstd.
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  std::unique_ptr<std::uint8_t[]> frame;
  std::size_t capacity = 0;

  Compressor() = default;
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() { ZSTD_freeCCtx(cctx); }

  // The frame for `data`, or the compressor's message when it fails.
  std::expected<std::span<const std::uint8_t>, std::string> compress(std::span<const std::uint8_t> data) {
    if (cctx == nullptr) return std::unexpected(std::string("Allocation error : not enough memory"));
    // ZSTD_compressBound is the worst-case frame size, so one ZSTD_compressCCtx call into a buffer
    // that large has room for any result.
    const std::size_t bound = ZSTD_compressBound(data.size());
    if (ZSTD_isError(bound)) return std::unexpected(std::string(ZSTD_getErrorName(bound)));
    if (bound > capacity) {
      frame = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
      capacity = bound;
    }
    const std::size_t n = ZSTD_compressCCtx(cctx, frame.get(), capacity, data.data(), data.size(), COMPRESSION_LEVEL);
    if (ZSTD_isError(n)) return std::unexpected(std::string(ZSTD_getErrorName(n)));
    return std::span<const std::uint8_t>(frame.get(), n);
  }
};

QvaStreamWriter::QvaStreamWriter(int fd, std::unique_ptr<Compressor> compressor)
    : fd_(fd), compressor_(std::move(compressor)) {}

// fd_ is taken with exchange so the moved-from writer's destructor does not close the descriptor
// now owned here.
QvaStreamWriter::QvaStreamWriter(QvaStreamWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      position_(other.position_),
      records_(std::move(other.records_)),
      namespaces_(std::move(other.namespaces_)),
      compress_(other.compress_),
      warn_(std::move(other.warn_)),
      compressor_(std::move(other.compressor_)),
      buffered_(other.buffered_),
      pending_(std::move(other.pending_)),
      failed_(std::move(other.failed_)) {}

QvaStreamWriter& QvaStreamWriter::operator=(QvaStreamWriter&& other) noexcept {
  if (this != &other) {
    // The descriptor this writer held is closed before it takes the other's.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    position_ = other.position_;
    records_ = std::move(other.records_);
    namespaces_ = std::move(other.namespaces_);
    compress_ = other.compress_;
    warn_ = std::move(other.warn_);
    compressor_ = std::move(other.compressor_);
    buffered_ = other.buffered_;
    pending_ = std::move(other.pending_);
    failed_ = std::move(other.failed_);
  }
  return *this;
}

QvaStreamWriter::~QvaStreamWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Result<QvaStreamWriter> QvaStreamWriter::create(const std::filesystem::path& path) {
  int fd;
  do {
    // O_TRUNC empties an existing file; open is retried while a signal interrupts it.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(DatError(IoError::from_errno(errno)));
  QvaStreamWriter writer(fd, std::make_unique<Compressor>());

  // Placeholder: zero entries and offsets until finish() rewrites it.
  BinWriter w;
  QvaHeader{}.write(w);
  // Reserves the header's bytes at offset 0, so entry data starts after them and position_ counts
  // from there.
  QV_CHECK(writer.write_all(w.bytes()));
  return writer;
}

Result<void> QvaStreamWriter::write_all(std::span<const std::uint8_t> bytes) {
  // Once a flush has failed, failed_ makes every later write return that same error, so no bytes
  // land after a gap.
  if (failed_) return std::unexpected(*failed_);
  // Pieces this large go out at once; smaller ones wait in `pending_`.
  constexpr std::size_t BUFFER_BYTES = 1 << 20;
  // Only in buffered mode do small pieces wait; a piece that would push pending_ past 1 MiB
  // flushes the queue first. Example: 900 KiB waiting plus a 200 KiB piece flushes the 900 KiB,
  // then queues the 200 KiB.
  if (buffered_ && bytes.size() < BUFFER_BYTES) {
    if (pending_.size() + bytes.size() > BUFFER_BYTES) QV_CHECK(flush_pending());
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  } else {
    // Large pieces, and every piece when unbuffered, flush the queue first so bytes reach the file
    // in the order given.
    QV_CHECK(flush_pending());
    QV_CHECK(write_fully(fd_, bytes, std::nullopt));
  }
  // position_ is the archive's logical end, queued bytes included, so record offsets are right
  // before those bytes are flushed.
  position_ += bytes.size();
  return {};
}

Result<void> QvaStreamWriter::flush_pending() {
  if (failed_) return std::unexpected(*failed_);
  if (pending_.empty()) return {};
  auto written = write_fully(fd_, pending_, std::nullopt);
  // The queue is cleared even when the write fails; failed_ then holds the error for every later
  // call.
  pending_.clear();
  if (!written) failed_ = written.error();
  return written;
}

void QvaStreamWriter::warn(std::string_view message) const {
  // Uses the handler set through set_warning_handler when there is one, else prints to standard
  // error.
  if (warn_) {
    warn_(message);
  } else {
    fmt::print(stderr, "warning: {}\n", message);
  }
}

// Validates the key, finds the namespace's slot in namespaces_ and returns its index for the
// record; a repeated namespace and file id pair is rejected here, before any bytes go out.
Result<std::uint32_t> QvaStreamWriter::claim(std::string_view ns_text, std::uint32_t file_id, std::size_t data_size) {
  auto ns = ResourceNamespace::create(ns_text);
  if (!ns) return std::unexpected(std::move(ns.error()));
  if (data_size > UINT32_MAX) return std::unexpected(too_large(ns_text, file_id, data_size));
  if (records_.size() >= MAX_ENTRY_COUNT) {
    return std::unexpected(DatError::other(fmt::format("An archive holds at most {} entries", MAX_ENTRY_COUNT)));
  }
  // Writers move from one namespace to the next: the last one is tried first.
  auto slot = static_cast<std::uint32_t>(namespaces_.size());
  // Entries in a row often share a namespace, so the last record's slot is tested before the
  // linear scan.
  if (!records_.empty() && namespaces_[records_.back().ns].ns == *ns) {
    slot = records_.back().ns;
  } else {
    // The loop stops once slot is set, so the first match wins.
    for (std::uint32_t i = 0; i < namespaces_.size() && slot == namespaces_.size(); ++i) {
      if (namespaces_[i].ns == *ns) slot = i;
    }
  }
  if (slot == namespaces_.size()) {
    // A new namespace starts in ordered mode with this file id as its last id.
    namespaces_.push_back({*ns, file_id, true, {}});
    return slot;
  }
  auto& seen = namespaces_[slot];
  // While ids strictly rise only the last one is kept, since a rising id cannot repeat. Example:
  // ids 1, 4, 9 leave last_id 9.
  if (seen.ordered && file_id > seen.last_id) {
    seen.last_id = file_id;
    return slot;
  }
  // The first id that does not rise ends ordered mode: the set is filled with every id already
  // recorded in this slot. Example: after 1, 4, 9, id 4 is then rejected as a duplicate while 6 is
  // accepted.
  if (seen.ordered) {
    seen.ordered = false;
    for (const auto& record : records_) {
      if (record.ns == slot) seen.ids.insert(record.file_id);
    }
  }
  if (!seen.ids.insert(file_id).second) {
    return std::unexpected(DatError::duplicate_namespaced_id(std::string(ns_text), file_id));
  }
  return slot;
}

Result<void> QvaStreamWriter::append(std::uint32_t ns, std::uint32_t file_id, std::uint32_t type_id,
                                     std::span<const std::uint8_t> stored, std::uint32_t size, std::uint8_t flags) {
  // The record's offset is position_ before the stored bytes go out, its logical place in the
  // file.
  static_assert(sizeof(Record) == 32, "the writer holds one compact record per entry");
  // The record goes in before the bytes: a failed write leaves the pair
  // taken, and no index record.
  records_.push_back({position_, file_id, type_id, size, static_cast<std::uint32_t>(stored.size()), ns, flags, false});
  QV_CHECK(write_all(stored));
  // Only records marked written reach the index; finish() drops the rest.
  records_.back().written = true;
  return {};
}

Result<void> QvaStreamWriter::write_entry(std::string_view ns_text, std::uint32_t file_id, std::uint32_t type_id,
                                          std::vector<std::uint8_t> data, bool pruned) {
  // claim runs before compression, so a rejected key costs no compression work.
  QV_TRY(const std::uint32_t ns, claim(ns_text, file_id, data.size()));
  std::uint8_t flags = pruned ? QvaEntry::FLAG_PRUNED : 0;
  std::span<const std::uint8_t> stored = data;
  // A failed compression only warns and stores the data raw; a frame that is not smaller is
  // dropped too, so comp_size never exceeds size for entries compressed here.
  if (compress_) {
    auto frame = compressor_->compress(data);
    if (!frame) {
      warn(fmt::format("Compression failed for {}:0x{:08X}: {}", ns_text, file_id, frame.error()));
    } else if (frame->size() < data.size()) {
      stored = *frame;
      flags |= QvaEntry::FLAG_COMPRESSED;
    }
  }
  return append(ns, file_id, type_id, stored, static_cast<std::uint32_t>(data.size()), flags);
}

Result<void> QvaStreamWriter::write_compressed_entry(std::string_view ns_text, std::uint32_t file_id,
                                                     std::uint32_t type_id, std::span<const std::uint8_t> frame,
                                                     std::uint32_t size, bool pruned) {
  QV_TRY(const std::uint32_t ns, claim(ns_text, file_id, frame.size()));
  // The frame is stored as given; size is the caller's decoded length, checked against the output
  // only when a reader decompresses it.
  const std::uint8_t flags = QvaEntry::FLAG_COMPRESSED | (pruned ? QvaEntry::FLAG_PRUNED : 0);
  return append(ns, file_id, type_id, frame, size, flags);
}

Result<void> QvaStreamWriter::finish() && {
  // Index order: namespace bytes, then file id (no two records share both).
  std::vector<std::uint32_t> rank(namespaces_.size());
  {
    std::vector<std::uint32_t> by_bytes(namespaces_.size());
    for (std::uint32_t i = 0; i < by_bytes.size(); ++i) by_bytes[i] = i;
    // Example: slots seen as b, a, c sort to by_bytes [1, 0, 2], giving rank[1] = 0, rank[0] = 1
    // and rank[2] = 2.
    std::ranges::sort(by_bytes, {}, [&](std::uint32_t i) { return namespaces_[i].ns; });
    for (std::uint32_t r = 0; r < by_bytes.size(); ++r) rank[by_bytes[r]] = r;
  }
  // Records whose bytes failed to write are removed so the index never points at missing data.
  std::erase_if(records_, [](const Record& record) { return !record.written; });
  const auto index_order = [&](const Record& a, const Record& b) {
    return std::pair(rank[a.ns], a.file_id) < std::pair(rank[b.ns], b.file_id);
  };
  // A writer that already adds entries in index order skips the sort.
  if (!std::ranges::is_sorted(records_, index_order)) std::ranges::sort(records_, index_order);

  // Each maximal run of one namespace becomes a span.
  std::vector<QvaNamespaceIndexEntry> spans;
  for (std::uint32_t i = 0; i < records_.size(); ++i) {
    const auto& ns = namespaces_[records_[i].ns].ns.bytes();
    // A span starts whenever the namespace changes, with i as its first slot, matching the
    // contiguity read_namespace_spans demands.
    if (spans.empty() || spans.back().ns != ns) spans.push_back({ns, i, 0});
    ++spans.back().entry_count;
  }

  // Metadata and index follow the last entry's data, so their offsets come from position_.
  const std::uint64_t metadata_offset = position_;
  BinWriter w;
  w.write_u32(static_cast<std::uint32_t>(spans.size()));
  for (const auto& span : spans) span.write(w);
  // Example: three spans take 4 + 3 × 40 = 124 bytes, so the index starts 124 bytes after the
  // metadata and metadata_size is 124.
  const std::uint64_t index_offset = metadata_offset + w.position();
  // The index goes out in pieces, not as one buffer the size of the whole.
  constexpr std::size_t PIECE_BYTES = 1 << 16;
  for (const auto& record : records_) {
    QvaEntry entry;
    entry.ns = namespaces_[record.ns].ns.bytes();
    entry.file_id = record.file_id;
    entry.type_id = record.type_id;
    entry.offset = record.offset;
    entry.size = record.size;
    entry.comp_size = record.comp_size;
    entry.flags = record.flags;
    entry.write(w);
    // The first piece also carries the metadata bytes already in w; each piece is handed on once
    // it reaches 64 KiB.
    if (w.position() >= PIECE_BYTES) {
      QV_CHECK(write_all(w.bytes()));
      w = BinWriter();
    }
  }
  QV_CHECK(write_all(w.bytes()));
  // Everything queued must reach the file before the header is rewritten and the descriptor
  // closed.
  QV_CHECK(flush_pending());

  QvaHeader header;
  header.entry_count = static_cast<std::uint32_t>(records_.size());
  header.index_offset = index_offset;
  header.metadata_size = static_cast<std::uint32_t>(index_offset - metadata_offset);
  BinWriter hw;
  header.write(hw);
  // pwrite at offset 0 overwrites the placeholder without moving the file position.
  QV_CHECK(write_fully(fd_, hw.bytes(), 0));

  // fd_ is cleared first so the destructor does not close it again, whatever close returns.
  const int fd = std::exchange(fd_, -1);
  // An EINTR from close is treated as success.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(DatError(IoError::from_errno(errno)));
  return {};
}

// ---- In-memory writer ---------------------------------------------------------------

Result<void> QvaWriter::insert(std::string_view ns_text, std::uint32_t file_id, std::uint32_t type_id,
                               std::vector<std::uint8_t> data, bool pruned) {
  auto ns = ResourceNamespace::create(ns_text);
  if (!ns) return std::unexpected(std::move(ns.error()));
  // Same checks as the stream writer's claim, so a bad key fails at insertion rather than during
  // write.
  if (data.size() > UINT32_MAX) return std::unexpected(too_large(ns_text, file_id, data.size()));
  // try_emplace leaves an existing key untouched, so a duplicate is rejected without losing the
  // first entry's data.
  const auto [it, inserted] = entries_.try_emplace({*ns, file_id});
  if (!inserted) return std::unexpected(DatError::duplicate_namespaced_id(std::string(ns_text), file_id));
  it->second = Pending{type_id, std::move(data), pruned};
  return {};
}

Result<void> QvaWriter::add(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id,
                            std::vector<std::uint8_t> data) {
  return insert(ns, file_id, type_id, std::move(data), false);
}

Result<void> QvaWriter::add_pruned(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id,
                                   std::vector<std::uint8_t> data) {
  return insert(ns, file_id, type_id, std::move(data), true);
}

Result<void> QvaWriter::write(const std::filesystem::path& path) && {
  auto writer = QvaStreamWriter::create(path);
  if (!writer) return std::unexpected(std::move(writer.error()));
  writer->set_compress(compress_);
  writer->set_warning_handler(std::move(warn_));
  // Buffering gathers small entries into writes of up to 1 MiB; compression and warnings follow
  // this writer's settings.
  writer->set_buffered(true);
  // The map is already in index order, so entry data follows the index.
  for (auto& [key, pending] : entries_) {
    QV_CHECK(writer->write_entry(key.first.as_str(), key.second, pending.type_id, std::move(pending.data),
                                 pending.pruned));
  }
  entries_.clear();
  return std::move(*writer).finish();
}

// ---- Many entries at once ----------------------------------------------------------

Result<std::vector<std::uint8_t>> QvaReader::read_stored(std::uint64_t offset, std::size_t size) const {
  // Same overflow-safe test as entries(): size is compared with what remains past offset.
  if (offset > file_len_ || size > file_len_ - offset) {
    return std::unexpected(DatError::corruption(
        fmt::format("stored range out of bounds: offset {} + size {} > file_len {}", offset, size, file_len_)));
  }
  // Both paths return an owned copy of the stored bytes.
  if (!memory_.empty()) {
    const auto stored = memory_.subspan(static_cast<std::size_t>(offset), size);
    return std::vector<std::uint8_t>(stored.begin(), stored.end());
  }
  std::vector<std::uint8_t> stored(size);
  if (auto read = file_->read_exact_at_compat(stored, offset); !read) return std::unexpected(DatError(read.error()));
  return stored;
}

Result<std::vector<std::uint8_t>> QvaReader::decode_stored(const QvaEntry& entry, std::span<const std::uint8_t> stored) {
  // The given bytes must be exactly comp_size long; then they are copied or decompressed as
  // read_entry_data does, so bytes fetched with read_stored can be decoded separately.
  if (stored.size() != entry.comp_size) {
    return std::unexpected(DatError::corruption(fmt::format("Stored size mismatch for 0x{:08X}: comp_size {}, given {}",
                                                            entry.file_id, entry.comp_size, stored.size())));
  }
  if (!entry.is_compressed()) return std::vector<std::uint8_t>(stored.begin(), stored.end());
  return decompress_entry(stored, entry);
}

}  // namespace quorvane
