#pragma once
// The .qva archive: resources from any number of namespaces packed into one
// file, each entry optionally zstd-compressed and optionally marked pruned.
//
// Layout, all integers little-endian:
//   header (24 bytes) | entry data | namespace metadata | index (60 bytes an entry)
// The metadata ends exactly where the index begins; the index is sorted by
// namespace bytes, then by file id, and the metadata's spans tile it.
//
// QvaReader validates the container once when it opens and then reads index
// entries and data on demand with positional reads, so one reader may serve
// several threads. QvaStreamWriter streams entry data to disk as it comes;
// QvaWriter collects entries in memory and writes them in index order.

#include <array>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quorvane/dat/record_io.hpp"
#include "quorvane/dat/error.hpp"
#include "quorvane/dat/positional_read.hpp"
#include "quorvane/dat/resource.hpp"

namespace quorvane {

/// The 24-byte archive header at offset 0.
struct QvaHeader {
  /// The header's stored size in bytes.
  static constexpr std::size_t SIZE = 24;
  /// "QVA" followed by one zero byte.
  static constexpr std::array<std::uint8_t, 4> MAGIC = {'Q', 'V', 'A', 0};
  /// The one version this library reads and writes.
  static constexpr std::uint32_t VERSION = 2;

  std::array<std::uint8_t, 4> magic = MAGIC;  ///< MAGIC in a valid archive
  std::uint32_t version = VERSION;            ///< VERSION in a valid archive
  std::uint32_t entry_count = 0;    ///< number of index entries
  std::uint64_t index_offset = 0;   ///< file offset of the index
  std::uint32_t metadata_size = 0;  ///< bytes of namespace metadata just before the index

  /// Reads the 24 bytes at the reader's position (nothing is checked).
  static ReadResult<QvaHeader> read(BinReader& r);
  /// Writes the 24 bytes.
  void write(BinWriter& w) const;
  /// Equal when every field is.
  bool operator==(const QvaHeader&) const = default;
};

/// One 60-byte index entry: where an entry's stored bytes lie and what they are.
struct QvaEntry {
  /// The entry's stored size in bytes.
  static constexpr std::size_t SIZE = 60;
  static constexpr std::uint8_t FLAG_COMPRESSED = 1 << 0;  ///< stored as one zstd frame
  static constexpr std::uint8_t FLAG_PRUNED = 1 << 2;      ///< a reduced copy of the resource

  /// Zero-padded namespace label. Lookups go by the namespace spans, not by
  /// this field.
  std::array<std::uint8_t, ResourceNamespace::SIZE> ns{};
  std::uint32_t file_id = 0;     ///< the id within the namespace
  std::uint32_t type_id = 0;     ///< the writer's caller's type code; not interpreted
  std::uint64_t offset = 0;      ///< file offset of the stored bytes
  std::uint32_t size = 0;        ///< length after decompression
  std::uint32_t comp_size = 0;   ///< length of the stored bytes
  std::uint8_t flags = 0;        ///< FLAG_COMPRESSED and FLAG_PRUNED; other bits 0
  std::uint8_t storage_id = 0;   ///< 0
  std::array<std::uint8_t, 2> reserved{};  ///< zeros

  /// Stored as one zstd frame.
  bool is_compressed() const { return (flags & FLAG_COMPRESSED) != 0; }
  /// A reduced copy of the resource.
  bool is_pruned() const { return (flags & FLAG_PRUNED) != 0; }
  /// The namespace label: the `ns` bytes up to the first zero (not validated).
  std::string_view namespace_str() const;

