/*
 * Writes synthetic block-chained databases for tests: in memory through DatWriter::build, or
 * straight to disk through DatFileWriter. It also makes deliberately broken databases. Both
 * writers sort entries by id, shape them into a balanced directory tree with build_tree, and
 * serialise each node with build_dat_node. Every stream, whether a node or a file body, is split
 * into blocks whose first four bytes link to the stream's next block. DatWriter plans every block
 * first through BlockPlan, which can shuffle their physical order; DatFileWriter appends bodies as
 * they are added and writes the tree and header in finish(). The dat_with_* functions start from
 * small built images and overwrite single fields at offsets taken from the layout that build()
 * reports.
 */
#include "quorvane/testing/dat_writer.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <numeric>
#include <random>
#include <stdexcept>

#include "quorvane/testing/lrs_encoder.hpp"
#include "quorvane/dat/binary.hpp"

namespace quorvane::testing {

namespace {

constexpr std::uint32_t MAGIC = 0x00005442;
// The header area: everything up to the end of the 80-byte header.
constexpr std::uint64_t HEADER_END = DatHeader::OFFSET + DatHeader::SIZE;

// Copies the value over four bytes at `offset` in host byte order; the field must lie inside the
// buffer.
void store_u32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, 4);
}

// The Neither flavour writes a dataset of 0.
std::uint32_t dataset_of(DatFlavour flavour) {
  switch (flavour) {
    case DatFlavour::Portal: return DatHeader::DATASET_PORTAL;
    case DatFlavour::Cell: return DatHeader::DATASET_CELL;
    case DatFlavour::Neither: return 0;
  }
  return 0;
}

// Serialises the header and copies it to its fixed place; the buffer must already span the header
// area.
void put_header(std::vector<std::uint8_t>& bytes, const DatHeader& header) {
  BinWriter w;
  header.write(w);
  std::memcpy(bytes.data() + DatHeader::OFFSET, w.bytes().data(), w.bytes().size());
}

// The first block: the header area rounded up to whole blocks.
std::uint64_t data_start(std::uint32_t block_size) { return (HEADER_END + block_size - 1) / block_size * block_size; }

// file_size is narrowed to 32 bits; BlockPlan::place and write_stream throw before a file can pass
// that limit.
DatHeader header_of(std::uint32_t block_size, DatFlavour flavour, std::uint64_t file_size, std::uint32_t root_offset) {
  DatHeader header;
  header.magic = MAGIC;
  header.block_size = block_size;
  header.file_size = static_cast<std::uint32_t>(file_size);
  header.dataset = dataset_of(flavour);
  header.root_offset = root_offset;
  return header;
}

// Entries that fit a tree of `depth` levels of full nodes.
std::uint64_t tree_capacity(std::size_t depth) {
  // With M entries and B branches per node, depth 1 holds M and depth 2 holds M + B·M, since each
  // level adds one full node above B full subtrees.
  std::uint64_t capacity = DatDirectoryNode::MAX_ENTRIES;
  for (std::size_t d = 1; d < depth; ++d) capacity = DatDirectoryNode::MAX_ENTRIES + DatDirectoryNode::BRANCHES * capacity;
  return capacity;
}

struct TreeNode {
  std::vector<std::size_t> entries;   // indices into the sorted entries
  std::vector<std::size_t> children;  // indices into the node list
};

