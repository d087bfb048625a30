/*
 * Tests BspTree reading and writing on hand-built byte strings. Nodes are laid out in pre-order,
 * each starting with a four-byte tag, and what follows depends on the tag and on the tree type:
 * Physics leaves carry a sphere and a polygon list, while Drawing and Cell leaves do not. Every
 * decoded tree is written back and compared byte for byte. Inputs cut short must fail with
 * end-of-input, even for trees 100000 levels deep, and the writer refuses nodes that are not in
 * pre-order.
 */
#include "quorvane/dat/physics.hpp"

#include <gtest/gtest.h>

#include <random>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/graphics.hpp"
#include "quorvane/testing/geometry.hpp"

namespace quorvane {
namespace {

using testing::Bytes;

// The leaf tag's bytes in their stored order, which is its letters reversed.
const Bytes LEAF = {'F', 'A', 'E', 'L'};
const Bytes BPNN = {0x6E, 0x6E, 0x50, 0x42};  // tag "BPnn": positive child only

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The bytes are built little-endian by hand, so the test bytes do not depend on the host's byte
// order.
Bytes u32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }
Bytes f32(float f) { return u32(std::bit_cast<std::uint32_t>(f)); }
Bytes u16(std::uint16_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }

// A failed write fails the test through EXPECT_TRUE but still returns whatever bytes were written.
Bytes written(const BspTree& tree, BspTreeType kind) {
  BinWriter w;
  EXPECT_TRUE(tree.write(w, kind));
  return std::move(w).take();
}

TEST(BspTree, PhysicsLeafCarriesFlagSphereAndPolygons) {
  // Tag, leaf_index 123, leaf_flag 1, a sphere of centre 0 and radius 5, a count of 2 and two u16
  // ids make 4+4+4+16+4+4 = 36 bytes.
  const Bytes bytes = concat({LEAF, u32(123), u32(1), f32(0), f32(0), f32(0), f32(5), u32(2), u16(10), u16(20)});
  BinReader r(bytes);
  auto tree = BspTree::read(r, BspTreeType::Physics);
  ASSERT_TRUE(tree) << tree.error().to_string();
  EXPECT_EQ(r.position(), bytes.size());
  ASSERT_EQ(tree->nodes.size(), 1u);
  const auto& leaf = std::get<BspLeaf>(tree->root());
  EXPECT_EQ(leaf.leaf_index, 123u);
  EXPECT_EQ(leaf.leaf_flag, 1u);
  EXPECT_EQ(leaf.sphere, (Sphere{{0, 0, 0}, 5}));
  EXPECT_EQ(leaf.polygons, (std::vector<std::uint16_t>{10, 20}));
  EXPECT_EQ(written(*tree, BspTreeType::Physics), bytes);

  // Drawing and Cell leaves read only the tag and one word, so the same bytes stop at position 8
  // and the leaf has no sphere.
  for (auto kind : {BspTreeType::Drawing, BspTreeType::Cell}) {
    BinReader other(bytes);
    auto short_leaf = BspTree::read(other, kind);
    ASSERT_TRUE(short_leaf);
    EXPECT_EQ(other.position(), 8u);
    EXPECT_FALSE(std::get<BspLeaf>(short_leaf->root()).sphere);
  }
}

TEST(BspTree, InternalNodeReadsChildrenTheTagAnnounces) {
  // In a Physics tree the internal node's sphere comes after its children: first the tag and
  // plane, then the positive leaf, then the sphere with centre (0,10,0) and radius 20.
  const Bytes bytes = concat({BPNN, f32(0), f32(1), f32(0), f32(-10),                                  // plane
                              LEAF, u32(1), u32(0), f32(0), f32(0), f32(0), f32(1), u32(0),           // pos leaf
                              f32(0), f32(10), f32(0), f32(20)});                                    // sphere
  BinReader r(bytes);
  auto tree = BspTree::read(r, BspTreeType::Physics);
  ASSERT_TRUE(tree) << tree.error().to_string();
  EXPECT_EQ(r.position(), bytes.size());
  const auto& node = std::get<InternalNode>(tree->root());
  // The stored bytes 6E 6E 50 42, read as a little-endian u32.
  EXPECT_EQ(node.tag, 0x6E6E5042u);
  EXPECT_EQ(node.splitting_plane, (Plane{{0, 1, 0}, -10}));
  ASSERT_TRUE(node.pos);
  EXPECT_EQ(std::get<BspLeaf>(tree->nodes[*node.pos]).leaf_index, 1u);
  EXPECT_FALSE(node.neg);
  EXPECT_EQ(node.sphere->radius, 20.0f);
  EXPECT_TRUE(node.polygons.empty());
  EXPECT_EQ(written(*tree, BspTreeType::Physics), bytes);
}

TEST(BspTree, TagsDecideChildren) {
  struct Case {
    const char* tag;  // in reading order
    bool pos, neg;
  };
  const Case cases[] = {
      {"BPIN", true, true},   {"BPnN", true, true},   {"BPIn", true, false}, {"BPnn", true, false},
      {"BpIN", false, true},  {"BpnN", false, true},  {"BpIn", false, false}, {"Bpnn", false, false},
      {"BPXN", false, false}, {"BPIX", false, false}, {"XPIN", false, false}, {"BQIN", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    // Cell tree: tag, plane, children; each child a bare leaf.
    Bytes bytes = {std::uint8_t(c.tag[3]), std::uint8_t(c.tag[2]), std::uint8_t(c.tag[1]), std::uint8_t(c.tag[0])};
    bytes = concat({bytes, f32(1), f32(0), f32(0), f32(0)});
    const int children = int(c.pos) + int(c.neg);
    for (int i = 0; i < children; ++i) bytes = concat({bytes, LEAF, u32(i)});
    // The extra byte shows the reader stops exactly at the end of the tree.
    bytes.push_back(0xEE);  // must not be read
    BinReader r(bytes);
    auto tree = BspTree::read(r, BspTreeType::Cell);
    ASSERT_TRUE(tree);
    EXPECT_EQ(r.position(), bytes.size() - 1);
    const auto& node = std::get<InternalNode>(tree->root());
    EXPECT_EQ(node.pos.has_value(), c.pos);
    EXPECT_EQ(node.neg.has_value(), c.neg);
    EXPECT_FALSE(node.sphere);
    EXPECT_EQ(written(*tree, BspTreeType::Cell), Bytes(bytes.begin(), bytes.end() - 1));
  }
}

TEST(BspTree, DrawingPortalListsCountsBeforeIds) {
  // The portal's layout is tag, plane, two bare leaves, sphere, then a polygon count of 1 and a
  // portal count of 2, then the one polygon id, then two pairs of u16.
  const Bytes bytes = concat({{'T', 'R', 'O', 'P'}, f32(0), f32(0), f32(1), f32(2), LEAF, u32(1), LEAF, u32(2),
                              f32(1), f32(2), f32(3), f32(4), u32(1), u32(2), u16(7), u16(1), u16(8), u16(2),
                              u16(9)});
  BinReader r(bytes);
  auto tree = BspTree::read(r, BspTreeType::Drawing);
  ASSERT_TRUE(tree);
  const auto& portal = std::get<BspPortal>(tree->root());
  EXPECT_EQ(portal.polygons, (std::vector<std::uint16_t>{7}));
  EXPECT_EQ(portal.portals, (std::vector<PortalPoly>{{1, 8}, {2, 9}}));
  // The portal's neg index points at the second leaf in pre-order, node 2.
  EXPECT_EQ(std::get<BspLeaf>(tree->nodes[portal.neg]).leaf_index, 2u);
  EXPECT_EQ(written(*tree, BspTreeType::Drawing), bytes);

  // Dropping the last byte cuts the final poly_id.
  BinReader cut{std::span(bytes).first(bytes.size() - 1)};
  auto failed = BspTree::read(cut, BspTreeType::Drawing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().contexts.back(), "While parsing field 'poly_id' in PortalPoly");
}

TEST(BspTree, AbsentSpheresAreWrittenAsZeros) {
  BspTree tree;
  // An absent sphere is written as 16 zero bytes, so the Physics leaf keeps its fixed layout.
  tree.nodes.push_back(BspLeaf{4, 9, std::nullopt, {}});
  EXPECT_EQ(written(tree, BspTreeType::Physics), concat({LEAF, u32(4), u32(9), Bytes(16, 0), u32(0)}));
}

TEST(BspTree, RandomTreesRoundTripAndFailCleanlyWhenCut) {
  for (auto kind : {BspTreeType::Drawing, BspTreeType::Physics, BspTreeType::Cell}) {
    for (unsigned seed = 0; seed < 150; ++seed) {
      SCOPED_TRACE(::testing::Message() << int(kind) << " seed " << seed);
      std::mt19937 rng(seed);
      const BspTree tree = testing::random_bsp_tree(rng, kind);
      const Bytes bytes = testing::build_bsp_tree(tree, kind);
      BinReader r(bytes);
      auto read = BspTree::read(r, kind);
      ASSERT_TRUE(read) << read.error().to_string();
      EXPECT_EQ(*read, tree);
      EXPECT_EQ(written(*read, kind), bytes);
      // Every proper prefix must fail with end-of-input. None may decode as a shorter tree or fail
      // with any other error.
      for (std::size_t n = 0; n < bytes.size(); ++n) {
        BinReader cut{std::span(bytes).first(n)};
        ASSERT_TRUE(BspTree::read(cut, kind).error().is_eof()) << n;
      }
    }
  }
}

TEST(BspTree, HugeCountsFailWithoutReserving) {
  // The leaf announces 0xFFFFFFFF polygons but holds only one u16, so reading must run out of
  // bytes instead of succeeding.
  const Bytes leaf = concat({LEAF, u32(0), u32(0), Bytes(16, 0), u32(0xFFFFFFFF), u16(1)});
  BinReader r(leaf);
  EXPECT_TRUE(BspTree::read(r, BspTreeType::Physics).error().is_eof());

  // In this portal the polygon count is 0 and the portal count is 0xFFFFFFFF, followed by only
  // four bytes.
  const Bytes portal = concat({{'T', 'R', 'O', 'P'}, Bytes(16, 0), LEAF, u32(1), LEAF, u32(2), Bytes(16, 0),
                               u32(0), u32(0xFFFFFFFF), u32(0)});
  BinReader pr(portal);
  EXPECT_TRUE(BspTree::read(pr, BspTreeType::Drawing).error().is_eof());
}

TEST(BspTree, DeepTreeReadsWritesAndDestroysWithoutRecursion) {
  // Every BPnn node takes 20 bytes (tag plus a 16-byte zero plane) and its positive child follows
  // it directly in pre-order. The final 8-byte leaf makes 100000 * 20 + 8 bytes.
  constexpr int depth = 100'000;
  Bytes bytes;
  bytes.reserve(depth * 20 + 8);
  for (int i = 0; i < depth; ++i) {  // BPnn, zero plane, then its positive child
    bytes.insert(bytes.end(), BPNN.begin(), BPNN.end());
    bytes.resize(bytes.size() + 16);
  }
  bytes.insert(bytes.end(), LEAF.begin(), LEAF.end());
  bytes.resize(bytes.size() + 4);
  {
    BinReader r(bytes);
    auto tree = BspTree::read(r, BspTreeType::Cell);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->nodes.size(), depth + 1u);
    // Copy, compare and write all run over a chain 100000 nodes deep, as does destroying the tree
    // at the end of the block.
    BspTree copy = *tree;
    EXPECT_EQ(copy, *tree);
    EXPECT_EQ(written(copy, BspTreeType::Cell), bytes);
  }
  BinReader cut{std::span(bytes).first(bytes.size() - 1)};
  EXPECT_TRUE(BspTree::read(cut, BspTreeType::Cell).error().is_eof());
}

TEST(BspTree, WriteRejectsNodesOutOfPreOrder) {
  InternalNode root;
  root.tag = InternalNode::tag_with_children(true, true);
  // Pre-order needs the positive child at node 1 and the negative child at node 2. Swapping them
  // must be refused.
  root.pos = 2;  // swapped children
  root.neg = 1;
  BspTree swapped{{root, BspLeaf{}, BspLeaf{}}};
  BinWriter w;
  EXPECT_FALSE(swapped.write(w, BspTreeType::Cell));

  // The second leaf cannot be reached from the root leaf, so the tree is refused.
  BspTree stray{{BspLeaf{}, BspLeaf{}}};
  BinWriter w2;
  EXPECT_FALSE(stray.write(w2, BspTreeType::Cell));

  BinWriter w3;
  // An empty tree has no root to write.
  EXPECT_FALSE(BspTree{}.write(w3, BspTreeType::Cell));
}

}  // namespace
}  // namespace quorvane