  /// Decodes exactly SIZE bytes.
  static QvaEntry decode(std::span<const std::uint8_t, SIZE> bytes);
  /// Reads the 60 bytes at the reader's position (nothing is checked).
  static ReadResult<QvaEntry> read(BinReader& r);
  /// Writes the 60 bytes.
  void write(BinWriter& w) const;
  /// Equal when every field is.
  bool operator==(const QvaEntry&) const = default;
};

/// The in-memory form of one namespace metadata record: the namespace's
/// entries are index slots start_index .. start_index + entry_count - 1.
struct QvaNamespaceSpan {
  ResourceNamespace ns;           ///< the namespace
  std::uint32_t start_index = 0;  ///< its first index slot
  std::uint32_t entry_count = 0;  ///< how many slots follow
  /// Equal when every field is.
  bool operator==(const QvaNamespaceSpan&) const = default;
};

/// A validating archive reader over a file, a memory map or owned bytes.
/// Immutable once opened; every read is positional, so it is safe to use
/// from several threads at once. Also a ResourceSource for the layered
/// resolver: metadata carries the entry's `size` and its pruned bit.
class QvaReader final : public ResourceSource {
 public:
  /// Opens an archive file read with pread. A file that cannot be opened
  /// (missing, a directory) is PathError; a bad header is InvalidMagic or
  /// UnsupportedVersion; a damaged structure is Corruption.
  static Result<QvaReader> open(const std::filesystem::path& path);
  /// Opens an archive file through a read-only memory map (the fastest
  /// lookups); errors as for open.
  static Result<QvaReader> open_mmap(const std::filesystem::path& path);
  /// Reads an archive held in memory; errors as for open.
  static Result<QvaReader> from_bytes(std::vector<std::uint8_t> bytes);
  /// Reads an archive from any positional byte source.
  static Result<QvaReader> open_source(std::shared_ptr<const FileExtPolyfill> source);

  /// The entry for `file_id` in namespace `ns`: InvalidNamespace for a bad
  /// label, NotFound(file_id) when the namespace or the id is absent.
  Result<QvaEntry> find_entry_in_namespace(std::string_view ns, std::uint32_t file_id) const;
  /// The entry in index slot `index` (not checked against entry_count).
  Result<QvaEntry> read_entry_at(std::uint32_t index) const;
  /// The entry's bytes, decompressed when it is stored compressed.
  /// Range faults and size mismatches are Corruption, a bad zstd frame (or
  /// one that yields more than `size` bytes) is DecompressionFailed. The
  /// output buffer never exceeds `size` + 1 bytes and, unless the frame
  /// declares its length, grows only with the bytes actually decoded.
  Result<std::vector<std::uint8_t>> read_entry_data(const QvaEntry& entry) const;
  /// find_entry_in_namespace followed by read_entry_data.
  Result<std::vector<std::uint8_t>> get_file_in_namespace(std::string_view ns, std::uint32_t file_id) const;
  /// Every entry in index order, or the first error met.
  Result<std::vector<QvaEntry>> entries() const;
  /// The entries in index slots `first` .. `first + count - 1`, read in a
  /// few large pieces; Corruption when the range passes the last slot.
  Result<std::vector<QvaEntry>> entries(std::uint32_t first, std::uint32_t count) const;

  /// The source's length, taken once when opening.
  std::uint64_t file_len() const { return file_len_; }

  // Reading many entries at once: the stored bytes of neighbouring entries
  // fetched in one read, then each entry decoded from its part of them.
  // An entry decoded so gives what read_entry_data gives.

  /// The `size` bytes at `offset`, as stored. Corruption when the range
  /// passes the end of the source.
  Result<std::vector<std::uint8_t>> read_stored(std::uint64_t offset, std::size_t size) const;
  /// The entry's bytes from `stored`, its comp_size stored bytes (Corruption
  /// for another length); decompressed and checked as read_entry_data does.
  static Result<std::vector<std::uint8_t>> decode_stored(const QvaEntry& entry, std::span<const std::uint8_t> stored);
  /// read_stored without allocating per call: the bytes go into `buffer`,
  /// whose room is reused from one call to the next (a span stays valid
  /// until the buffer's next use). Over a source in memory it gives a view
  /// of it.
  Result<std::span<const std::uint8_t>> read_stored(std::uint64_t offset, std::size_t size, ReadBuffer& buffer) const;
  /// decode_stored without allocating per call, into `buffer` as above; a
  /// stored-only entry's `stored` is given back itself.
  static Result<std::span<const std::uint8_t>> decode_stored(const QvaEntry& entry,
                                                             std::span<const std::uint8_t> stored, ReadBuffer& buffer);