// Builds the subtree over sorted entries [lo, hi) in depth-first order and
// returns its root's index.
std::size_t build_tree(std::vector<TreeNode>& nodes, std::size_t lo, std::size_t hi) {
  const std::size_t n = hi - lo;
  const std::size_t index = nodes.size();
  nodes.emplace_back();
  // Picks the smallest depth whose full tree holds the n entries; at depth 1 the node is a leaf
  // and takes them all.
  std::size_t depth = 1;
  while (tree_capacity(depth) < n) ++depth;
  if (depth == 1) {
    for (std::size_t k = lo; k < hi; ++k) nodes[index].entries.push_back(k);
    return index;
  }
  const std::uint64_t child_capacity = tree_capacity(depth - 1);
  // Each child, with the separator after it, takes at most child_capacity + 1 slots, so children =
  // ceil((n + 1) / (child_capacity + 1)). The children − 1 separators stay in this node.
  const std::size_t children = static_cast<std::size_t>((n + 1 + child_capacity) / (child_capacity + 1));
  const std::size_t in_children = n - (children - 1);
  std::size_t pos = lo;
  for (std::size_t c = 0; c < children; ++c) {
    // Child entries are split as evenly as possible, with the first children taking one extra. For
    // example, child_capacity 10 and n 25 give 3 children of 8, 8 and 7, with separators at lo + 8
    // and lo + 17.
    const std::size_t count = in_children / children + (c < in_children % children ? 1 : 0);
    const std::size_t child = build_tree(nodes, pos, pos + count);
    nodes[index].children.push_back(child);
    pos += count;
    // Placing a separator between two children keeps the in-order walk sorted, as in a B-tree.
    if (c + 1 < children) nodes[index].entries.push_back(pos++);
  }
  return index;
}

// Places streams block by block, in consecutive or shuffled block order.
class BlockPlan {
 public:
  // per_block_ is the payload a block holds after its 4-byte link word.
  BlockPlan(std::uint32_t block_size, std::uint64_t data_start)
      : block_size_(block_size), per_block_(block_size - 4), data_start_(data_start) {}

  // Registers a stream of `length` bytes; returns its number.
  std::size_t add(std::size_t length) {
    // Streams get consecutive logical block numbers in the order they are added, and an empty
    // stream takes none. For example, block size 64 leaves 60 payload bytes, so 150 bytes take 3
    // blocks.
    first_block_.push_back(total_blocks_);
    lengths_.push_back(length);
    total_blocks_ += length == 0 ? 0 : (length + per_block_ - 1) / per_block_;
    return lengths_.size() - 1;
  }

  // Maps each logical block to a physical slot, shuffled when a seed is given; it must run before
  // offset_of or write, which read that mapping.
  void place(std::optional<std::uint32_t> scatter_seed) {
    order_.resize(total_blocks_);
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    if (scatter_seed) {
      std::mt19937 rng(*scatter_seed);
      std::shuffle(order_.begin(), order_.end(), rng);
    }
    const std::uint64_t end = data_start_ + std::uint64_t{total_blocks_} * block_size_;
    if (end > 0xFFFFFFFFu) throw std::length_error("synthetic database outgrows 32-bit offsets");
  }

  std::uint64_t file_size() const { return data_start_ + std::uint64_t{total_blocks_} * block_size_; }

  // An empty stream has offset 0; any other stream's offset is the physical offset of its first
  // block.
  std::uint32_t offset_of(std::size_t stream) const {
    return lengths_[stream] == 0 ? 0 : block_offset(first_block_[stream]);
  }

  void write(std::vector<std::uint8_t>& bytes, std::size_t stream, std::span<const std::uint8_t> data) const {
    const std::size_t blocks = data.empty() ? 0 : (data.size() + per_block_ - 1) / per_block_;
    for (std::size_t k = 0; k < blocks; ++k) {
      const std::uint32_t at = block_offset(first_block_[stream] + k);
      // Each link holds the physical offset of the stream's next block, or 0 on the last. The
      // payload follows the link; the last block's tail keeps the zeros build() filled in.
      store_u32(bytes, at, k + 1 < blocks ? block_offset(first_block_[stream] + k + 1) : 0);
      const std::size_t from = k * per_block_;
      const std::size_t take = std::min<std::size_t>(per_block_, data.size() - from);
      std::memcpy(bytes.data() + at + 4, data.data() + from, take);
    }
  }

 private:
  std::uint32_t block_offset(std::size_t block) const {
    return static_cast<std::uint32_t>(data_start_ + std::uint64_t{order_[block]} * block_size_);
  }

