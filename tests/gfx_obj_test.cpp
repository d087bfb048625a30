/*
 * Checks that GfxObj meshes unpack and pack back to the same bytes, using a hand-written minimal
 * mesh, meshes generated by the testing kit, and streams written field by field. Packing writes
 * polygons in ascending id order and derives the section flag bits from which sections are
 * present. prune reduces a mesh to its physics data and the vertices that data refers to. Cut or
 * oversized inputs must fail with an end-of-input read error.
 */
#include "quorvane/dat/file_type/gfx_obj.hpp"

#include "quorvane/dat/binary.hpp"

#include <gtest/gtest.h>

#include <random>

#include "quorvane/testing/geometry.hpp"

namespace quorvane {
namespace {

using testing::Bytes;

// Builds a one-leaf BSP tree for the given index; only a physics leaf is given a sphere.
BspTree leaf_tree(std::uint32_t index, BspTreeType kind) {
  BspLeaf leaf{index, 0, std::nullopt, {}};
  if (kind == BspTreeType::Physics) leaf.sphere = Sphere{};
  return BspTree{{leaf}};
}

// A three-sided polygon over vertices a, b and c, with NO_NEG_UVS set and the remaining fields
// zero or empty.
Polygon triangle(std::int16_t a, std::int16_t b, std::int16_t c) {
  return Polygon{3, Polygon::NO_NEG_UVS, 0, 0, 0, {a, b, c}, {0, 0, 0}, {}};
}

TEST(GfxObj, MinimalMeshRoundTrips) {
  const Bytes bytes = {0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40};
  auto obj = GfxObj::unpack(bytes);
  ASSERT_TRUE(obj) << obj.error().to_string();
  EXPECT_EQ(obj->id, 0x01000001u);
  EXPECT_EQ(obj->flags, 0u);
  EXPECT_TRUE(obj->surfaces.empty());
  EXPECT_EQ(obj->vertex_array.vertex_type, 1u);
  EXPECT_TRUE(obj->vertex_array.vertices.empty());
  EXPECT_FALSE(obj->physics_bsp);
  EXPECT_FALSE(obj->drawing_bsp);
  EXPECT_FALSE(obj->trailing_id);
  EXPECT_EQ(obj->sort_center, (Vector3{1, 2, 3}));
  EXPECT_EQ(obj->pack().value(), bytes);
}

TEST(GfxObj, RandomMeshesRoundTripByteForByte) {
  for (unsigned seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const GfxObj obj = testing::random_gfx_obj(rng);
    const Bytes bytes = testing::build_gfx_obj(obj);
    auto read = GfxObj::unpack(bytes);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, obj);
    EXPECT_EQ(read->pack().value(), bytes);
  }
}

TEST(GfxObj, TruncationAnywhereIsAReadError) {
  for (unsigned seed = 0; seed < 40; ++seed) {
    std::mt19937 rng(seed);
    const Bytes bytes = testing::build_gfx_obj(testing::random_gfx_obj(rng));
    // Every strict prefix, including the empty one, must fail with end of input, so no shorter
    // stream is ever accepted as a whole mesh.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      auto cut = GfxObj::unpack(std::span(bytes).first(n));
      ASSERT_FALSE(cut) << seed << " " << n;
      ASSERT_EQ(cut.error().kind(), DatError::Kind::BinRead);
      ASSERT_TRUE(cut.error().bin_read_error().is_eof());
    }
  }
}

TEST(GfxObj, PolygonsStoredOutOfOrderAreWrittenAscending) {
  GfxObj obj;
  obj.polygons = {{2, triangle(0, 1, 2)}, {5, triangle(1, 2, 3)}, {9, triangle(2, 3, 4)}};
  obj.drawing_bsp = leaf_tree(0, BspTreeType::Drawing);
  const Bytes sorted = testing::build_gfx_obj(obj);

  // The same mesh with its drawing polygons stored as 9, 2, 5.
  BinWriter w;
  w.write_u32(0);
  w.write_u32(GfxObj::HAS_DRAWING);
  w.write_u8(0);
  ASSERT_TRUE(obj.vertex_array.write(w));
  w.write_f32(0), w.write_f32(0), w.write_f32(0);
  w.write_u8(3);
  // The three drawing polygons are written by hand in the order 9, 2, 5. Unpacking keys them by
  // id, so packing the result must give the same bytes as the build from the sorted map.
  for (std::uint16_t id : {9, 2, 5}) {
    w.write_u16(id);
    ASSERT_TRUE(obj.polygons.at(id).write(w));
  }
  ASSERT_TRUE(obj.drawing_bsp->write(w, BspTreeType::Drawing));
  auto read = GfxObj::unpack(w.bytes());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->pack().value(), sorted);
}