  Result<std::vector<std::uint8_t>> get_file_by_key(const ResourceKey& key) const override;
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const override;
  /// True when the archive has a span for the namespace.
  bool has_namespace(std::string_view ns) const override;
  /// The spans' namespaces, in their (sorted) order.
  std::vector<std::string> namespaces() const override;
  /// Every entry in namespace and id order, read from the index a piece at
  /// a time; the first error met reading the index, before any call.
  Result<void> for_each_entry(const EntryVisitor& visit) const override;
  Result<std::uint64_t> entry_count() const override { return header_.entry_count; }

  /// The header read when opening.
  const QvaHeader& header() const { return header_; }
  /// The namespace table, sorted by namespace bytes.
  const std::vector<QvaNamespaceSpan>& namespace_spans() const { return namespace_spans_; }

 private:
  QvaReader(QvaHeader header, std::shared_ptr<const FileExtPolyfill> file, std::uint64_t file_len)
      : header_(header), file_(std::move(file)), file_len_(file_len) {}

  static Result<QvaReader> from_source(QvaHeader header, std::shared_ptr<const FileExtPolyfill> file,
                                       std::uint64_t file_len);
  Result<std::vector<QvaNamespaceSpan>> read_namespace_spans(std::uint64_t metadata_offset,
                                                             std::uint32_t metadata_size,
                                                             std::uint32_t entry_count) const;
  const QvaNamespaceSpan* find_span(const ResourceNamespace& ns) const;
  QvaHeader header_;
  std::vector<QvaNamespaceSpan> namespace_spans_;

  std::shared_ptr<const FileExtPolyfill> file_;
  std::uint64_t file_len_ = 0;
  /// The whole source when it lies in memory; empty otherwise.
  std::span<const std::uint8_t> memory_;
};

/// Receives the library's one warning ("Compression failed for ...").
using WarningHandler = std::function<void(std::string_view)>;

/// The writers' compression rule: one zstd frame at the writers' level,
/// stored only when it is at least a byte shorter than the resource. The
/// writers use one; a caller compressing entries on threads of its own uses
/// one per thread and hands the frames to write_compressed_entry, which
/// yields the same archive. The frame buffer is reused and only grows.
class QvaEntryCompressor {
 public:
  /// A compressor with its own zstd context.
  QvaEntryCompressor();
  /// Moves the context over.
  QvaEntryCompressor(QvaEntryCompressor&&) noexcept;
  /// Moves the context over, freeing this one's.
  QvaEntryCompressor& operator=(QvaEntryCompressor&&) noexcept;
  ~QvaEntryCompressor();

  /// What to store for `data`: the frame (valid until the next call), or an
  /// empty span when the data is stored as it is (empty data, or a frame
  /// no shorter). When zstd fails, the compressor's message: the data is
  /// then stored as it is, and the writer warns (see compression_warning).
  std::expected<std::span<const std::uint8_t>, std::string> compress(std::span<const std::uint8_t> data);

  /// The warning for an entry whose compression failed.
  static std::string compression_warning(std::string_view ns, std::uint32_t file_id, std::string_view reason);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

/// Writes an archive entry by entry: each entry's bytes go to disk at once
/// (or in pieces of a megabyte, see set_buffered), only a compact record of each entry (32 bytes) stays in memory, and
/// finish() appends the namespace metadata and the sorted index, then
/// rewrites the header. Destroyed without finish(), it leaves a file
/// readers reject.
class QvaStreamWriter {
 public:
  /// Creates (or truncates) `path` and writes a placeholder header.
  /// Failure is Io.
  static Result<QvaStreamWriter> create(const std::filesystem::path& path);

