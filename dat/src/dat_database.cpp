#include "quorvane/dat/dat_database.hpp"

#include <cstdlib>
#include <cstring>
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

ReadResult<DatFileEntry> DatFileEntry::read(BinReader& r) {
  return read_fixed(r, [&]() -> ReadResult<DatFileEntry> {
    DatFileEntry e;
    QV_FIELD(e.bit_flags, r.read_u32(), "bit_flags", "DatFileEntry");
    QV_FIELD(e.id, r.read_u32(), "id", "DatFileEntry");
    QV_FIELD(e.offset, r.read_u32(), "offset", "DatFileEntry");
    QV_FIELD(e.size, r.read_u32(), "size", "DatFileEntry");
    QV_FIELD(e.timestamp, r.read_u32(), "timestamp", "DatFileEntry");
    QV_FIELD(e.version, r.read_u32(), "version", "DatFileEntry");
    return e;
  });
}

void DatFileEntry::write(BinWriter& w) const {
  for (std::uint32_t v : {bit_flags, id, offset, size, timestamp, version}) w.write_u32(v);
}

// ---- Opening -------------------------------------------------------------------------

Result<DatDatabase> DatDatabase::open(const std::filesystem::path& path) {
  auto source = MmapSource::open(path);
  if (!source) return std::unexpected(std::move(source.error()));
  return index(std::move(*source), std::nullopt);
}

Result<DatDatabase> DatDatabase::open(const std::filesystem::path& path, std::string_view namespace_label) {
  auto ns = ResourceNamespace::create(namespace_label);
  if (!ns) return std::unexpected(std::move(ns.error()));
  auto source = MmapSource::open(path);
  if (!source) return std::unexpected(std::move(source.error()));
  return index(std::move(*source), std::string(namespace_label));
}

Result<DatDatabase> DatDatabase::from_bytes(std::vector<std::uint8_t> bytes) {
  return index(std::make_unique<BytesSource>(std::move(bytes)), std::nullopt);
}

