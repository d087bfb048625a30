#pragma once
// Binary space partitioning trees over the polygons of a mesh or cell. One
// recursive node format serves three kinds of tree; the kind, passed by the
// tree's owner and never stored, decides which optional parts each node has.
//
// A tree is held flat: its nodes live in one vector in pre-order and refer
// to their children by index. Reading, writing, copying, comparing and
// destroying a tree therefore never recurse, however deep the tree is.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "quorvane/common/math.hpp"
#include "quorvane/dat/record_io.hpp"

namespace quorvane {

/// The kind of a tree; it selects the optional parts of every node.
enum class BspTreeType : std::uint32_t {
  Drawing = 0,  ///< `drawing_bsp` of a mesh or cell structure
  Physics = 1,  ///< `physics_bsp` of a mesh or cell structure
  Cell = 2,     ///< `cell_bsp` of a cell structure
};

/// A portal polygon of a drawing-tree portal node: u16 `portal_index`, then
/// u16 `poly_id`.
struct PortalPoly {
  std::uint16_t portal_index = 0;  ///< the portal's index in the owner
  std::uint16_t poly_id = 0;  ///< id of the portal's polygon in the owner

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<PortalPoly> read(BinReader& r);
  /// Writes the record, fields in wire order.
  void write(BinWriter& w) const;
  /// Equal when every field is.
  bool operator==(const PortalPoly&) const = default;
};

/// Position of a node in its tree's `nodes`.
using BspNodeIndex = std::uint32_t;

/// A leaf (tag LEAF). Wire: tag, `leaf_index`; physics trees add
/// `leaf_flag`, the sphere, a u32 count and the polygon ids.
struct BspLeaf {
  std::uint32_t leaf_index = 0;  ///< the leaf's number in its tree
  /// Physics trees only; kept and written back.
  std::uint32_t leaf_flag = 0;
  /// Physics trees only (written as 16 zero bytes when absent there).
  std::optional<Sphere> sphere;
  /// Physics trees only: ids of the polygons in the leaf.
  std::vector<std::uint16_t> polygons;
  /// Equal when every field is.
  bool operator==(const BspLeaf&) const = default;
};

/// A splitting node (any tag other than LEAF and PORT). Wire: tag, plane,
/// [pos], [neg]; drawing and physics trees add the sphere; drawing trees add
/// a u32 count and the polygon ids.
struct InternalNode {
  /// The four tag bytes in wire order, the first as the most significant
  /// byte, so the tag's first character ('B') is the low byte. The tag says
  /// which children are stored and is written back unchanged: it must agree
  /// with `pos` and `neg` (see `tag_with_children`).
  std::uint32_t tag = 0;
  Plane splitting_plane;  ///< the plane dividing the node's space
  std::optional<BspNodeIndex> pos;  ///< the positive (front) subtree
  std::optional<BspNodeIndex> neg;  ///< the negative (back) subtree
  /// Drawing and physics trees (written as 16 zero bytes when absent there).
  std::optional<Sphere> sphere;
  /// Drawing trees only: polygon ids at this node.
  std::vector<std::uint16_t> polygons;

  /// The children a stored tag announces: with first character 'B', second
  /// 'P' (pos) or 'p' (none), third 'I' or 'n', fourth 'N' (neg) or 'n'
  /// (none). Any other tag announces no children.
  static bool tag_has_pos(std::uint32_t tag);
  /// Whether a stored tag announces a negative child (see tag_has_pos).
  static bool tag_has_neg(std::uint32_t tag);
  /// The stored tag BPIN, BPIn, BpIN or BpIn for the given children.
  static std::uint32_t tag_with_children(bool pos, bool neg);

  /// Equal when every field is.
  bool operator==(const InternalNode&) const = default;
};

/// A portal node (tag PORT); both children are always stored. Wire: tag,
/// plane, pos, neg; drawing trees add the sphere, a u32 polygon count, a
/// u32 portal count, the polygon ids and the portals.
struct BspPortal {
  Plane splitting_plane;  ///< the plane dividing the node's space
  BspNodeIndex pos = 0;  ///< the positive (front) subtree
  BspNodeIndex neg = 0;  ///< the negative (back) subtree
  /// Drawing trees only (written as 16 zero bytes when absent there).
  std::optional<Sphere> sphere;
  /// Drawing trees only: polygon ids at this node.
  std::vector<std::uint16_t> polygons;
  /// Drawing trees only: the portal polygons at this node.
  std::vector<PortalPoly> portals;
  /// Equal when every field is.
  bool operator==(const BspPortal&) const = default;
};

/// One node: `Leaf`, `Internal` or `Portal`.
using BspNode = std::variant<BspLeaf, InternalNode, BspPortal>;

/// A whole tree. `nodes[0]` is the root; nodes are stored in pre-order (a
/// node, then its whole positive subtree, then its whole negative subtree),
/// which is the order they appear on the wire, and children refer to their
/// position in `nodes`.
struct BspTree {
  /// The tags as 32-bit little-endian values: wire bytes "FAEL" and "TROP".
  static constexpr std::uint32_t LEAF_TAG = 0x4C454146;
  static constexpr std::uint32_t PORT_TAG = 0x504F5254;  ///< see LEAF_TAG

  std::vector<BspNode> nodes;  ///< the nodes in pre-order

  /// The root node; the tree must not be empty.
  const BspNode& root() const { return nodes.front(); }

  /// Reads a tree of the given kind. Unknown tags read as internal nodes.
  /// Runs with an explicit stack: depth is bounded only by the input.
  static ReadResult<BspTree> read(BinReader& r, BspTreeType kind);
  /// Writes the tree with the given kind; reading and writing with the same
  /// kind reproduces the input. Fails when `nodes` is empty or is not one
  /// tree in pre-order (a child that is not the next node, or nodes left
  /// unreached), and when an internal node's tag is the leaf or portal tag
  /// or announces other children than the node holds.
  ReadResult<void> write(BinWriter& w, BspTreeType kind) const;

  /// Equal when every field is.
  bool operator==(const BspTree&) const = default;
};

}  // namespace quorvane