  /// Takes over `other`'s file and records.
  QvaStreamWriter(QvaStreamWriter&& other) noexcept;
  /// Takes over `other`'s file and records; this writer's own file is left unfinished.
  QvaStreamWriter& operator=(QvaStreamWriter&& other) noexcept;
  ~QvaStreamWriter();

  /// Whether entries are zstd-compressed (when that saves a byte); on by default.
  void set_compress(bool compress);
  /// Where the compression warning goes; stderr when none is set.
  void set_warning_handler(WarningHandler handler);
  /// Gathers entries' bytes and writes them in pieces of a megabyte rather
  /// than with a system call per entry; off by default. A failed write then
  /// surfaces on a later call, not on the entry it held, and every call
  /// after it fails with the same error: the archive is to be abandoned.
  void set_buffered(bool buffered);

  /// Appends one entry. InvalidNamespace for a bad label; WrongKind when
  /// `type_id` contradicts the kind the id names (check_stored_kind); DuplicateNamespacedId
  /// when (ns, file_id) was written before (the pair is recorded before any
  /// byte is written, so a failed call cannot be retried with it); Other for
  /// data longer than 4 GiB - 1 bytes (sizes are stored as u32); Io when the
  /// write fails.
  Result<void> write_entry(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id,
                           std::vector<std::uint8_t> data, bool pruned);
  /// Appends one entry compressed by the caller: `frame` is one zstd frame
  /// of a resource `size` bytes long, stored as it is and flagged
  /// compressed whatever set_compress says. Errors as write_entry.
  Result<void> write_compressed_entry(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id,
                                      std::span<const std::uint8_t> frame, std::uint32_t size, bool pruned);
  /// Writes the namespace metadata, the sorted index and the final header,
  /// then closes the file. The first failure is returned as Io.
  Result<void> finish() &&;

 private:
  /// The file, the entries' records and the settings (archive_writer.cpp).
  struct State;
  explicit QvaStreamWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// Collects whole entries in memory, keyed by namespace and id, and writes
/// them in index order (so entry data offsets rise with the index).
class QvaWriter {
 public:
  QvaWriter() = default;

  /// Adds an entry (not pruned). InvalidNamespace for a bad label, WrongKind
  /// when `type_id` contradicts the kind the id names (check_stored_kind),
  /// DuplicateNamespacedId when the pair is already held (the writer is then
  /// unchanged), Other for data longer than 4 GiB - 1 bytes.
  Result<void> add(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id,
                   std::vector<std::uint8_t> data);
  /// As add, with the entry marked pruned (a reduced copy).
  Result<void> add_pruned(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id,
                          std::vector<std::uint8_t> data);

  /// Whether entries are zstd-compressed (when that saves a byte); on by default.
  void set_compress(bool compress);
  /// Where the compression warning goes; stderr when none is set.
  void set_warning_handler(WarningHandler handler) { warn_ = std::move(handler); }
  /// Number of entries added so far.
  std::size_t size() const { return entries_.size(); }

  /// Writes the archive to `path` through a QvaStreamWriter; the first
  /// error is returned and leaves the file incomplete.
  Result<void> write(const std::filesystem::path& path) &&;

 private:
  struct Pending {
    std::uint32_t type_id = 0;
    std::vector<std::uint8_t> data;
    bool pruned = false;
  };
  Result<void> insert(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id,
                      std::vector<std::uint8_t> data, bool pruned);

  /// Ordered as the index is: namespace bytes, then file id.
  std::map<std::pair<ResourceNamespace, std::uint32_t>, Pending> entries_;
  bool compress_ = true;
  WarningHandler warn_;
};

}  // namespace quorvane