Result<DatDatabase> DatDatabase::index(std::unique_ptr<FileExtPolyfill> source, std::optional<std::string> label) {
  DatDatabase db;
  db.bytes_ = source->contiguous();
  db.source_ = std::move(source);

  BinReader r(db.bytes_, DatHeader::OFFSET);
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

// ---- Directory -------------------------------------------------------------------------

namespace {

// One depth-first pass over the directory. Entries are gathered in the
// order they are met and put into the map afterwards, so the map is sized
// once for its final count.
class DirectoryWalk {
 public:
  using NodeReader = std::function<Result<std::vector<std::uint8_t>>(std::uint32_t)>;
  explicit DirectoryWalk(NodeReader read) : read_(std::move(read)) {}

  Result<void> visit(std::uint32_t offset, std::size_t depth) {
    if (offset == 0) return {};
    if (depth >= DatDatabase::MAX_DIRECTORY_DEPTH) {
      return std::unexpected(DatError::corruption(fmt::format(
          "directory node {:08X} lies deeper than {} levels", offset, DatDatabase::MAX_DIRECTORY_DEPTH)));
    }
    if (!visited_.insert(offset).second) {
      return std::unexpected(DatError::corruption(fmt::format("directory node {:08X} is reached twice", offset)));
    }
    auto node = read_(offset);
    if (!node) return std::unexpected(std::move(node.error()));

    BinReader r(*node);
    std::array<std::uint32_t, DatDirectoryNode::BRANCHES> branches{};
    for (auto& branch : branches) branch = *r.read_u32();  // the node holds all 1716 bytes
    const std::uint32_t entry_count = *r.read_u32();
    for (std::uint32_t k = 0; k < entry_count; ++k) {
      auto entry = DatFileEntry::read(r);
      if (!entry) return std::unexpected(DatError(std::move(entry.error())));
      entries_.push_back(*entry);
    }
    if (branches[0] == 0) return {};
    const std::size_t last = std::min<std::size_t>(entry_count, DatDirectoryNode::BRANCHES - 1);
    for (std::size_t b = 0; b <= last; ++b) {
      auto child = visit(branches[b], depth + 1);
      if (!child) return child;
    }
    return {};
  }

  std::vector<DatFileEntry> take_entries() && { return std::move(entries_); }

 private:
  NodeReader read_;
  std::unordered_set<std::uint32_t> visited_;
  std::vector<DatFileEntry> entries_;
};

}  // namespace

Result<void> DatDatabase::read_node(std::uint32_t offset) {
  DirectoryWalk walk([this](std::uint32_t node) { return read_stream(node, DatDirectoryNode::SIZE); });
  auto walked = walk.visit(offset, 0);
  if (!walked) return walked;
  const auto entries = std::move(walk).take_entries();
  files.reserve(files.size() + entries.size());
  for (const auto& entry : entries) files.insert_or_assign(entry.id, entry);
  return {};
}

// ---- Streams ---------------------------------------------------------------------------

Result<void> DatDatabase::read_exact_at(std::span<std::uint8_t> destination, std::uint64_t offset) const {
  if (offset > bytes_.size() || bytes_.size() - offset < destination.size()) {
    return std::unexpected(IoError::unexpected_eof());
  }
  if (!destination.empty()) std::memcpy(destination.data(), bytes_.data() + offset, destination.size());
  return {};
}

Result<std::vector<std::uint8_t>> DatDatabase::read_file_data(std::uint32_t offset, std::uint32_t size) const {
  if (size > bytes_.size()) {
    return std::unexpected(DatError::corruption(
        fmt::format("stream at {:08X} claims {} bytes, more than the whole database ({} bytes)", offset, size,
                    bytes_.size())));
  }
  return read_stream(offset, size);
}

Result<std::vector<std::uint8_t>> DatDatabase::read_stream(std::uint32_t offset, std::uint32_t size) const {
  if (size == 0) return std::vector<std::uint8_t>{};
  std::vector<std::uint8_t> out(size);
  const std::uint32_t per_block = header.block_size - 4;
  std::uint32_t position = 0;
  std::uint32_t remaining = size;
  std::uint64_t block = offset;
  // A chain that only moves forward cannot revisit a block, so blocks are
  // remembered only from the first link that does not move forward on.
  std::unordered_set<std::uint64_t> seen;
  bool backward = false;
  const auto link_at = [this](std::uint64_t at) {
    std::uint32_t link = 0;
    std::memcpy(&link, bytes_.data() + at, 4);  // a link already read once
    return link;
  };

  for (;;) {
    std::uint32_t next = 0;
    QV_CHECK(read_exact_at(std::span(reinterpret_cast<std::uint8_t*>(&next), 4), block));
    if (next == 0) {
      // The last block: everything left follows its link word contiguously.
      QV_CHECK(read_exact_at(std::span(out.data() + position, remaining), block + 4));
      return out;
    }
    const std::uint32_t take = std::min(remaining, per_block);
    QV_CHECK(read_exact_at(std::span(out.data() + position, take), block + 4));
    position += take;
    remaining -= take;
    if (remaining == 0) return out;

    if (std::uint64_t{next} + 4 > bytes_.size()) {
      return std::unexpected(DatError::corruption(fmt::format(
          "block {:08X} links to {:08X}, outside the database ({} bytes)", block, next, bytes_.size())));
    }
    if (!backward && next <= block) {
      backward = true;
      for (std::uint64_t b = offset; b != block; b = link_at(b)) seen.insert(b);
    }
    if (backward && (!seen.insert(block).second || seen.contains(next))) {
      return std::unexpected(
          DatError::corruption(fmt::format("block chain of stream {:08X} loops back to {:08X}", offset, next)));
    }
    block = next;
  }
}

// ---- Files -----------------------------------------------------------------------------

Result<std::vector<std::uint8_t>> DatDatabase::get_file(std::uint32_t id) const {
  const auto it = files.find(id);
  if (it == files.end()) return std::unexpected(DatError::not_found(id));
  auto data = read_file_data(it->second.offset, it->second.size);
  if (!data || !it->second.is_compressed()) return data;
  return decompress_lrs(*data);
}

Result<std::vector<std::uint8_t>> DatDatabase::get_file_by_key(const ResourceKey& key) const {
  if (namespace_.empty() || key.ns != namespace_) return std::unexpected(DatError::not_found(key.file_id));
  return get_file(key.file_id);
}

std::optional<ResourceMetadata> DatDatabase::get_metadata_by_key(const ResourceKey& key) const {
  if (namespace_.empty() || key.ns != namespace_) return std::nullopt;
  const auto it = files.find(key.file_id);
  if (it == files.end()) return std::nullopt;
  const DatFileEntry& entry = it->second;
  ResourceMetadata meta{key.file_id, entry.size, false};
  if (entry.is_compressed() && entry.size >= 4) {
    if (auto declared = read_stream(entry.offset, 4)) std::memcpy(&meta.size, declared->data(), 4);
  }
  return meta;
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