TEST(GfxObj, PackRecomputesLayoutBitsAndKeepsOthers) {
  GfxObj obj;
  obj.flags = 0x04 | GfxObj::HAS_PHYSICS | GfxObj::HAS_TRAILING_ID;  // claims sections it lacks
  obj.drawing_bsp = leaf_tree(0, BspTreeType::Drawing);
  const Bytes bytes = obj.pack().value();
  // Byte 4 is the low byte of the flags word that follows the four-byte id. The 0x04 bit survives;
  // HAS_PHYSICS and HAS_TRAILING_ID are cleared because their sections are absent, and HAS_DRAWING
  // is set because a drawing tree exists.
  EXPECT_EQ(bytes[4], 0x04 | GfxObj::HAS_DRAWING);
  auto read = GfxObj::unpack(bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->flags, 0x04u | GfxObj::HAS_DRAWING);
  EXPECT_TRUE(read->drawing_bsp);
}

TEST(GfxObj, PruneKeepsOnlyPhysicsData) {
  GfxObj obj;
  obj.flags = GfxObj::HAS_PHYSICS | GfxObj::HAS_DRAWING | GfxObj::HAS_TRAILING_ID | 0x04;
  obj.surfaces = {0x08000001};
  for (std::uint16_t id = 0; id < 5; ++id) {
    obj.vertex_array.vertices[id] = SWVertex{1, {float(id), 1, 2}, {0, 0, 1}, {{0.5f, 0.5f}}};
  }
  // This triangle refers to vertices 0, -1 and 2. Only 0 and 2 exist among ids 0 to 4, so pruning
  // keeps exactly those two.
  obj.physics_polygons[3] = triangle(0, -1, 2);
  obj.physics_bsp = leaf_tree(1, BspTreeType::Physics);
  obj.polygons[1] = triangle(2, 3, 4);
  obj.drawing_bsp = leaf_tree(2, BspTreeType::Drawing);
  obj.trailing_id = 77;

  GfxObj pruned = obj;
  pruned.prune();
  // HAS_DRAWING is the only bit cleared; the trailing id, surfaces and physics polygons are left
  // as they were.
  EXPECT_EQ(pruned.flags, GfxObj::HAS_PHYSICS | GfxObj::HAS_TRAILING_ID | 0x04u);
  EXPECT_TRUE(pruned.polygons.empty());
  EXPECT_FALSE(pruned.drawing_bsp);
  ASSERT_EQ(pruned.vertex_array.vertices.size(), 2u);
  // A kept vertex keeps only its position: its first field becomes zero, its normal becomes all
  // zeros, and its uv list becomes empty.
  EXPECT_EQ(pruned.vertex_array.vertices.at(2), (SWVertex{0, {2, 1, 2}, {0, 0, 0}, {}}));
  EXPECT_TRUE(pruned.vertex_array.vertices.contains(0));
  EXPECT_EQ(pruned.physics_polygons, obj.physics_polygons);
  EXPECT_EQ(pruned.surfaces, obj.surfaces);
  EXPECT_EQ(pruned.trailing_id, obj.trailing_id);

  const Bytes bytes = pruned.pack().value();
  EXPECT_EQ(bytes[4] & GfxObj::HAS_DRAWING, 0);
  auto read = GfxObj::unpack(bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, pruned);
}

TEST(GfxObj, PruneWithoutPhysicsPolygonsDropsEveryVertex) {
  GfxObj obj;
  obj.flags = GfxObj::HAS_PHYSICS | GfxObj::HAS_DRAWING;
  obj.vertex_array.vertices[0] = SWVertex{};
  obj.polygons[0] = triangle(0, 0, 0);
  obj.physics_bsp = leaf_tree(0, BspTreeType::Physics);
  obj.drawing_bsp = leaf_tree(0, BspTreeType::Drawing);
  obj.prune();
  // With no physics polygons, nothing refers to a vertex, so all vertices go, and the flags keep
  // only HAS_PHYSICS.
  EXPECT_EQ(obj.flags, GfxObj::HAS_PHYSICS);
  EXPECT_TRUE(obj.polygons.empty());
  EXPECT_FALSE(obj.drawing_bsp);
  EXPECT_TRUE(obj.vertex_array.vertices.empty());
}

TEST(GfxObj, HugeCountsFailWithoutReserving) {
  // Surface count 0x3FFFFFFF in the four-byte compressed form, then nothing.
  const Bytes surfaces = {0, 0, 0, 1, 0, 0, 0, 0, 0xFF, 0x3F, 0xFF, 0xFF, 1, 2, 3, 4};
  // Only four bytes follow the count, so unpack must report end of input instead of reserving
  // space for the whole count first.
  EXPECT_TRUE(GfxObj::unpack(surfaces).error().bin_read_error().is_eof());
  // Physics polygon count 0x3FFFFFFF after an empty vertex array.
  const Bytes polygons = {0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x3F, 0xFF, 0xFF, 0, 0};
  EXPECT_TRUE(GfxObj::unpack(polygons).error().bin_read_error().is_eof());
}

}  // namespace
}  // namespace quorvane
