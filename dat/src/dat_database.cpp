#include "quorvane/dat/dat_database.hpp"

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/dev_paths.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <memory_resource>
#include <type_traits>
#include <unordered_set>
#include <fmt/format.h>

#include "quorvane/dat/lrs.hpp"

namespace quorvane {

// ---- Header and entries ----------------------------------------------------------

ReadResult<DatHeader> DatHeader::read(BinReader& r) {
  return read_fixed(r, [&]() -> ReadResult<DatHeader> {
    DatHeader h;
    QV_FIELD(h.magic, r.read_u32(), "magic", "DatHeader");
    QV_FIELD(h.block_size, r.read_u32(), "block_size", "DatHeader");
    QV_FIELD(h.file_size, r.read_u32(), "file_size", "DatHeader");
    QV_FIELD(h.dataset, r.read_u32(), "dataset", "DatHeader");
    QV_FIELD(h.subset, r.read_u32(), "subset", "DatHeader");
    QV_FIELD(h.free_head, r.read_u32(), "free_head", "DatHeader");
    QV_FIELD(h.free_tail, r.read_u32(), "free_tail", "DatHeader");
    QV_FIELD(h.free_count, r.read_u32(), "free_count", "DatHeader");
    QV_FIELD(h.root_offset, r.read_u32(), "root_offset", "DatHeader");
    QV_FIELD(h.new_lru, r.read_u32(), "new_lru", "DatHeader");
    QV_FIELD(h.old_lru, r.read_u32(), "old_lru", "DatHeader");
    QV_FIELD(h.use_lru, r.read_u32(), "use_lru", "DatHeader");
    QV_FIELD(h.master_map_id, r.read_u32(), "master_map_id", "DatHeader");
    QV_FIELD(h.engine_version, r.read_u32(), "engine_version", "DatHeader");
    QV_FIELD(h.game_version, r.read_u32(), "game_version", "DatHeader");
    QV_FIELD(const auto version, r.read_bytes(h.version_string.size()), "version_string", "DatHeader");
    std::memcpy(h.version_string.data(), version.data(), version.size());
    QV_FIELD(h.version_minor, r.read_u32(), "version_minor", "DatHeader");
    return h;
  });
}

void DatHeader::write(BinWriter& w) const {
  for (std::uint32_t v : {magic, block_size, file_size, dataset, subset, free_head, free_tail, free_count,
                          root_offset, new_lru, old_lru, use_lru, master_map_id, engine_version, game_version}) {
    w.write_u32(v);
  }
  w.write_bytes(version_string);
  w.write_u32(version_minor);
}

std::optional<std::string_view> DatHeader::retail_namespace() const {
  switch (dataset) {
    case DATASET_PORTAL: return EOR_PORTAL_NAMESPACE;
    case DATASET_CELL: return EOR_CELL_NAMESPACE;
    default: return std::nullopt;
  }
}

// ---- Opening -------------------------------------------------------------------------

// Files are read with pread rather than through a memory map: a file that
// shrinks while it is open then gives end-of-file errors on the entries it
// lost instead of a SIGBUS on the next touch of a vanished page.
Result<DatDatabase> DatDatabase::open(const std::filesystem::path& path) {
  auto source = FileSource::open(path);
  if (!source) return std::unexpected(std::move(source.error()));
  return index(std::move(*source), std::nullopt);
}

Result<DatDatabase> DatDatabase::open(const std::filesystem::path& path, std::string_view namespace_label) {
  auto ns = ResourceNamespace::create(namespace_label);
  if (!ns) return std::unexpected(std::move(ns.error()));
  auto source = FileSource::open(path);
  if (!source) return std::unexpected(std::move(source.error()));
  return index(std::move(*source), std::string(namespace_label));
}

Result<DatDatabase> DatDatabase::from_bytes(std::vector<std::uint8_t> bytes) {
  return index(std::make_unique<BytesSource>(std::move(bytes)), std::nullopt);
}

Result<DatDatabase> DatDatabase::index(std::unique_ptr<FileExtPolyfill> source, std::optional<std::string> label) {
  DatDatabase db;
  auto length = source->length();
  if (!length) return std::unexpected(DatError(std::move(length.error())));
  db.length_ = *length;
  db.bytes_ = source->contiguous();
  db.source_ = std::move(source);

  // The header is read as far as the file goes, so a file that ends inside
  // it fails naming the field (at the field's file position).
  const std::uint64_t header_end = std::min<std::uint64_t>(db.length_, DatHeader::OFFSET + DatHeader::SIZE);
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::max<std::uint64_t>(header_end, DatHeader::OFFSET)));
  if (header_end > DatHeader::OFFSET) {
    QV_CHECK(db.read_exact_at(std::span(head).subspan(DatHeader::OFFSET), DatHeader::OFFSET));
  }
  BinReader r(head, DatHeader::OFFSET);
  auto header = DatHeader::read(r);
  if (!header) return std::unexpected(DatError(std::move(header.error())));
  db.header = *header;
  if (db.header.block_size <= 4) {
    return std::unexpected(DatError::corruption(
        fmt::format("block size {} leaves no room for data after the 4-byte link", db.header.block_size)));
  }
  if (label) {
    db.namespace_ = std::move(*label);
  } else if (auto ns = db.header.retail_namespace()) {
    db.namespace_ = *ns;
  }

  auto walked = db.read_node(db.header.root_offset);
  if (!walked) return std::unexpected(std::move(walked.error()));
  return db;
}