  std::uint32_t block_size_;
  std::size_t per_block_;
  std::uint64_t data_start_;
  std::size_t total_blocks_ = 0;
  std::vector<std::size_t> first_block_;
  std::vector<std::size_t> lengths_;
  std::vector<std::size_t> order_;
};

}  // namespace

DatWriter& DatWriter::add(DatWriterEntry entry) {
  entries_.push_back(std::move(entry));
  return *this;
}

DatWriter& DatWriter::add(std::uint32_t id, std::vector<std::uint8_t> data, bool compress) {
  return add(DatWriterEntry{id, std::move(data), compress, 0, 0});
}

DatImage DatWriter::build() const {
  // A block needs room for its 4-byte link plus at least one payload byte.
  if (block_size_ <= 4) throw std::invalid_argument("block size must exceed 4");

  std::vector<std::size_t> sorted(entries_.size());
  std::iota(sorted.begin(), sorted.end(), std::size_t{0});
  // Entries with duplicate ids stay in the order they were added. Both are stored and placed in
  // the tree, and layout.entries keeps the later one.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](std::size_t a, std::size_t b) { return entries_[a].id < entries_[b].id; });

  // The stored bytes of compressed entries; others are stored as given.
  std::vector<std::vector<std::uint8_t>> encoded(entries_.size());
  const auto stored = [&](std::size_t e) -> std::span<const std::uint8_t> {
    return entries_[e].compress ? std::span<const std::uint8_t>(encoded[e]) : std::span<const std::uint8_t>(entries_[e].data);
  };
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    // The LRS-encoded bytes are what is stored and what the entry's size field records.
    if (entries_[e].compress) encoded[e] = encode_lrs(entries_[e].data);
  }

  std::vector<TreeNode> tree;
  if (!sorted.empty()) build_tree(tree, 0, sorted.size());

  BlockPlan plan(block_size_, data_start(block_size_));
  // Node streams are added first, so stream k is tree node k and offset_of(child) works on node
  // indices directly.
  for (std::size_t k = 0; k < tree.size(); ++k) plan.add(DatDirectoryNode::SIZE);
  std::vector<std::size_t> entry_stream(entries_.size());
  for (std::size_t e : sorted) entry_stream[e] = plan.add(stored(e).size());
  // Placement follows all the add calls; block offsets and the file size are fixed from here on.
  plan.place(scatter_seed_);

  DatImage image;
  image.bytes.assign(static_cast<std::size_t>(plan.file_size()), 0);
  DatLayout& layout = image.layout;
  layout.entries.reserve(entries_.size());
  const auto entry_of = [&](std::size_t e) {
    const DatWriterEntry& in = entries_[e];
    return DatFileEntry{in.compress ? DatFileEntry::COMPRESSED : 0u, in.id, plan.offset_of(entry_stream[e]),
                        static_cast<std::uint32_t>(stored(e).size()), in.timestamp, in.version};
  };

  std::vector<std::uint32_t> branches;
  std::vector<DatFileEntry> node_entries;
  for (std::size_t k = 0; k < tree.size(); ++k) {
    branches.clear();
    node_entries.clear();
    for (std::size_t child : tree[k].children) branches.push_back(plan.offset_of(child));
    // Node entry slots are positions in the sorted list, mapped back to entry indices here.
    for (std::size_t slot : tree[k].entries) node_entries.push_back(entry_of(sorted[slot]));
    plan.write(image.bytes, k, build_dat_node(branches, node_entries));
    layout.node_offsets.push_back(plan.offset_of(k));
  }
  for (std::size_t e : sorted) {
    plan.write(image.bytes, entry_stream[e], stored(e));
    layout.entries.insert_or_assign(entries_[e].id, entry_of(e));
  }

  // The root is node 0 because build_tree numbers nodes depth-first from the root; with no
  // entries, no node is written and the root offset is 0.
  layout.header = header_of(block_size_, flavour_, plan.file_size(), tree.empty() ? 0 : plan.offset_of(0));
  put_header(image.bytes, layout.header);
  return image;
}

