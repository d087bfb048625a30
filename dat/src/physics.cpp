/*
 * Reads and writes BSP trees stored as a pre-order stream. Each node starts with a head: the whole
 * of a leaf, a portal's splitting plane, or an internal node's tag and plane. Its positive
 * subtree, its negative subtree and its tail of sphere, polygon ids and portal references follow,
 * and the tree kind decides which fields appear. BspTree::read and BspTree::write walk the tree
 * with an explicit stack of OpenNode entries. Node indices equal pre-order positions, so write
 * demands that each child be the next index and that every node be reached.
 */
#include "quorvane/dat/physics.hpp"

#include <bit>

#include <fmt/format.h>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/graphics.hpp"

namespace quorvane {

ReadResult<PortalPoly> PortalPoly::read(BinReader& r) {
  return read_fixed(r, [&]() -> ReadResult<PortalPoly> {
    PortalPoly p;
    QV_FIELD(p.portal_index, r.read_u16(), "portal_index", "PortalPoly");
    QV_FIELD(p.poly_id, r.read_u16(), "poly_id", "PortalPoly");
    return p;
  });
}

// Same field order as read: portal_index, then poly_id, two bytes each.
void PortalPoly::write(BinWriter& w) const {
  w.write_u16(portal_index);
  w.write_u16(poly_id);
}

namespace {

/// The tag's i-th character in reading order ('B' first).
constexpr char tag_char(std::uint32_t stored_tag, int i) {
  // Byte i of the value, low byte first; stored_tag puts c0 in the low byte, so
  // tag_char(stored_tag('B','P','I','N'), 1) is 'P'.
  return static_cast<char>((stored_tag >> (8 * i)) & 0xFF);
}

constexpr std::uint32_t stored_tag(char c0, char c1, char c2, char c3) {
  return static_cast<std::uint8_t>(c0) | static_cast<std::uint8_t>(c1) << 8 |
         static_cast<std::uint8_t>(c2) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(c3)) << 24;
}

/// Whether the tag has the splitting-node shape "B[Pp][In][Nn]".
bool is_splitting_tag(std::uint32_t tag) {
  const char c1 = tag_char(tag, 1), c2 = tag_char(tag, 2), c3 = tag_char(tag, 3);
  // A tag that fails any of these tests belongs to an internal node with no children.
  return tag_char(tag, 0) == 'B' && (c1 == 'P' || c1 == 'p') && (c2 == 'I' || c2 == 'n') &&
         (c3 == 'N' || c3 == 'n');
}

ReadResult<std::vector<std::uint16_t>> read_polygon_ids(BinReader& r, std::uint32_t count) {
  return read_values<std::uint16_t>(r, count);
}

void write_polygon_ids(BinWriter& w, const std::vector<std::uint16_t>& ids) {
  // The count goes first as a u32; readers take it separately and pass it to read_polygon_ids.
  w.write_u32(static_cast<std::uint32_t>(ids.size()));
  write_values<std::uint16_t>(w, ids);
}

void write_optional_sphere(BinWriter& w, const std::optional<Sphere>& sphere) {
  // An absent sphere is written as a default Sphere, since the readers always read a sphere at
  // these places.
  write_sphere(w, sphere.value_or(Sphere{}));
}

/// What comes before a node's children: the whole of a leaf, or the
/// splitting plane of the others. Appends the node to `nodes`.
ReadResult<void> read_node_head(BinReader& r, BspTreeType kind, std::vector<BspNode>& nodes) {
  QV_TRY(const std::uint32_t tag, r.read_u32());
  // Leaf and portal tags are matched exactly; every other value is taken as an internal node's
  // tag.
  if (tag == BspTree::LEAF_TAG) {
    BspLeaf leaf;
    QV_TRY(leaf.leaf_index, r.read_u32());
    if (kind == BspTreeType::Physics) {
      QV_TRY(leaf.leaf_flag, r.read_u32());
      QV_TRY(leaf.sphere, read_sphere(r));
      QV_TRY(const std::uint32_t count, r.read_u32());
      QV_TRY(leaf.polygons, read_polygon_ids(r, count));
    }
    nodes.emplace_back(std::move(leaf));
  } else if (tag == BspTree::PORT_TAG) {
    BspPortal portal;
    QV_TRY(portal.splitting_plane, read_plane(r));
    nodes.emplace_back(std::move(portal));
  } else {
    InternalNode node;
    // The tag is kept byte-swapped, so its 'B' sits in the low byte where tag_char and stored_tag
    // expect it; write_node_head swaps it back.
    node.tag = std::byteswap(tag);
    QV_TRY(node.splitting_plane, read_plane(r));
    nodes.emplace_back(std::move(node));
  }
  return {};
}

/// What comes after a node's children.
ReadResult<void> read_node_tail(BinReader& r, BspTreeType kind, BspNode& node) {
  if (auto* internal = std::get_if<InternalNode>(&node)) {
    if (kind != BspTreeType::Cell) {
      QV_TRY(internal->sphere, read_sphere(r));
    }
    if (kind == BspTreeType::Drawing) {
      QV_TRY(const std::uint32_t count, r.read_u32());
      QV_TRY(internal->polygons, read_polygon_ids(r, count));
    }
  } else if (auto* portal = std::get_if<BspPortal>(&node); portal && kind == BspTreeType::Drawing) {
    QV_TRY(portal->sphere, read_sphere(r));
    // For portals in Drawing trees both counts come before both lists, and PortalPoly entries are
    // four bytes each.
    QV_TRY(const std::uint32_t polygon_count, r.read_u32());
    QV_TRY(const std::uint32_t portal_count, r.read_u32());
    QV_TRY(portal->polygons, read_polygon_ids(r, polygon_count));
    QV_TRY(portal->portals, read_list(r, portal_count, 4, [&] { return PortalPoly::read(r); }));
  }
  return {};
}

void write_node_head(BinWriter& w, BspTreeType kind, const BspNode& node) {
  if (const auto* leaf = std::get_if<BspLeaf>(&node)) {
    w.write_u32(BspTree::LEAF_TAG);
    w.write_u32(leaf->leaf_index);
    if (kind == BspTreeType::Physics) {
      w.write_u32(leaf->leaf_flag);
      write_optional_sphere(w, leaf->sphere);
      write_polygon_ids(w, leaf->polygons);
    }
  } else if (const auto* portal = std::get_if<BspPortal>(&node)) {
    w.write_u32(BspTree::PORT_TAG);
    write_plane(w, portal->splitting_plane);
  } else {
    const auto& internal = std::get<InternalNode>(node);
    // Swapped back so the written value equals what was read.
    w.write_u32(std::byteswap(internal.tag));
    write_plane(w, internal.splitting_plane);
  }
}

void write_node_tail(BinWriter& w, BspTreeType kind, const BspNode& node) {
  if (const auto* internal = std::get_if<InternalNode>(&node)) {
    if (kind != BspTreeType::Cell) write_optional_sphere(w, internal->sphere);
    if (kind == BspTreeType::Drawing) write_polygon_ids(w, internal->polygons);
  } else if (const auto* portal = std::get_if<BspPortal>(&node); portal && kind == BspTreeType::Drawing) {
    write_optional_sphere(w, portal->sphere);
    w.write_u32(static_cast<std::uint32_t>(portal->polygons.size()));
    w.write_u32(static_cast<std::uint32_t>(portal->portals.size()));
    write_values<std::uint16_t>(w, portal->polygons);
    for (const PortalPoly& p : portal->portals) p.write(w);
  }
}

/// An internal node's tag is written as it is and decides, on reading,
/// what kind of node this is and which children follow: it must be no leaf
/// or portal tag, and must announce exactly the children the node holds.
ReadResult<void> check_tag(const BinWriter& w, BspNodeIndex index, const BspNode& node) {
  const auto* internal = std::get_if<InternalNode>(&node);
  if (!internal) return {};
  const std::uint32_t stored = std::byteswap(internal->tag);
  // Such a tag would be read back as a leaf or portal, and the rest of the stream would be parsed
  // wrongly.
  if (stored == BspTree::LEAF_TAG || stored == BspTree::PORT_TAG) {
    return std::unexpected(BinReadError::custom(
        w.position(), fmt::format("cannot write BspTree: internal node {} has the {} tag", index,
                                  stored == BspTree::LEAF_TAG ? "leaf" : "portal")));
  }
  const std::string rule = fmt::format("the tag of node {}", index);
  // A pos child must exist exactly when tag_has_pos says so, and likewise for neg, or the reader
  // would expect other children.
  QV_CHECK(check_length(w, "BspTree", fmt::format("nodes[{}].pos", index), internal->pos ? 1 : 0,
                        InternalNode::tag_has_pos(internal->tag) ? 1 : 0, rule));
  return check_length(w, "BspTree", fmt::format("nodes[{}].neg", index), internal->neg ? 1 : 0,
                      InternalNode::tag_has_neg(internal->tag) ? 1 : 0, rule);
}

/// A node whose children are still being read or written.
struct OpenNode {
  // A node steps through its positive child, its negative child, then its tail, in that order.
  enum class Next { Pos, Neg, Tail };
  BspNodeIndex index;
  Next next = Next::Pos;
};

/// The positive or negative child a node has, if any.
std::optional<BspNodeIndex> child_of(const BspNode& node, bool positive) {
  if (const auto* internal = std::get_if<InternalNode>(&node)) return positive ? internal->pos : internal->neg;
  if (const auto* portal = std::get_if<BspPortal>(&node)) return positive ? portal->pos : portal->neg;
  return std::nullopt;
}

/// Whether the node just read announces a positive or negative child.
bool announces_child(const BspNode& node, bool positive) {
  if (const auto* internal = std::get_if<InternalNode>(&node)) {
    return positive ? InternalNode::tag_has_pos(internal->tag) : InternalNode::tag_has_neg(internal->tag);
  }
  // Portals always have both children; leaves have none.
  return std::holds_alternative<BspPortal>(node);
}

void set_child(BspNode& node, bool positive, BspNodeIndex child) {
  if (auto* internal = std::get_if<InternalNode>(&node)) {
    (positive ? internal->pos : internal->neg) = child;
  } else {
    auto& portal = std::get<BspPortal>(node);
    (positive ? portal.pos : portal.neg) = child;
  }
}

}  // namespace

