#pragma once
// The retail DAT database reader.
//
// A DAT file holds an 80-byte header at offset 0x140, then fixed-size blocks
// chained into streams (each block starts with the u32 file offset of the
// stream's next block, 0 in the last one, followed by block_size - 4 data
// bytes), and a B-tree directory mapping a 32-bit file id to the stream that
// holds the file. A DatDatabase loads the whole directory once when opened
// and then serves file bytes by id, undoing LRS compression where flagged.
// It never writes to the file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/dat/record_io.hpp"
#include "quorvane/dat/dat_directory.hpp"
#include "quorvane/dat/error.hpp"
#include "quorvane/dat/positional_read.hpp"
#include "quorvane/dat/resource.hpp"

namespace quorvane {

/// The 80-byte header at file offset 0x140, fields in file order. Only
/// `block_size` and `root_offset` are used by the reader; the others are
/// kept as read and never validated.
struct DatHeader {
  /// File offset of the header.
  static constexpr std::uint64_t OFFSET = 0x140;
  /// Bytes the header occupies.
  static constexpr std::size_t SIZE = 80;
  /// `dataset` values of the two retail database kinds.
  static constexpr std::uint32_t DATASET_PORTAL = 1;  ///< a portal database
  static constexpr std::uint32_t DATASET_CELL = 2;    ///< a cell database

  // The fields the reader does not use are kept as read, for callers that
  // show or copy the header.
  std::uint32_t magic = 0;           ///< the format's magic number (not checked)
  std::uint32_t block_size = 0;      ///< size of every block in bytes
  std::uint32_t file_size = 0;       ///< the file's length as its writer recorded it (not checked)
  std::uint32_t dataset = 0;         ///< the kind of database (see retail_namespace)
  std::uint32_t subset = 0;          ///< kept as read
  std::uint32_t free_head = 0;       ///< first block of the free list (kept as read)
  std::uint32_t free_tail = 0;       ///< last block of the free list (kept as read)
  std::uint32_t free_count = 0;      ///< blocks in the free list (kept as read)
  std::uint32_t root_offset = 0;     ///< file offset of the root directory node (0: empty)
  std::uint32_t new_lru = 0;         ///< kept as read
  std::uint32_t old_lru = 0;         ///< kept as read
  std::uint32_t use_lru = 0;         ///< kept as read
  std::uint32_t master_map_id = 0;   ///< kept as read
  std::uint32_t engine_version = 0;  ///< kept as read
  std::uint32_t game_version = 0;    ///< kept as read
  std::array<std::uint8_t, 16> version_string{};  ///< 16 raw bytes, kept as read
  std::uint32_t version_minor = 0;   ///< kept as read

  /// Reads the 80 bytes as a fixed record: a failure names the field
  /// ("While parsing field 'block_size' in DatHeader") and leaves the reader
  /// at the header's first byte.
  static ReadResult<DatHeader> read(BinReader& r);
  /// Writes the 80 bytes, fields in file order.
  void write(BinWriter& w) const;

  /// The retail namespace the database serves, told by `dataset`: 1 is a
  /// portal database (EOR_PORTAL_NAMESPACE), 2 a cell database
  /// (EOR_CELL_NAMESPACE); any other value answers nothing.
  std::optional<std::string_view> retail_namespace() const;

  /// Equal when every field is.
  bool operator==(const DatHeader&) const = default;
};

/// A directory node: 62 branch offsets (0 = none; a node whose first branch
/// is 0 is a leaf), a u32 entry count (at most 61), 61 entry slots.
struct DatDirectoryNode {
  static constexpr std::size_t BRANCHES = 62;     ///< branch slots of a node
  static constexpr std::size_t MAX_ENTRIES = 61;  ///< entry slots of a node
  /// Bytes of stream data a node occupies.
  static constexpr std::uint32_t SIZE = 1716;
};

/// An open retail database. Immutable once opened; every read afterwards is
/// a positional read (pread for a file, a copy for bytes held in memory), so
/// one instance may serve several threads at once. Files are not memory
/// mapped: a file truncated while open gives errors on the entries it lost
/// and the right bytes for the others, never a SIGBUS.
///
/// As a ResourceSource it answers to the namespace its header names (see
/// DatHeader::retail_namespace), or to the label given to `open`; it holds
/// no pruned entries.
class DatDatabase final : public ResourceSource {
 public:
  /// Deepest directory accepted; a real B-tree of 61-entry nodes needs far
  /// fewer levels for any 32-bit id space.
  static constexpr std::size_t MAX_DIRECTORY_DEPTH = 32;

  /// Opens and indexes the database at `path`.
  /// Errors: PathError when the file cannot be opened; BinRead when it ends
  /// inside the header or a node holds more than 61 entries; Io when a
  /// stream read runs past the end of the file; Corruption for a block size
  /// of 4 or less, a directory that reaches a node twice (a cycle or a shared
  /// node) or nests deeper than MAX_DIRECTORY_DEPTH, and a block chain that
  /// loops or links outside the file.
  static Result<DatDatabase> open(const std::filesystem::path& path);
  /// Like open(path), answering to `namespace_label` instead of the header's
  /// namespace; an invalid label fails with InvalidNamespace.
  static Result<DatDatabase> open(const std::filesystem::path& path, std::string_view namespace_label);
  /// Opens a database held in memory (same rules as open).
  static Result<DatDatabase> from_bytes(std::vector<std::uint8_t> bytes);