DatFileWriter::DatFileWriter(const std::filesystem::path& path, std::uint32_t block_size, DatFlavour flavour)
    : path_(path), block_size_(block_size), flavour_(flavour), block_(block_size) {
  // Zero-fills the header area up to the first block, so end_ always equals the file length and
  // marks where the next block goes.
  if (block_size_ <= 4) throw std::invalid_argument("block size must exceed 4");
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) throw std::runtime_error("cannot create " + path.string());
  // The header area, filled in by finish().
  end_ = data_start(block_size_);
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(end_), 0);
  if (std::fwrite(zeros.data(), 1, zeros.size(), file_) != zeros.size()) {
    throw std::runtime_error("cannot write " + path_.string());
  }
}

DatFileWriter::~DatFileWriter() {
  if (file_) std::fclose(file_);
}

void DatFileWriter::add(std::uint32_t id, std::span<const std::uint8_t> data, bool compress) {
  std::vector<std::uint8_t> encoded;
  if (compress) {
    encoded = encode_lrs(data);
    data = encoded;
  }
  // Empty data gets offset 0 and writes no block. The body is written at once, while the directory
  // waits for finish().
  const auto offset = data.empty() ? 0u : static_cast<std::uint32_t>(end_);
  write_stream(data);
  entries_.push_back(DatFileEntry{compress ? DatFileEntry::COMPRESSED : 0u, id, offset,
                                  static_cast<std::uint32_t>(data.size()), 0, 0});
}

// Consecutive blocks, each linking to the one after it, the last to 0.
void DatFileWriter::write_stream(std::span<const std::uint8_t> data) {
  const std::size_t per_block = block_size_ - 4;
  const std::size_t blocks = (data.size() + per_block - 1) / per_block;
  // The 32-bit limit is checked before any block is written, so nothing of an oversized stream
  // reaches the file.
  if (end_ + std::uint64_t{blocks} * block_size_ > 0xFFFFFFFFu) {
    throw std::length_error("synthetic database outgrows 32-bit offsets");
  }
  for (std::size_t k = 0; k < blocks; ++k) {
    const std::size_t from = k * per_block;
    const std::size_t take = std::min(per_block, data.size() - from);
    // Blocks are consecutive in the file, so each links to end_ + block_size; the reused buffer's
    // tail is zeroed so a short last block carries no earlier payload.
    store_u32(block_, 0, k + 1 < blocks ? static_cast<std::uint32_t>(end_ + block_size_) : 0u);
    std::memcpy(block_.data() + 4, data.data() + from, take);
    std::fill(block_.begin() + 4 + static_cast<std::ptrdiff_t>(take), block_.end(), 0);
    if (std::fwrite(block_.data(), 1, block_.size(), file_) != block_.size()) {
      throw std::runtime_error("cannot write " + path_.string());
    }
    end_ += block_size_;
  }
}