static_assert(sizeof(DatFileEntry) == DatFileEntry::SIZE && std::is_trivially_copyable_v<DatFileEntry>,
              "directory entries are copied straight from the node bytes");

// ---- Directory -------------------------------------------------------------------------

namespace {

// One depth-first pass over the directory, appending its entries in one of
// two orders:
//  - key order: child 0, entry 0, child 1, entry 1, ..., the last child;
//    a sound B-tree lists its ids in ascending order this way;
//  - walk order: a node's entries, then its children in branch order; the
//    order that decides which of two entries sharing an id is kept.
// Nodes are read in the same order either way (a node before its children,
// children in branch order), so a broken directory fails the same way. A
// node is read into a buffer kept for its depth: the walk holds one node
// per level at a time.
class DirectoryWalk {
 public:
  enum class Order { Key, Walk };
  using NodeReader = std::function<Result<void>(std::uint32_t, std::span<std::uint8_t>)>;
  DirectoryWalk(NodeReader read, Order order) : read_(std::move(read)), order_(order) {}

  Result<void> visit(std::uint32_t offset, std::size_t depth) {
    if (offset == 0) return {};
    if (depth >= DatDatabase::MAX_DIRECTORY_DEPTH) {
      return std::unexpected(DatError::corruption(fmt::format(
          "directory node {:08X} lies deeper than {} levels", offset, DatDatabase::MAX_DIRECTORY_DEPTH)));
    }
    if (!visited_.insert(offset).second) {
      return std::unexpected(DatError::corruption(fmt::format("directory node {:08X} is reached twice", offset)));
    }
    if (levels_.size() == depth) levels_.push_back(std::make_unique<Node>());
    Node& node = *levels_[depth];
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(&node), sizeof node);
    QV_CHECK(read_(offset, bytes));

    if (node.entry_count > DatDirectoryNode::MAX_ENTRIES) {
      // More entries than slots: the first one past the last slot lies past
      // the node's end, and reading it gives the error.
      BinReader r(bytes, bytes.size());
      return std::unexpected(DatError(std::move(DatFileEntry::read(r).error())));
    }
    const bool leaf = node.branches[0] == 0;
    if (leaf || order_ == Order::Walk) append(node.entries.data(), node.entry_count);
    if (leaf) return {};
    // A node of n entries has n + 1 children.
    for (std::size_t b = 0; b <= node.entry_count; ++b) {
      QV_CHECK(visit(node.branches[b], depth + 1));
      if (order_ == Order::Key && b < node.entry_count) append(&node.entries[b], 1);
    }
    return {};
  }

  std::vector<DatFileEntry> take_entries() && { return std::move(entries_); }
  /// Room for `count` entries at once: growing the list by doubling would
  /// touch twice the memory of a large directory and copy it along the way.
  void reserve(std::size_t count) { entries_.reserve(count); }

 private:
  // A node as it lies in its stream: read straight into this, its fields
  // are the file's little-endian words.
  struct Node {
    std::array<std::uint32_t, DatDirectoryNode::BRANCHES> branches;
    std::uint32_t entry_count;
    std::array<DatFileEntry, DatDirectoryNode::MAX_ENTRIES> entries;
  };
  static_assert(sizeof(Node) == DatDirectoryNode::SIZE && std::is_trivially_copyable_v<Node>);

  void append(const DatFileEntry* first, std::size_t count) { entries_.insert(entries_.end(), first, first + count); }

