// The archive reader: validates the container when it opens, then finds
// entries by two binary searches (namespace span, then id) and reads and
// decompresses their bytes with positional reads.

#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/binary.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <zstd.h>

#include "archive_format.hpp"

namespace quorvane {

using archive_format::MAX_ENTRY_COUNT;
using archive_format::QvaNamespaceIndexEntry;

namespace {

// One zstd block produces at most 128 KiB and needs at least 4 stored bytes
// (a 3-byte header and one payload byte), so a frame of n bytes can never
// decompress to more than this.
std::uint64_t max_decompressed_size(std::size_t stored) {
  // The +1 rounds up, so 0 to 3 stored bytes still allow one block. Example: 10 stored bytes give
  // (10 / 4 + 1) × 131072 = 393216.
  return (static_cast<std::uint64_t>(stored) / 4 + 1) * (128 * 1024);
}


}  // namespace

// Opens the file as a positional-read source and hands it to open_source; an open failure is
// returned as is.
Result<QvaReader> QvaReader::open(const std::filesystem::path& path) {
  auto file = FileSource::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return open_source(std::shared_ptr<const FileExtPolyfill>(std::move(*file)));
}

// Same path as open, over a memory map. from_source then sees a contiguous view and serves reads
// from memory.
Result<QvaReader> QvaReader::open_mmap(const std::filesystem::path& path) {
  auto map = MmapSource::open(path);
  if (!map) return std::unexpected(std::move(map.error()));
  return open_source(std::shared_ptr<const FileExtPolyfill>(std::move(*map)));
}

// The vector is moved into a shared in-memory source, so the reader owns the bytes for its whole
// life.
Result<QvaReader> QvaReader::from_bytes(std::vector<std::uint8_t> bytes) {
  return open_source(std::make_shared<const BytesSource>(std::move(bytes)));
}

// Reads the fixed header from offset 0, checks magic and then version, fetches the source length
// and leaves every range check to from_source.
Result<QvaReader> QvaReader::open_source(std::shared_ptr<const FileExtPolyfill> source) {
  std::array<std::uint8_t, QvaHeader::SIZE> raw{};
  // A source shorter than the header fails here, before any field is parsed.
  if (auto read = source->read_exact_at_compat(raw, 0); !read) return std::unexpected(DatError(read.error()));
  BinReader r(raw);
  QV_TRY(const QvaHeader header, QvaHeader::read(r));
  if (header.magic != QvaHeader::MAGIC) return std::unexpected(DatError::invalid_magic("QVA"));
  if (header.version != QvaHeader::VERSION) return std::unexpected(DatError::unsupported_version(header.version));
  auto file_len = source->length();
  if (!file_len) return std::unexpected(DatError(file_len.error()));
  return from_source(header, std::move(source), *file_len);
}

// Checks run in dependency order: entry count, index range, metadata placement, then the metadata
// itself. Each later check relies on the earlier ones holding.
Result<QvaReader> QvaReader::from_source(QvaHeader header, std::shared_ptr<const FileExtPolyfill> file,
                                         std::uint64_t file_len) {
  // MAX_ENTRY_COUNT is UINT32_MAX / 60 = 71582788, so entry_count × 60 stays within 32 bits.
  if (header.entry_count > MAX_ENTRY_COUNT) return std::unexpected(DatError::corruption("QVA index size overflow"));
  const std::uint64_t index_size = std::uint64_t{header.entry_count} * QvaEntry::SIZE;
  // Tested before the addition so that index_offset + index_size cannot wrap.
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
  // The metadata lies directly before the index. Example: index_offset 1000 and metadata_size 84
  // put it at 916..999.
  const std::uint64_t metadata_offset = header.index_offset - header.metadata_size;
  // Also catches an index_offset below the header size when metadata_size is 0.
  if (metadata_offset < QvaHeader::SIZE) {
    return std::unexpected(
        DatError::corruption(fmt::format("QVA metadata offset {} is within header area", metadata_offset)));
  }
  if (header.entry_count != 0 && header.metadata_size == 0) {
    return std::unexpected(DatError::corruption("QVA v2 archives with entries must include namespace metadata"));
  }

  QvaReader reader(header, std::move(file), file_len);
  // memory_ is set only when the contiguous view covers the whole file; otherwise it stays empty
  // and every read goes through read_exact_at_compat.
  if (const auto memory = reader.file_->contiguous(); memory.size() == file_len) reader.memory_ = memory;
  auto spans = reader.read_namespace_spans(metadata_offset, header.metadata_size, header.entry_count);
  if (!spans) return std::unexpected(std::move(spans.error()));
  reader.namespace_spans_ = std::move(*spans);
  return reader;
}

// Layout: a u32 count, then count 40-byte records. The spans returned are sorted, contiguous from
// slot 0 and together cover exactly entry_count slots.
Result<std::vector<QvaNamespaceSpan>> QvaReader::read_namespace_spans(std::uint64_t metadata_offset,
                                                                      std::uint32_t metadata_size,
                                                                      std::uint32_t entry_count) const {
  std::vector<QvaNamespaceSpan> spans;
  // No metadata means no spans; from_source has already refused this when entries exist.
  if (metadata_size == 0) return spans;

  // The metadata lies below the validated index offset, so this is bounded
  // by the source's length.
  std::vector<std::uint8_t> metadata(metadata_size);
  if (auto read = file_->read_exact_at_compat(metadata, metadata_offset); !read) {
    return std::unexpected(DatError(read.error()));
  }
  BinReader r(metadata);
  QV_TRY(const std::uint32_t count, r.read_u32());
  const std::uint64_t required = 4 + std::uint64_t{count} * QvaNamespaceIndexEntry::SIZE;
  // The size must match exactly, not merely bound the records. Example: count 2 requires 4 + 2 ×
  // 40 = 84 bytes.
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
    // Strictly rising namespace bytes rule out duplicates and let find_span use lower_bound.
    if (previous_ns && *previous_ns >= record.ns) {
      return std::unexpected(DatError::corruption("QVA namespace metadata is not strictly sorted"));
    }
    // Each span must start where the previous one ended, so spans tile the index with no gaps or
    // overlaps; a span of zero entries is accepted.
    if (record.start_index != expected) {
      return std::unexpected(DatError::corruption(fmt::format(
          "QVA namespace metadata is not contiguous: expected start {}, found {}", expected, record.start_index)));
    }
    // Tested before the sum so start_index + entry_count cannot wrap.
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
  // Rejects metadata whose spans stop short of the header's entry count.
  if (expected != entry_count) {
    return std::unexpected(DatError::corruption(fmt::format(
        "QVA namespace metadata covered {} entries but header declares {}", expected, entry_count)));
  }
  return spans;
}

// Binary search over the spans by namespace order. The pointer returned points into
// namespace_spans_ and stays valid as long as the reader does.
const QvaNamespaceSpan* QvaReader::find_span(const ResourceNamespace& ns) const {
  const auto it = std::lower_bound(namespace_spans_.begin(), namespace_spans_.end(), ns,
                                   [](const QvaNamespaceSpan& span, const ResourceNamespace& key) { return span.ns < key; });
  if (it == namespace_spans_.end() || it->ns != ns) return nullptr;
  return &*it;
}

// Reads the 60-byte slot at index_offset + index × 60 with a positional read.
Result<QvaEntry> QvaReader::read_entry_at(std::uint32_t index) const {
  std::array<std::uint8_t, QvaEntry::SIZE> raw{};
  if (auto read = file_->read_exact_at_compat(raw, header_.index_offset + std::uint64_t{index} * QvaEntry::SIZE);
      !read) {
    return std::unexpected(DatError(read.error()));
  }
  return QvaEntry::decode(raw);
}

// Finds the namespace's span, then binary-searches its slots by file_id. The search assumes ids
// rise within a span, which the stream writer's finish() produces by sorting on (namespace, id).
Result<QvaEntry> QvaReader::find_entry_in_namespace(std::string_view ns_text, std::uint32_t file_id) const {
  auto ns = ResourceNamespace::create(ns_text);
  if (!ns) return std::unexpected(std::move(ns.error()));
  const QvaNamespaceSpan* span = find_span(*ns);
  // An empty span is reported as not found; it also keeps hi below from underflowing.
  if (span == nullptr || span->entry_count == 0) return std::unexpected(DatError::not_found(file_id));

  // Over a source in memory the slots are probed where they lie; the span
  // was validated to lie inside the index, and the index inside the source.
  std::array<std::uint8_t, QvaEntry::SIZE> buffer{};
  // The returned span points either into memory_ or into `buffer`; `buffer` is overwritten on each
  // call, so a result is used before the next probe.
  auto slot = [&](std::uint32_t index) -> Result<std::span<const std::uint8_t, QvaEntry::SIZE>> {
    const std::uint64_t at = header_.index_offset + std::uint64_t{index} * QvaEntry::SIZE;
    if (!memory_.empty()) return memory_.subspan(static_cast<std::size_t>(at)).first<QvaEntry::SIZE>();
    if (auto read = file_->read_exact_at_compat(buffer, at); !read) return std::unexpected(DatError(read.error()));
    return std::span<const std::uint8_t, QvaEntry::SIZE>(buffer);
  };

  std::uint32_t lo = span->start_index;
  // Inclusive bounds. Example: a span starting at 10 with 5 entries searches slots 10..14.
  std::uint32_t hi = span->start_index + span->entry_count - 1;
  while (lo <= hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    auto bytes = slot(mid);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // Only the 4-byte id at slot offset 32 is read per probe; the full decode happens once, on a
    // match.
    const std::uint32_t id = load_le<std::uint32_t>(bytes->data() + 32);
    if (id == file_id) return QvaEntry::decode(*bytes);
    if (file_id < id) {
      // hi is unsigned. With lo = mid = 0, mid - 1 would wrap to UINT32_MAX and the loop would go
      // on, so the search stops instead.
      if (mid == lo) break;
      hi = mid - 1;
    } else {
      // lo passing hi ends the loop; mid is at most hi, so mid + 1 cannot wrap.
      lo = mid + 1;
    }
  }
  return std::unexpected(DatError::not_found(file_id));
}

namespace {

// Decompresses the stored zstd frames of one entry whose recorded output
// length is `entry.size` into `out` (a std::vector, or a ReadBuffer's room),
// and returns the length produced. The output starts at the size the frame
// declares and otherwise grows with the bytes actually produced, so a
// damaged frame cannot make the reader reserve what it merely claims.
// `out.resize(n)` keeps the bytes before n.
template <class Output>
Result<std::size_t> decompress_into(std::span<const std::uint8_t> stored, const QvaEntry& entry, Output& out) {
  const auto failed = [&] { return std::unexpected(DatError::decompression_failed(entry.file_id)); };
  // Size of the first frame only; an error means the input does not hold even one complete frame.
  const std::size_t frame_size = ZSTD_findFrameCompressedSize(stored.data(), stored.size());
  if (ZSTD_isError(frame_size)) return failed();
  // The output may never exceed the recorded size or what the stored bytes can expand to. Example:
  // 100 stored bytes with size 1000000 give min(1000000, 26 × 131072) = 1000000.
  const std::uint64_t capacity = std::min<std::uint64_t>(entry.size, max_decompressed_size(stored.size()));
  // The first allocation is kept near the input's size. Continuing the example: min(1000000, 400 +
  // 4096) = 4496.
  std::uint64_t initial = std::min<std::uint64_t>(capacity, 4 * std::uint64_t{stored.size()} + 4096);
  const unsigned long long declared = ZSTD_getFrameContentSize(stored.data(), stored.size());
  // Frames after the first add to the output; only a lone frame's declared
  // size is the whole output.
  const bool declares_all =
      declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR && frame_size == stored.size();
  if (declares_all) {
    // More than `size` would overflow the output buffer.
    if (declared > entry.size) return failed();
    // A lone frame's declared size replaces the estimate, so a correct frame decodes into an
    // output of exactly its size.
    initial = std::min<std::uint64_t>(declared, capacity);
  }

  // A context costs more to set up than most entries take to decode: each
  // thread keeps one, reset before every frame.
  thread_local std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(nullptr, ZSTD_freeDCtx);
  // Created on first use in each thread; a failed creation stays null and is reported as a
  // decompression failure.
  if (!dctx) dctx.reset(ZSTD_createDCtx());
  // Resetting only the session clears any state left by an earlier failed frame and keeps the
  // context's parameters.
  if (!dctx || ZSTD_isError(ZSTD_DCtx_reset(dctx.get(), ZSTD_reset_session_only))) return failed();
  // A frame that decodes cleanly but to a length other than entry.size is reported as corruption,
  // not as a decompression failure.
  const auto check_size = [&](std::size_t produced) -> Result<std::size_t> {
    if (produced == entry.size) return produced;
    return std::unexpected(DatError::corruption(
        fmt::format("Decompressed size mismatch for 0x{:08X}: expected {}, got {}", entry.file_id, entry.size, produced)));
  };
  out.resize(static_cast<std::size_t>(initial));

  // A lone frame that declares an output it can hold is decoded in one call
  // straight into the output (zstd checks the declared length as it goes);
  // streaming would pass every byte through the context's own buffers.
  if (declares_all && declared <= capacity) {
    const std::size_t produced = ZSTD_decompressDCtx(dctx.get(), out.data(), out.size(), stored.data(), stored.size());
    if (ZSTD_isError(produced)) return failed();
    return check_size(produced);
  }

  ZSTD_inBuffer in{stored.data(), stored.size(), 0};
  std::size_t produced = 0;
  for (;;) {
    // The output grows only once the decoder has filled it, so its size follows real output rather
    // than claims.
    if (produced == out.size()) {
      // One byte past `capacity` is room enough to tell that the output is
      // longer than the entry may be.
      if (produced > capacity) return failed();
      // Example: 4496 bytes produced, capacity 1000000 gives min(1000001, 2 × 4496 + 4096) =
      // 13088. Growth never passes capacity + 1.
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(capacity + 1, 2 * std::uint64_t{produced} + 4096)));
    }
    // out.data() is fetched again on each pass because a resize may move the storage.
    ZSTD_outBuffer dst{out.data(), out.size(), produced};
    const std::size_t consumed_before = in.pos;
    // A return of 0 means a frame just ended; when input remains, the next call starts the
    // following frame with the same context.
    const std::size_t remaining = ZSTD_decompressStream(dctx.get(), &dst, &in);
    if (ZSTD_isError(remaining)) return failed();
    const bool progressed = dst.pos != produced || in.pos != consumed_before;
    produced = dst.pos;
    if (remaining == 0 && in.pos == in.size) break;  // the last frame is complete
    if (!progressed) return failed();                // the input ends inside a frame
  }
  // The last resize can allow capacity + 1 bytes, so the final length is checked once more.
  if (produced > capacity) return failed();
  return check_size(produced);
}