DatHeader DatFileWriter::finish() {
  std::ranges::sort(entries_, {}, &DatFileEntry::id);
  // A repeated id throws after sorting, before any node is written.
  if (std::ranges::adjacent_find(entries_, {}, &DatFileEntry::id) != entries_.end()) {
    throw std::invalid_argument("the same id added twice");
  }
  std::vector<TreeNode> tree;
  if (!entries_.empty()) build_tree(tree, 0, entries_.size());
  // The nodes follow the last stream in depth-first order, each taking the
  // same number of blocks, so every child's offset is known up front.
  const std::uint64_t node_blocks = (DatDirectoryNode::SIZE + block_size_ - 5) / (block_size_ - 4);
  const std::uint64_t directory_start = end_;
  const auto node_offset = [&](std::size_t k) {
    return static_cast<std::uint32_t>(directory_start + k * node_blocks * block_size_);
  };
  std::vector<std::uint32_t> branches;
  std::vector<DatFileEntry> node_entries;
  // Nodes are written in index order, which is build_tree's depth-first order, so node k lands at
  // node_offset(k).
  for (const auto& node : tree) {
    branches.clear();
    node_entries.clear();
    for (std::size_t child : node.children) branches.push_back(node_offset(child));
    for (std::size_t slot : node.entries) node_entries.push_back(entries_[slot]);
    write_stream(build_dat_node(branches, node_entries));
  }
  // The header goes in last at its fixed offset; the file is closed here whether or not writing
  // succeeded, which leaves the destructor nothing to close.
  const DatHeader header = header_of(block_size_, flavour_, end_, tree.empty() ? 0 : node_offset(0));
  BinWriter w;
  header.write(w);
  const bool written = std::fseek(file_, DatHeader::OFFSET, SEEK_SET) == 0 &&
                       std::fwrite(w.bytes().data(), 1, w.bytes().size(), file_) == w.bytes().size();
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!written || !closed) throw std::runtime_error("cannot write " + path_.string());
  return header;
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Without `entry_count` the count field is the number of entries given; passing a value writes a
// count that can disagree with the records.
std::vector<std::uint8_t> build_dat_node(std::span<const std::uint32_t> branches,
                                         std::span<const DatFileEntry> entries,
                                         std::optional<std::uint32_t> entry_count) {
  if (branches.size() > DatDirectoryNode::BRANCHES || entries.size() > DatDirectoryNode::MAX_ENTRIES) {
    throw std::invalid_argument("too many branches or entries for one directory node");
  }
  BinWriter w;
  // The branch table always has BRANCHES slots, with unused ones 0, and the node is zero-padded to
  // SIZE.
  for (std::size_t b = 0; b < DatDirectoryNode::BRANCHES; ++b) w.write_u32(b < branches.size() ? branches[b] : 0);
  w.write_u32(entry_count.value_or(static_cast<std::uint32_t>(entries.size())));
  for (const auto& entry : entries) entry.write(w);
  std::vector<std::uint8_t> node = std::move(w).take();
  node.resize(DatDirectoryNode::SIZE, 0);
  return node;
}

// ---- Broken databases --------------------------------------------------------

namespace {

// Offsets inside a node, and of a node field in a file whose blocks hold a
// whole node (block size 2048).
constexpr std::size_t ENTRY_COUNT_AT = 4 * DatDirectoryNode::BRANCHES;
// Entries start right after the u32 count; SIZE_IN_ENTRY is the byte offset of the size field
// within an entry record.
constexpr std::size_t ENTRIES_AT = ENTRY_COUNT_AT + 4;
constexpr std::size_t SIZE_IN_ENTRY = 12;

// Filler that depends only on its arguments: byte k is seed + 7k modulo 256.
std::vector<std::uint8_t> bytes_of(std::size_t count, std::uint8_t seed) {
  std::vector<std::uint8_t> out(count);
  for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<std::uint8_t>(seed + k * 7);
  return out;
}

// Two files in one node; nodes fit in one block.
DatImage one_node_database() {
  // Two small files in 2048-byte blocks: a single root node in one block, so a node field sits at
  // the node offset plus 4 for the link word.
  DatWriter writer(2048);
  writer.add(0x06000001, bytes_of(150, 1)).add(0x06000002, bytes_of(10, 2));
  return writer.build();
}

// File 0x06000001 takes three blocks of 60 data bytes.
DatImage small_block_database() {
  // 64-byte blocks leave 60 payload bytes, so the 150 bytes span three linked blocks.
  DatWriter writer(64);
  writer.add(0x06000001, bytes_of(150, 1));
  return writer.build();
}

// A directory of two levels: a root and two leaves.
DatImage two_level_database() {
  DatWriter writer(2048);
  for (std::uint32_t k = 0; k < 100; ++k) writer.add(0x06000000 + k, bytes_of(4, static_cast<std::uint8_t>(k)));
  return writer.build();
}

// Reads a block's link word, its first four bytes.
std::uint32_t link_at(const std::vector<std::uint8_t>& bytes, std::uint32_t block) {
  std::uint32_t link = 0;
  std::memcpy(&link, bytes.data() + block, 4);
  return link;
}

}  // namespace

std::vector<std::uint8_t> dat_truncated(std::size_t length) {
  auto bytes = one_node_database().bytes;
  // A length past the end gives the whole image.
  bytes.resize(std::min(length, bytes.size()));
  return bytes;
}