  NodeReader read_;
  Order order_;
  std::vector<std::unique_ptr<Node>> levels_;
  // Offsets of the nodes read so far, their set's nodes carved from larger
  // blocks rather than allocated one by one.
  std::pmr::monotonic_buffer_resource visited_memory_;
  std::pmr::unordered_set<std::uint32_t> visited_{&visited_memory_};
  std::vector<DatFileEntry> entries_;
};

}  // namespace

Result<void> DatDatabase::read_node(std::uint32_t offset) {
  const auto read = [this](std::uint32_t node, std::span<std::uint8_t> out) { return read_stream_into(node, out); };
  DirectoryWalk in_key_order(read, DirectoryWalk::Order::Key);
  // Each entry's stream takes a block at least, so the file's blocks bound
  // the count; room that is never written is never touched either.
  constexpr std::uint64_t MAX_RESERVED = 1u << 22;
  in_key_order.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(length_ / header.block_size, MAX_RESERVED)));
  QV_CHECK(in_key_order.visit(offset, 0));
  auto entries = std::move(in_key_order).take_entries();
  if (auto directory = DatDirectory::from_key_order(entries)) {
    files = std::move(*directory);
    return {};
  }
  // Out of order or listing an id twice: a damaged directory, read again in
  // walk order to tell which of two entries sharing an id is kept.
  DirectoryWalk in_walk_order(read, DirectoryWalk::Order::Walk);
  QV_CHECK(in_walk_order.visit(offset, 0));
  files = DatDirectory::from_walk_order(std::move(in_walk_order).take_entries());
  return {};
}

// ---- Streams ---------------------------------------------------------------------------

Result<void> DatDatabase::read_exact_at(std::span<std::uint8_t> destination, std::uint64_t offset) const {
  if (offset > length_ || length_ - offset < destination.size()) {
    return std::unexpected(IoError::unexpected_eof());
  }
  if (destination.empty()) return {};
  if (!bytes_.empty()) {
    std::memcpy(destination.data(), bytes_.data() + offset, destination.size());
    return {};
  }
  // A file that shrank since it was opened ends early here.
  auto read = source_->read_exact_at_compat(destination, offset);
  if (!read) return std::unexpected(DatError(std::move(read.error())));
  return {};
}

Result<std::vector<std::uint8_t>> DatDatabase::read_file_data(std::uint32_t offset, std::uint32_t size) const {
  if (size > length_) {
    return std::unexpected(DatError::corruption(
        fmt::format("stream at {:08X} claims {} bytes, more than the whole database ({} bytes)", offset, size,
                    length_)));
  }
  return read_stream(offset, size);
}

namespace {

// Most bytes one speculative read of a stream fetches.
constexpr std::uint64_t MAX_WINDOW = std::uint64_t{1} << 20;

// File bytes a stream's remaining `remaining` bytes span from a block's
// start when its blocks follow one another: each block's link word and
// data, the last block only as far as the data goes.
std::uint64_t straight_span(std::uint32_t remaining, std::uint32_t block_size) {
  const std::uint64_t per_block = block_size - 4;
  const std::uint64_t blocks = (remaining + per_block - 1) / per_block;
  return (blocks - 1) * block_size + 4 + (remaining - (blocks - 1) * per_block);
}

}  // namespace

Result<std::vector<std::uint8_t>> DatDatabase::read_stream(std::uint32_t offset, std::uint32_t size) const {
  std::vector<std::uint8_t> out(size);
  QV_CHECK(read_stream_into(offset, out));
  return out;
}