  /// Takes over the open file and the directory.
  DatDatabase(DatDatabase&&) noexcept = default;
  /// Takes over the open file and the directory.
  DatDatabase& operator=(DatDatabase&&) noexcept = default;
  DatDatabase(const DatDatabase&) = delete;
  DatDatabase& operator=(const DatDatabase&) = delete;
  ~DatDatabase() override = default;

  /// The header as read.
  DatHeader header;
  /// The directory: a map from id to entry, in id order. Iterate it to
  /// enumerate the database, find(id) to look one entry up.
  DatDirectory files;

  /// The file's bytes, LRS-decompressed when its entry is flagged (their
  /// length is then the size the LRS block declares, not the entry's size).
  /// NotFound(id) for an unknown id; otherwise the errors of read_file_data.
  Result<std::vector<std::uint8_t>> get_file(std::uint32_t id) const;

  /// Exactly `size` bytes of the stream starting at `offset`. Size 0 reads
  /// nothing. Each block gives block_size - 4 bytes; when a block's link
  /// word is 0 before `size` bytes are taken, the rest is read contiguously
  /// after that link word.
  /// Errors: Corruption when `size` exceeds the file's length (checked before
  /// anything is allocated), when the chain visits a block twice, or when a
  /// link points outside the file; Io "failed to fill whole buffer" when a
  /// read runs past the end of the file.
  Result<std::vector<std::uint8_t>> read_file_data(std::uint32_t offset, std::uint32_t size) const;

  /// The stored streams of many entries seen where they lie, without
  /// copying them out: each stream is a run of pieces of the file's bytes
  /// (one piece per block it spans) in the memory the views keep. Kept
  /// from one batch to the next, the views read into the same memory.
  class StreamViews {
   public:
    /// The pieces of the stream of the batch's `i`th entry, in stream order
    /// (their lengths add up to the entry's size), or read_file_data's error.
    Result<std::span<const std::span<const std::uint8_t>>> stream(std::size_t i) const;

   private:
    friend class DatDatabase;
    std::vector<Result<std::pair<std::size_t, std::size_t>>> ranges_;  ///< [first, last) of pieces_
    std::vector<std::span<const std::uint8_t>> pieces_;
    ReadBuffer windows_;                            ///< neighbouring streams, read together
    std::vector<std::vector<std::uint8_t>> alone_;  ///< streams read on their own
  };
  /// The streams of `entries` (entries of this database's directory) into
  /// `views`, replacing what they held, and each stream gives the bytes and
  /// errors read_file_data gives. Streams lying near one another in the
  /// file are fetched together with one read of up to a megabyte, so a run
  /// over a whole directory takes a read per megabyte rather than one per
  /// file (a larger stream, up to 16 MiB, with one read of its own); a
  /// stream whose chain does not run straight on within such a read is read
  /// on its own. The views stay valid until the next call.
  void view_files_data(std::span<const DatFileEntry> entries, StreamViews& views) const;

  /// The namespace this database answers to, empty when none.
  std::string_view namespace_label() const { return namespace_; }
  /// The database file's length in bytes, taken when it was opened.
  std::uint64_t file_length() const { return length_; }

  // ResourceSource: keys of the database's own namespace only.
  Result<std::vector<std::uint8_t>> get_file_by_key(const ResourceKey& key) const override;
  /// `size` is the length get_file returns: the entry's size, or for a
  /// compressed entry the size its LRS block declares (read from the file;
  /// a damaged token stream may yield fewer bytes, and when the declared
  /// size cannot be read the entry's size is reported and get_file_by_key
  /// reports the read error).
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const override;
  Result<void> read_file_into(const ResourceKey& key, std::span<std::uint8_t> out) const override;
  /// The size get_metadata_by_key reports for each of `entries` (entries of
  /// this database's directory), in the order given. Compressed entries
  /// need the size their LRS block declares; those lying near one another
  /// in the file are read in one go, so sizing a whole directory takes a
  /// small fraction of the reads that asking entry by entry would.
  std::vector<std::uint32_t> resource_sizes(std::span<const DatFileEntry> entries) const;
  bool has_namespace(std::string_view ns) const override;
  /// The namespace it answers to, if any.
  std::vector<std::string> namespaces() const override;
  /// Every directory entry in id order, with its resource size as
  /// get_metadata_by_key gives it; the directory is already in memory, so
  /// this never fails.
  Result<void> for_each_entry(const EntryVisitor& visit) const override;
  Result<std::uint64_t> entry_count() const override;

 private:
  DatDatabase() = default;
  static Result<DatDatabase> index(std::unique_ptr<FileExtPolyfill> source, std::optional<std::string> label);

  /// Reads the directory tree rooted at `offset` into `files`. Where an id
  /// is listed twice, the entry kept is the last one a depth-first walk
  /// meets (a node's entries before its children's, children in branch
  /// order).
  Result<void> read_node(std::uint32_t offset);
  /// Reads `size` stream bytes without the file-length check of
  /// read_file_data (used for fixed-size directory nodes).
  Result<std::vector<std::uint8_t>> read_stream(std::uint32_t offset, std::uint32_t size) const;
  /// read_stream into `out`: its length is the size read.
  Result<void> read_stream_into(std::uint32_t offset, std::span<std::uint8_t> out) const;
  /// Fills `destination` from `offset` of the file, or fails with end of file.
  Result<void> read_exact_at(std::span<std::uint8_t> destination, std::uint64_t offset) const;

  std::unique_ptr<FileExtPolyfill> source_;
  std::span<const std::uint8_t> bytes_;  ///< the contents when held in memory, else empty
  std::uint64_t length_ = 0;             ///< the source's length when opened
  std::string namespace_;
};

}  // namespace quorvane