std::vector<std::uint8_t> dat_with_entry_count(std::uint32_t count) {
  auto image = one_node_database();
  // The +4 skips the root block's link word to reach the node's count field.
  store_u32(image.bytes, image.layout.node_offsets[0] + 4 + ENTRY_COUNT_AT, count);
  return std::move(image.bytes);
}

std::vector<std::uint8_t> dat_with_block_size(std::uint32_t block_size) {
  auto image = one_node_database();
  // Overwrites the header field four bytes past its start.
  store_u32(image.bytes, DatHeader::OFFSET + 4, block_size);
  return std::move(image.bytes);
}

std::vector<std::uint8_t> dat_with_looping_chain() {
  auto image = small_block_database();
  const std::uint32_t first = image.layout.entries.at(0x06000001).offset;
  const std::uint32_t second = link_at(image.bytes, first);
  // The second block now links back to the first, so following the chain never reaches a 0 link.
  store_u32(image.bytes, second, first);
  return std::move(image.bytes);
}

std::vector<std::uint8_t> dat_with_chain_past_end() {
  auto image = small_block_database();
  const std::uint32_t first = image.layout.entries.at(0x06000001).offset;
  const std::uint32_t second = link_at(image.bytes, first);
  // The second block now links to 0xFFFFFF00, far past the end of the file.
  store_u32(image.bytes, second, 0xFFFFFF00);
  return std::move(image.bytes);
}

std::vector<std::uint8_t> dat_with_cyclic_directory() {
  auto image = two_level_database();
  const auto& nodes = image.layout.node_offsets;
  // Node 1 is the root's first child, a leaf whose branch table is all zero; its first branch now
  // points at the root, which closes a cycle.
  store_u32(image.bytes, nodes[1] + 4, nodes[0]);
  return std::move(image.bytes);
}

std::vector<std::uint8_t> dat_with_shared_node() {
  auto image = two_level_database();
  const auto& nodes = image.layout.node_offsets;
  // The root's second branch slot now names the same node as its first, so one node is reached
  // twice.
  store_u32(image.bytes, nodes[0] + 4 + 4, nodes[1]);
  return std::move(image.bytes);
}

std::vector<std::uint8_t> dat_with_directory_depth(std::size_t depth) {
  constexpr std::uint32_t block_size = 2048;
  const std::uint64_t data_start = block_size;
  // Hand-builds depth + 1 nodes, one per 2048-byte block starting at offset 2048. Each node but
  // the last has a single branch to the next block; the last holds one entry with offset 0 and
  // size 0.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(data_start + (depth + 1) * block_size), 0);
  for (std::size_t level = 0; level <= depth; ++level) {
    const auto at = static_cast<std::uint32_t>(data_start + level * block_size);
    std::vector<std::uint8_t> node;
    if (level < depth) {
      const std::uint32_t child = at + block_size;
      node = build_dat_node(std::span(&child, 1), {});
    } else {
      const DatFileEntry entry{0, 0x06000001, 0, 0, 0, 0};
      node = build_dat_node({}, std::span(&entry, 1));
    }
    // Each node goes after its block's 4-byte link, which stays 0 because a node fits in one
    // block.
    std::memcpy(bytes.data() + at + 4, node.data(), node.size());
  }
  DatHeader header;
  header.magic = MAGIC;
  header.block_size = block_size;
  header.file_size = static_cast<std::uint32_t>(bytes.size());
  header.dataset = DatHeader::DATASET_PORTAL;
  header.root_offset = static_cast<std::uint32_t>(data_start);
  put_header(bytes, header);
  return bytes;
}

std::vector<std::uint8_t> dat_with_entry_size(std::uint32_t size) {
  auto image = one_node_database();
  // Overwrites the size field of the root node's first entry.
  store_u32(image.bytes, image.layout.node_offsets[0] + 4 + ENTRIES_AT + SIZE_IN_ENTRY, size);
  return std::move(image.bytes);
}

}  // namespace quorvane::testing