Result<void> DatDatabase::read_stream_into(std::uint32_t offset, std::span<std::uint8_t> out) const {
  if (out.empty()) return {};
  const auto size = static_cast<std::uint32_t>(out.size());
  const std::uint32_t per_block = header.block_size - 4;
  std::uint32_t position = 0;
  std::uint32_t remaining = size;
  std::uint64_t block = offset;

  // A file is read through a window: the bytes the rest of the stream spans
  // if its blocks follow one another are fetched in one positional read,
  // and link words and data are taken from there while the chain runs
  // straight on. After a jump the window shrinks to one block, and grows
  // again while the chain keeps running past its end. Bytes the window
  // cannot hold are read exactly, so the results and errors are those of
  // reading every link word and every block's data on its own.
  // Left uninitialised: every byte of it is read before it is used.
  std::unique_ptr<std::uint8_t[]> window_buffer;
  std::size_t window_capacity = 0;
  std::span<std::uint8_t> window;
  std::uint64_t window_start = 0;
  std::uint64_t burst = MAX_WINDOW;
  const auto fetch = [&](std::span<std::uint8_t> destination, std::uint64_t at) -> Result<void> {
    if (!bytes_.empty()) return read_exact_at(destination, at);
    if (at < window_start || at - window_start + destination.size() > window.size()) {
      if (!window.empty()) {
        burst = at == window_start + window.size() ? std::min(burst * 2, MAX_WINDOW) : header.block_size;
      }
      const std::uint64_t available = at < length_ ? length_ - at : 0;
      const std::uint64_t fill =
          std::min({std::max<std::uint64_t>(straight_span(remaining, header.block_size), destination.size()), burst,
                    available});
      if (fill < destination.size()) return read_exact_at(destination, at);
      if (fill > window_capacity) {
        window_capacity = static_cast<std::size_t>(fill);
        window_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(window_capacity);
      }
      window = std::span(window_buffer.get(), static_cast<std::size_t>(fill));
      window_start = at;
      QV_CHECK(read_exact_at(window, at));
    }
    std::memcpy(destination.data(), window.data() + (at - window_start), destination.size());
    return {};
  };
  const auto link_at = [&](std::uint64_t at) -> Result<std::uint32_t> {
    std::uint32_t link = 0;
    QV_CHECK(fetch(std::span(reinterpret_cast<std::uint8_t*>(&link), 4), at));
    return link;
  };

  // A chain that only moves forward cannot revisit a block, so blocks are
  // remembered only from the first link that does not move forward on.
  std::unordered_set<std::uint64_t> seen;
  bool backward = false;

  for (;;) {
    QV_TRY(const std::uint32_t next, link_at(block));
    if (next == 0) {
      // The last block: everything left follows its link word contiguously.
      return fetch(std::span(out.data() + position, remaining), block + 4);
    }
    const std::uint32_t take = std::min(remaining, per_block);
    QV_CHECK(fetch(std::span(out.data() + position, take), block + 4));
    position += take;
    remaining -= take;
    if (remaining == 0) return {};

    if (std::uint64_t{next} + 4 > length_) {
      return std::unexpected(DatError::corruption(fmt::format(
          "block {:08X} links to {:08X}, outside the database ({} bytes)", block, next, length_)));
    }
    if (!backward && next <= block) {
      backward = true;
      for (std::uint64_t b = offset; b != block;) {
        seen.insert(b);
        QV_TRY(b, link_at(b));
      }
    }
    if (backward && (!seen.insert(block).second || seen.contains(next))) {
      return std::unexpected(
          DatError::corruption(fmt::format("block chain of stream {:08X} loops back to {:08X}", offset, next)));
    }
    block = next;
  }
}

// ---- Many files at once ----------------------------------------------------------------

namespace {

// The widest gap between neighbouring streams that one read still covers.
constexpr std::uint64_t MAX_STREAM_GAP = 4096;
// The largest read one stream is taken from in place.
constexpr std::uint64_t MAX_LONE_WINDOW = std::uint64_t{16} << 20;

}  // namespace

Result<std::span<const std::span<const std::uint8_t>>> DatDatabase::StreamViews::stream(std::size_t i) const {
  const auto& range = ranges_[i];
  if (!range) return std::unexpected(range.error());
  return std::span(pieces_).subspan(range->first, range->second - range->first);
}

