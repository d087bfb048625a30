/*
 * Tests decoding of `Scene` records: a scene id and an object count, followed by that many
 * fixed-size ObjectDesc records of 76 bytes. Cases are built by `kit::build_scene`, by hand at
 * known offsets, or from seeded random scenes, and must decode back exactly. Cut-off input must
 * fail as an end-of-input BinRead error carrying the field context where the cut fell. A count
 * larger than the bytes present must also fail.
 */
#include <gtest/gtest.h>

#include <random>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/file_type/scene.hpp"
#include "quorvane/testing/world.hpp"

using namespace quorvane;
namespace kit = quorvane::testing;

namespace {

// Only the id is set; the frame, scalars and words stay value-initialised, so scenes built from it
// differ only in ids.
ObjectDesc object(std::uint32_t id) {
  ObjectDesc d;
  d.object_id = id;
  return d;
}

}  // namespace

TEST(Scene, EmptyScene) {
  const auto s = Scene::unpack(kit::build_scene(Scene{0x120007AB, {}}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->id, 0x120007ABu);
  EXPECT_TRUE(s->objects.empty());
}

// 84 = 8-byte header (id, count) + one 76-byte object. The words are copied in host byte order.
TEST(Scene, SingleObjectOf84Bytes) {
  std::vector<std::uint8_t> bytes(84, 0);
  const auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
  put(0, 0x12000042);
  put(4, 1);
  put(8, 0x0100AAAA);
  // Offset 80 = 8 + 72, the third of the object's trailing words.
  put(80, 0xDEADBEEF);
  BinReader r(bytes);
  const auto s = Scene::read(r);
  ASSERT_TRUE(s);
  EXPECT_EQ(r.position(), 84u);
  ASSERT_EQ(s->objects.size(), 1u);
  const auto& o = s->objects[0];
  EXPECT_EQ(o.object_id, 0x0100AAAAu);
  EXPECT_EQ(o.frame.origin, Vector3{});
  // An all-zero orientation decodes as it is stored, with no normalisation.
  EXPECT_EQ(o.frame.orientation, (Quaternion{0, 0, 0, 0}));
  EXPECT_EQ(o.scalars, (std::array<float, 8>{}));
  EXPECT_EQ(o.words, (std::array<std::uint32_t, 3>{0, 0, 0xDEADBEEF}));
}

TEST(Scene, ObjectsKeepFileOrder) {
  const Scene scene{0x12000500, {object(0x01000001), object(0x01000002), object(0x01000003)}};
  EXPECT_EQ(Scene::unpack(kit::build_scene(scene)), scene);
}

// Stored order is id, origin (3 floats), orientation (4), 8 scalars, then 3 words: 4 + 60 + 12 =
// 76 bytes.
TEST(ObjectDesc, FieldsInStoredOrder) {
  const ObjectDesc d{0x01001234,
                     {{1.0f, 2.0f, 3.0f}, {0.5f, 0.25f, 0.125f, 0.0625f}},
                     {0.75f, 10.0f, 11.0f, 0.9f, 1.1f, 3.1415927f, 0.1f, 0.9f},
                     {0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC}};
  BinWriter w;
  w.write_u32(0x01001234);
  for (float f : {1.0f, 2.0f, 3.0f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.75f, 10.0f, 11.0f, 0.9f, 1.1f, 3.1415927f,
                  0.1f, 0.9f})
    w.write_f32(f);
  for (std::uint32_t v : {0xAAAAAAAAu, 0xBBBBBBBBu, 0xCCCCCCCCu}) w.write_u32(v);
  const auto bytes = std::move(w).take();
  ASSERT_EQ(bytes.size(), ObjectDesc::STORED_SIZE);
  EXPECT_EQ(bytes, kit::build_object_desc(d));
  BinReader r(bytes);
  EXPECT_EQ(ObjectDesc::read(r), d);
  EXPECT_EQ(r.position(), 76u);
}

// Seeds 0–19 give the same twenty random scenes on every run.
TEST(Scene, GeneratedScenesDecodeExactly) {
  for (unsigned seed = 0; seed < 20; ++seed) {
    std::mt19937 rng(seed);
    const auto s = kit::random_scene(rng);
    EXPECT_EQ(Scene::unpack(kit::build_scene(s)), s);
  }
}

TEST(Scene, ShortInputFails) {
  const Scene scene{0x12000500, {object(1), object(2)}};
  const auto bytes = kit::build_scene(scene);
  struct Case {
    std::size_t length;
    std::vector<std::string> contexts;
  };
  // The second object starts at 8 + 76 and its frame at 4 past that. +6 cuts inside the origin's
  // second float ('y'), and +18 cuts inside the orientation's second float, which the context
  // names 'x'. At +40 the cut falls past the 32 bytes of id and frame, in the scalars, so no
  // context is expected there.
  const Case cases[] = {
      // Inside the second object's frame: the frame's field context.
      {8 + 76 + 4 + 6, {"While parsing field 'y' in Vector3", "While parsing field 'origin' in Frame"}},
      {8 + 76 + 4 + 18, {"While parsing field 'x' in Quaternion", "While parsing field 'orientation' in Frame"}},
      // Inside its scalars or words: no context.
      {8 + 76 + 40, {}},
      {bytes.size() - 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const auto result = Scene::unpack(std::span(bytes).first(c.length));
    ASSERT_FALSE(result);
    ASSERT_EQ(result.error().kind(), DatError::Kind::BinRead);
    EXPECT_TRUE(result.error().bin_read_error().is_eof());
    EXPECT_EQ(result.error().bin_read_error().contexts, c.contexts);
  }
}

TEST(Scene, CountBeyondTheBytesFailsCleanly) {
  auto bytes = kit::build_scene(Scene{0x12000001, {object(1)}});
  // Bytes 4–7 hold the object count; all 0xFF claims far more objects than follow, and decoding
  // must end in an end-of-input error.
  bytes[4] = bytes[5] = bytes[6] = bytes[7] = 0xFF;
  const auto result = Scene::unpack(bytes);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().bin_read_error().is_eof());
}