// The vector is trimmed to the length produced, which check_size has made equal to entry.size.
Result<std::vector<std::uint8_t>> decompress_entry(std::span<const std::uint8_t> stored, const QvaEntry& entry) {
  std::vector<std::uint8_t> out;
  QV_TRY(const std::size_t produced, decompress_into(stored, entry, out));
  out.resize(produced);
  return out;
}

/// A ReadBuffer as decompress_into's output: its first `size` bytes.
class BufferOutput {
 public:
  // Gives decompress_into the same data, size and resize interface as a vector. size_ is the
  // logical length; the ReadBuffer's own capacity may be larger.
  explicit BufferOutput(ReadBuffer& buffer) : buffer_(buffer) {}
  std::uint8_t* data() { return buffer_.data(); }
  std::size_t size() const { return size_; }
  void resize(std::size_t size) {
    // The second argument is the byte count in use, the bytes decompress_into has filled so far.
    buffer_.reserve(size, size_);
    size_ = size;
  }

 private:
  ReadBuffer& buffer_;
  std::size_t size_ = 0;
};

}  // namespace

// Bounds-checks the stored range against the file length, then copies or decompresses it, from
// memory_ when set and by one positional read otherwise.
Result<std::vector<std::uint8_t>> QvaReader::read_entry_data(const QvaEntry& entry) const {
  // Tested before the sum so that offset + comp_size cannot wrap.
  if (entry.offset > UINT64_MAX - entry.comp_size) {
    return std::unexpected(DatError::corruption(fmt::format("Entry offset overflow for 0x{:08X}: offset {} + comp_size {}",
                                                            entry.file_id, entry.offset, entry.comp_size)));
  }
  if (entry.offset + entry.comp_size > file_len_) {
    return std::unexpected(
        DatError::corruption(fmt::format("Entry range out of bounds for 0x{:08X}: offset {} + comp_size {} > file_len {}",
                                         entry.file_id, entry.offset, entry.comp_size, file_len_)));
  }

  if (!memory_.empty()) {
    const auto stored = memory_.subspan(static_cast<std::size_t>(entry.offset), entry.comp_size);
    // An uncompressed entry's stored bytes are returned as they lie.
    if (!entry.is_compressed()) return std::vector<std::uint8_t>(stored.begin(), stored.end());
    return decompress_entry(stored, entry);
  }
  std::vector<std::uint8_t> stored(entry.comp_size);
  if (auto read = file_->read_exact_at_compat(stored, entry.offset); !read) {
    return std::unexpected(DatError(read.error()));
  }
  if (!entry.is_compressed()) return stored;
  return decompress_entry(stored, entry);
}