void DatDatabase::view_files_data(std::span<const DatFileEntry> entries, StreamViews& views) const {
  views.ranges_.assign(entries.size(), std::pair<std::size_t, std::size_t>{});
  views.pieces_.clear();
  views.alone_.clear();
  // The bytes a stream spans when its blocks follow one another: the range
  // a read must cover for the stream to be taken from it.
  const auto straight_end = [&](const DatFileEntry& entry) {
    return std::uint64_t{entry.offset} + straight_span(entry.size, header.block_size);
  };
  // A stream read_file_data reads, into bytes of its own (a vector's bytes
  // stay where they are when the list of them grows).
  const auto read_alone = [&](std::size_t i) {
    auto data = read_file_data(entries[i].offset, entries[i].size);
    if (!data) {
      views.ranges_[i] = std::unexpected(std::move(data.error()));
      return;
    }
    const auto first = views.pieces_.size();
    if (!data->empty()) {
      views.alone_.push_back(std::move(*data));
      views.pieces_.emplace_back(views.alone_.back());
    }
    views.ranges_[i] = std::pair{first, views.pieces_.size()};
  };
  // Takes the stream of entries[i] from `window` (the file's bytes from
  // `start`) while its chain runs forward inside the window; false, with
  // the pieces as they were, when it leaves the window or turns back, which
  // read_file_data then follows with all its checks.
  const std::uint32_t per_block = header.block_size - 4;
  const auto take_from = [&](std::size_t i, std::span<const std::uint8_t> window, std::uint64_t start) {
    const std::uint64_t end = start + window.size();
    const std::size_t before = views.pieces_.size();
    const auto give_up = [&] {
      views.pieces_.resize(before);
      return false;
    };
    std::uint64_t block = entries[i].offset;
    std::uint32_t remaining = entries[i].size;
    for (;;) {
      if (block < start || block + 4 > end) return give_up();
      std::uint32_t next = 0;
      std::memcpy(&next, window.data() + (block - start), 4);
      const std::uint32_t take = next == 0 ? remaining : std::min(remaining, per_block);
      if (block + 4 + take > end) return give_up();
      views.pieces_.push_back(window.subspan(static_cast<std::size_t>(block + 4 - start), take));
      remaining -= take;
      if (remaining == 0) break;
      if (std::uint64_t{next} + 4 > length_ || next <= block) return give_up();
      block = next;
    }
    views.ranges_[i] = std::pair{before, views.pieces_.size()};
    return true;
  };

  // Positions in file order, so that neighbours share a read.
  std::vector<std::uint32_t> order;
  order.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].size == 0 || entries[i].size > length_) {
      read_alone(i);  // nothing to read, or the error read_file_data gives
    } else {
      order.push_back(static_cast<std::uint32_t>(i));
    }
  }
  std::ranges::stable_sort(order, {}, [&](std::uint32_t i) { return entries[i].offset; });
  if (!bytes_.empty()) {
    for (const auto i : order) {
      if (!take_from(i, bytes_, 0)) read_alone(i);
    }
    return;
  }
  // A read runs from the first stream over its neighbours while the gaps
  // stay small and the whole stays within a window. The reads are planned
  // first and made into one room, so that no piece moves once taken.
  struct Read {
    std::size_t first, last;  ///< positions in `order`
    std::uint64_t start, end;  ///< file bytes; end <= start when there is nothing to read
    std::size_t at;            ///< where the bytes go in the room
  };
  std::vector<Read> reads;
  std::size_t room = 0;
  for (std::size_t first = 0; first < order.size();) {
    const std::uint64_t start = entries[order[first]].offset;
    std::uint64_t end = straight_end(entries[order[first]]);
    std::size_t last = first + 1;
    for (; last < order.size(); ++last) {
      const auto& entry = entries[order[last]];
      const std::uint64_t entry_end = straight_end(entry);
      if (entry.offset > end + MAX_STREAM_GAP || entry_end - start > MAX_WINDOW) break;
      end = std::max(end, entry_end);
    }
    end = std::min(end, length_);
    // A stream larger than a window has one of its own, up to a bound
    // (a larger one is read on its own as read_file_data reads it).
    if (end <= start || end - start > (last == first + 1 ? MAX_LONE_WINDOW : MAX_WINDOW)) end = start;
    reads.push_back({first, last, start, end, room});
    room += static_cast<std::size_t>(end - start);
    first = last;
  }
  views.windows_.reserve(room, 0);
  for (const auto& read : reads) {
    std::span<std::uint8_t> window(views.windows_.data() + read.at, static_cast<std::size_t>(read.end - read.start));
    if (!window.empty() && !read_exact_at(window, read.start)) window = {};
    for (std::size_t k = read.first; k < read.last; ++k) {
      if (window.empty() || !take_from(order[k], window, read.start)) read_alone(order[k]);
    }
  }
}

// ---- Files -----------------------------------------------------------------------------

Result<std::vector<std::uint8_t>> DatDatabase::get_file(std::uint32_t id) const {
  const DatFileEntry* entry = files.find(id);
  if (entry == nullptr) return std::unexpected(DatError::not_found(id));
  auto data = read_file_data(entry->offset, entry->size);
  if (!data || !entry->is_compressed()) return data;
  return decompress_lrs(*data);
}

Result<std::vector<std::uint8_t>> DatDatabase::get_file_by_key(const ResourceKey& key) const {
  if (namespace_.empty() || key.ns != namespace_) return std::unexpected(DatError::not_found(key.file_id));
  return get_file(key.file_id);
}