bool InternalNode::tag_has_pos(std::uint32_t tag) { return is_splitting_tag(tag) && tag_char(tag, 1) == 'P'; }

bool InternalNode::tag_has_neg(std::uint32_t tag) { return is_splitting_tag(tag) && tag_char(tag, 3) == 'N'; }

std::uint32_t InternalNode::tag_with_children(bool pos, bool neg) {
  // For example, (true, false) gives the bytes 'B','P','I','n', for which tag_has_pos is true and
  // tag_has_neg false.
  return stored_tag('B', pos ? 'P' : 'p', 'I', neg ? 'N' : 'n');
}

ReadResult<BspTree> BspTree::read(BinReader& r, BspTreeType kind) {
  BspTree tree;
  std::vector<OpenNode> open;
  QV_CHECK(read_node_head(r, kind, tree.nodes));
  // A leaf root has no children and no tail, so the tree is complete.
  if (!std::holds_alternative<BspLeaf>(tree.nodes.back())) open.push_back({0});
  while (!open.empty()) {
    // top is used only before anything is pushed onto open, since a push may move the stack's
    // storage.
    OpenNode& top = open.back();
    const BspNodeIndex index = top.index;
    if (top.next == OpenNode::Next::Tail) {
      QV_CHECK(read_node_tail(r, kind, tree.nodes[index]));
      open.pop_back();
      continue;
    }
    const bool positive = top.next == OpenNode::Next::Pos;
    top.next = positive ? OpenNode::Next::Neg : OpenNode::Next::Tail;
    if (!announces_child(tree.nodes[index], positive)) continue;
    // The child's index is its pre-order position, which is the size of nodes before its head is
    // appended.
    const auto child = static_cast<BspNodeIndex>(tree.nodes.size());
    QV_CHECK(read_node_head(r, kind, tree.nodes));
    set_child(tree.nodes[index], positive, child);
    // A leaf is complete once its head is read; other nodes wait for their children and tail.
    if (!std::holds_alternative<BspLeaf>(tree.nodes.back())) open.push_back({child});
  }
  return tree;
}