// A lookup failure (bad namespace, missing id, read error) is returned without reading data.
Result<std::vector<std::uint8_t>> QvaReader::get_file_in_namespace(std::string_view ns, std::uint32_t file_id) const {
  auto entry = find_entry_in_namespace(ns, file_id);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return read_entry_data(*entry);
}

Result<std::vector<QvaEntry>> QvaReader::entries() const { return entries(0, header_.entry_count); }

// The check is written as count > entry_count - first so that first + count cannot overflow.
Result<std::vector<QvaEntry>> QvaReader::entries(std::uint32_t first, std::uint32_t count) const {
  if (first > header_.entry_count || count > header_.entry_count - first) {
    return std::unexpected(DatError::corruption(fmt::format(
        "index slots {} + {} pass the last of {} entries", first, count, header_.entry_count)));
  }
  // The slots lie inside the source: the index was validated to.
  std::vector<QvaEntry> out;
  out.reserve(count);
  // Reads at most 1024 slots (61440 bytes) at a time; `piece` is reused between reads.
  constexpr std::uint32_t SLOTS_PER_READ = 1024;
  std::vector<std::uint8_t> piece;
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t slots = std::min(SLOTS_PER_READ, count - done);
    // first + done is at most entry_count, so it fits in 32 bits.
    const std::uint64_t at = header_.index_offset + std::uint64_t{first + done} * QvaEntry::SIZE;
    std::span<const std::uint8_t> bytes;
    if (!memory_.empty()) {
      bytes = memory_.subspan(static_cast<std::size_t>(at), std::size_t{slots} * QvaEntry::SIZE);
    } else {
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

// Every lookup failure, including a read error, gives nullopt, so a missing entry cannot be told
// from a failed read.
std::optional<ResourceMetadata> QvaReader::get_metadata_by_key(const ResourceKey& key) const {
  auto entry = find_entry_in_namespace(key.ns, key.file_id);
  if (!entry) return std::nullopt;
  return ResourceMetadata{entry->file_id, entry->size, entry->is_pruned()};
}

// True for a namespace listed in the metadata even when its span holds no entries.
bool QvaReader::has_namespace(std::string_view ns) const {
  auto label = ResourceNamespace::create(ns);
  return label && find_span(*label) != nullptr;
}

// ---- Many entries at once ----------------------------------------------------------

Result<std::vector<std::uint8_t>> QvaReader::read_stored(std::uint64_t offset, std::size_t size) const {
  // The order of the tests keeps file_len_ - offset from underflowing.
  if (offset > file_len_ || size > file_len_ - offset) {
    return std::unexpected(DatError::corruption(
        fmt::format("stored range out of bounds: offset {} + size {} > file_len {}", offset, size, file_len_)));
  }
  if (!memory_.empty()) {
    const auto stored = memory_.subspan(static_cast<std::size_t>(offset), size);
    return std::vector<std::uint8_t>(stored.begin(), stored.end());
  }
  std::vector<std::uint8_t> stored(size);
  if (auto read = file_->read_exact_at_compat(stored, offset); !read) return std::unexpected(DatError(read.error()));
  return stored;
}

namespace {

// Rejects stored bytes whose length differs from the entry's comp_size before they are decoded.
Result<void> check_stored_size(const QvaEntry& entry, std::span<const std::uint8_t> stored) {
  if (stored.size() == entry.comp_size) return {};
  return std::unexpected(DatError::corruption(fmt::format("Stored size mismatch for 0x{:08X}: comp_size {}, given {}",
                                                          entry.file_id, entry.comp_size, stored.size())));
}

}  // namespace

// Decodes bytes fetched earlier by read_stored; it touches no reader state, so fetching and
// decoding can run as separate steps.
Result<std::vector<std::uint8_t>> QvaReader::decode_stored(const QvaEntry& entry,
                                                           std::span<const std::uint8_t> stored) {
  QV_CHECK(check_stored_size(entry, stored));
  if (!entry.is_compressed()) return std::vector<std::uint8_t>(stored.begin(), stored.end());
  return decompress_entry(stored, entry);
}

// The span returned views memory_ or the caller's buffer; it stays valid only until that buffer is
// reserved again.
Result<std::span<const std::uint8_t>> QvaReader::read_stored(std::uint64_t offset, std::size_t size,
                                                             ReadBuffer& buffer) const {
  if (offset > file_len_ || size > file_len_ - offset) {
    return std::unexpected(DatError::corruption(
        fmt::format("stored range out of bounds: offset {} + size {} > file_len {}", offset, size, file_len_)));
  }
  if (!memory_.empty()) return memory_.subspan(static_cast<std::size_t>(offset), size);
  buffer.reserve(size, 0);
  const std::span<std::uint8_t> into(buffer.data(), size);
  if (auto read = file_->read_exact_at_compat(into, offset); !read) return std::unexpected(DatError(read.error()));
  return into;
}

// An uncompressed entry returns the input span itself; a compressed one returns a view of the
// first produced bytes of `buffer`.
Result<std::span<const std::uint8_t>> QvaReader::decode_stored(const QvaEntry& entry,
                                                               std::span<const std::uint8_t> stored,
                                                               ReadBuffer& buffer) {
  QV_CHECK(check_stored_size(entry, stored));
  if (!entry.is_compressed()) return stored;
  BufferOutput out(buffer);
  QV_TRY(const std::size_t produced, decompress_into(stored, entry, out));
  return std::span<const std::uint8_t>(buffer.data(), produced);
}

}  // namespace quorvane
