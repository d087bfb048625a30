/*
 * Checks the graphics records Quaternion, Frame, SWVertex, CVertexArray and Polygon for their byte
 * layout, for round trips through their read and write methods, and for their failures. A failed
 * read reports end of input, with one context per nested field from the innermost outward. A
 * failed Frame read also leaves the reader where it started.
 */
#include "quorvane/dat/graphics.hpp"

#include "quorvane/dat/binary.hpp"

#include <gtest/gtest.h>

#include <random>
#include <type_traits>

#include "quorvane/testing/geometry.hpp"

namespace quorvane {
namespace {

using testing::Bytes;

// Writes one record to a fresh writer and returns its bytes. When a record's write returns a
// value, that value is checked for success; a void write is simply called.
template <class T>
Bytes written(const T& record) {
  BinWriter w;
  if constexpr (std::is_void_v<decltype(record.write(w))>) {
    record.write(w);
  } else {
    EXPECT_TRUE(record.write(w));
  }
  return std::move(w).take();
}

TEST(FixedRecords, QuaternionIsScalarFirstAndFrameIs28Bytes) {
  Bytes q = {0x00, 0x00, 0x80, 0x3F};
  q.resize(16, 0);
  BinReader qr(q);
  auto quat = read_quaternion(qr);
  ASSERT_TRUE(quat);
  // The leading 1.0f lands in the first quaternion field, so the scalar part is stored before the
  // vector part.
  EXPECT_EQ(*quat, (Quaternion{1.0f, 0.0f, 0.0f, 0.0f}));

  Bytes f(30, 0);
  BinReader fr(f);
  ASSERT_TRUE(read_frame(fr));
  // Thirty zero bytes are offered but only 28 are read: a 12-byte origin followed by the 16-byte
  // quaternion.
  EXPECT_EQ(fr.position(), 28u);
}

TEST(FixedRecords, FailureNamesNestedFieldsAndRewinds) {
  const Bytes f(6, 0);  // ends inside origin.y
  BinReader r(f);
  auto frame = read_frame(r);
  ASSERT_FALSE(frame);
  EXPECT_TRUE(frame.error().is_eof());
  EXPECT_EQ(frame.error().contexts,
            (std::vector<std::string>{"While parsing field 'y' in Vector3", "While parsing field 'origin' in Frame"}));
  EXPECT_EQ(r.position(), 0u);
}

TEST(SWVertex, LayoutAndFieldContexts) {
  const SWVertex bare{0, {1, 2, 3}, {0, 0, 1}, {}};
  // Without uvs a vertex is 26 bytes, and the two uvs add 16 more for 42. Cutting at 40 therefore
  // stops inside the uv list, while an empty input fails on the first field, num_uvs.
  EXPECT_EQ(written(bare).size(), 26u);

  SWVertex with_uvs{2, {1, 2, 3}, {0, 0, 1}, {{0.5f, 0.25f}, {1, 1}}};
  const Bytes bytes = testing::build_sw_vertex(with_uvs);
  ASSERT_EQ(bytes.size(), 42u);
  BinReader r(bytes);
  auto v = SWVertex::read(r);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, with_uvs);