ReadResult<void> BspTree::write(BinWriter& w, BspTreeType kind) const {
  if (nodes.empty()) return std::unexpected(BinReadError::custom(w.position(), "BSP tree has no nodes"));
  std::vector<OpenNode> open;
  // next is the pre-order index the next child written must have; a root 0 with a leaf pos child
  // and an internal neg child needs those children to be 1 and 2.
  BspNodeIndex next = 1;
  QV_CHECK(check_tag(w, 0, nodes[0]));
  write_node_head(w, kind, nodes[0]);
  if (!std::holds_alternative<BspLeaf>(nodes[0])) open.push_back({0});
  while (!open.empty()) {
    OpenNode& top = open.back();
    const BspNodeIndex index = top.index;
    if (top.next == OpenNode::Next::Tail) {
      write_node_tail(w, kind, nodes[index]);
      open.pop_back();
      continue;
    }
    const bool positive = top.next == OpenNode::Next::Pos;
    top.next = positive ? OpenNode::Next::Neg : OpenNode::Next::Tail;
    const auto child = child_of(nodes[index], positive);
    if (!child) continue;
    // Checked before indexing nodes, so an out-of-range child becomes an error.
    if (*child != next || *child >= nodes.size()) {
      return std::unexpected(BinReadError::custom(
          w.position(), "BSP node " + std::to_string(index) + " has a child that is not the next node in pre-order"));
    }
    ++next;
    QV_CHECK(check_tag(w, *child, nodes[*child]));
    write_node_head(w, kind, nodes[*child]);
    if (!std::holds_alternative<BspLeaf>(nodes[*child])) open.push_back({*child});
  }
  // Fewer nodes reached than stored means some were never linked from the root and would not be
  // written.
  if (next != nodes.size()) {
    return std::unexpected(BinReadError::custom(w.position(), "BSP tree holds nodes not reached from its root"));
  }
  return {};
}

}  // namespace quorvane