Result<void> DatDatabase::read_file_into(const ResourceKey& key, std::span<std::uint8_t> out) const {
  if (namespace_.empty() || key.ns != namespace_) return std::unexpected(DatError::not_found(key.file_id));
  const DatFileEntry* found = files.find(key.file_id);
  if (found == nullptr) return std::unexpected(DatError::not_found(key.file_id));
  // A stored stream goes straight into `out`; an LRS stream is undone into
  // bytes of its own first, and any length error is the shared one.
  const DatFileEntry& entry = *found;
  if (entry.is_compressed() || entry.size != out.size() || entry.size > length_) {
    return ResourceSource::read_file_into(key, out);
  }
  return read_stream_into(entry.offset, out);
}

std::optional<ResourceMetadata> DatDatabase::get_metadata_by_key(const ResourceKey& key) const {
  if (namespace_.empty() || key.ns != namespace_) return std::nullopt;
  const DatFileEntry* found = files.find(key.file_id);
  if (found == nullptr) return std::nullopt;
  const DatFileEntry& entry = *found;
  ResourceMetadata meta{key.file_id, entry.size, false};
  if (entry.is_compressed() && entry.size >= 4) {
    if (auto declared = read_stream(entry.offset, 4)) std::memcpy(&meta.size, declared->data(), 4);
  }
  return meta;
}

namespace {

// Declared sizes lying closer together than this are read as one piece:
// copying the bytes between them costs less than another system call.
constexpr std::uint32_t SIZE_READ_GAP = 16 << 10;

}  // namespace

std::vector<std::uint32_t> DatDatabase::resource_sizes(std::span<const DatFileEntry> entries) const {
  std::vector<std::uint32_t> sizes(entries.size());
  // (stream offset, position in `entries`) of every size to read.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> wanted;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    sizes[i] = entries[i].size;
    if (entries[i].is_compressed() && entries[i].size >= 4) {
      wanted.emplace_back(entries[i].offset, static_cast<std::uint32_t>(i));
    }
  }
  const auto read_one = [&](std::uint32_t offset, std::uint32_t i) {
    if (auto declared = read_stream(offset, 4)) std::memcpy(&sizes[i], declared->data(), 4);
  };
  // Blocks of fewer than 4 data bytes split the size across blocks.
  if (header.block_size < 8) {
    for (const auto& [offset, i] : wanted) read_one(offset, i);
    return sizes;
  }

  // The declared size is the stream's first 4 data bytes, right after the
  // first block's link word. Pieces are cut in offset order.
  std::ranges::sort(wanted);
  std::unique_ptr<std::uint8_t[]> piece;
  std::size_t piece_capacity = 0;
  for (std::size_t first = 0; first < wanted.size();) {
    std::size_t last = first;
    while (last + 1 < wanted.size() && wanted[last + 1].first - wanted[last].first <= SIZE_READ_GAP &&
           wanted[last + 1].first - wanted[first].first + 8 <= MAX_WINDOW) {
      ++last;
    }
    const std::uint64_t start = std::uint64_t{wanted[first].first} + 4;
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{wanted[last].first} + 8, length_);
    if (start < end) {
      const auto length = static_cast<std::size_t>(end - start);
      if (length > piece_capacity) {
        piece = std::make_unique_for_overwrite<std::uint8_t[]>(length);
        piece_capacity = length;
      }
      if (read_exact_at(std::span(piece.get(), length), start)) {
        for (std::size_t k = first; k <= last; ++k) {
          const std::uint64_t at = std::uint64_t{wanted[k].first} + 4;
          if (at + 4 <= end) std::memcpy(&sizes[wanted[k].second], piece.get() + (at - start), 4);
        }
      } else {
        // The file shrank since it was opened: each size on its own.
        for (std::size_t k = first; k <= last; ++k) read_one(wanted[k].first, wanted[k].second);
      }
    }
    first = last + 1;
  }
  return sizes;
}

bool DatDatabase::has_namespace(std::string_view ns) const {
  return !namespace_.empty() && ns == namespace_ && !files.empty();
}

// ---- Locating the portal database -----------------------------------------------------

std::optional<std::filesystem::path> get_portal_dat_path() {
  std::error_code ec;
  if (const char* env = std::getenv("QUORVANE_PORTAL_DAT"); env != nullptr) {
    std::filesystem::path path(env);
    if (std::filesystem::exists(path, ec)) return path;
  }
  std::filesystem::path fallback = std::filesystem::path(QUORVANE_DEV_ROOT) / "dats" / "portal.dat";
  if (std::filesystem::exists(fallback, ec)) return fallback;
  return std::nullopt;
}

}  // namespace quorvane