  BinReader empty(std::span<const std::uint8_t>{});
  EXPECT_EQ(SWVertex::read(empty).error().contexts.back(), "While parsing field 'num_uvs' in SWVertex");
  BinReader cut{std::span(bytes).first(40)};
  EXPECT_EQ(SWVertex::read(cut).error().contexts.back(), "While parsing field 'uvs' in SWVertex");
}

TEST(CVertexArray, OtherVertexTypeConsumesOnlyItsCount) {
  // Vertex type 2 with count 5: only the eight bytes of type and count are consumed and no
  // vertices are kept. Writing the array back gives a count of zero.
  const Bytes bytes = {2, 0, 0, 0, 5, 0, 0, 0, 0xAA};
  BinReader r(bytes);
  auto array = CVertexArray::read(r);
  ASSERT_TRUE(array);
  EXPECT_EQ(r.position(), 8u);
  EXPECT_TRUE(array->vertices.empty());
  EXPECT_EQ(written(*array), (Bytes{2, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(CVertexArray, EntriesAreWrittenInAscendingIdOrderAndLastRepeatWins) {
  BinWriter w;
  w.write_u32(1);
  w.write_u32(4);
  // Id 3 appears twice, so the array holds three vertices. Writing it lists them as 3, 5, 7, the
  // same bytes as an array built in that order.
  for (std::uint16_t id : {7, 3, 5, 3}) {
    w.write_u16(id);
    ASSERT_TRUE((SWVertex{0, {float(id), 0, 0}, {}, {}}.write(w)));
  }
  BinReader r(w.bytes());
  auto array = CVertexArray::read(r);
  ASSERT_TRUE(array);
  ASSERT_EQ(array->vertices.size(), 3u);
  CVertexArray sorted;
  for (std::uint16_t id : {3, 5, 7}) sorted.vertices[id] = SWVertex{0, {float(id), 0, 0}, {}, {}};
  EXPECT_EQ(written(*array), testing::build_vertex_array(sorted));
}

TEST(Polygon, SizeFollowsFlagsAndSides) {
  struct Case {
    std::uint8_t num_vertices, flags;
    std::int32_t sides_type;
    std::size_t size;
  };
  const Case cases[] = {
      {3, 0x00, 0, 19}, {3, 0x00, 2, 22}, {3, 0x04, 2, 19}, {3, 0x0C, 2, 16}, {3, 0x08, 2, 19},
      {3, 0x04, 0, 16}, {0, 0x00, 2, 10}, {0, 0xFF, 2, 10}, {0, 0x00, 0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.num_vertices) << " " << int(c.flags) << " " << c.sides_type);
    // Builds a 10-byte header followed by four rising bytes per vertex, more than any case reads.
    // For three vertices the cases show two bytes per vertex, plus one 3-byte group when
    // sides_type is 0 and two when it is 2; in the cases shown, flags 0x04 and 0x08 each remove
    // one group. For example, sides 2 with no flags gives 10 + 6 + 3 + 3 = 22. With no vertices
    // the size stays 10 whatever the flags.
    Bytes bytes = {c.num_vertices, c.flags, static_cast<std::uint8_t>(c.sides_type), 0, 0, 0, 1, 0, 2, 0};
    for (int i = 0; i < 4 * c.num_vertices; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    BinReader r(bytes);
    auto p = Polygon::read(r);
    ASSERT_TRUE(p);
    EXPECT_EQ(r.position(), c.size);
    EXPECT_EQ(written(*p), Bytes(bytes.begin(), bytes.begin() + c.size));
  }
}

TEST(Records, RandomRecordsRoundTripAndFailCleanlyWhenCut) {
  for (unsigned seed = 0; seed < 200; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const Polygon polygon = testing::random_polygon(rng);
    const CVertexArray array = testing::random_vertex_array(rng);
    const Bytes polygon_bytes = testing::build_polygon(polygon);
    const Bytes array_bytes = testing::build_vertex_array(array);

    BinReader pr(polygon_bytes);
    auto p = Polygon::read(pr);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, polygon);
    EXPECT_EQ(written(*p), polygon_bytes);
    BinReader ar(array_bytes);
    auto a = CVertexArray::read(ar);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, array);
    EXPECT_EQ(written(*a), array_bytes);

    for (std::size_t n = 0; n < polygon_bytes.size(); ++n) {
      BinReader cut{std::span(polygon_bytes).first(n)};
      ASSERT_TRUE(Polygon::read(cut).error().is_eof());
    }
    for (std::size_t n = 0; n < array_bytes.size(); ++n) {
      BinReader cut{std::span(array_bytes).first(n)};
      ASSERT_TRUE(CVertexArray::read(cut).error().is_eof());
    }
  }
}

TEST(CVertexArray, HugeCountFailsAtTheFirstMissingVertex) {
  // Only two bytes follow the count 0xFFFFFFFF, so the read fails with end of input at the first
  // vertex rather than first reserving space for the whole count.
  const Bytes bytes = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
  BinReader r(bytes);
  auto array = CVertexArray::read(r);
  ASSERT_FALSE(array);
  EXPECT_TRUE(array.error().is_eof());
}

}  // namespace
}  // namespace quorvane
