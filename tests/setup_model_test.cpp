/*
 * Checks that SetupModel's pack and unpack agree with the byte builder in the testing helpers and
 * with each other, byte for byte. A model from minimal_model or random_setup_model is packed or
 * built, unpacked, compared field by field and packed again. Other tests cut the bytes short or
 * hand-write bad counts. They check that each failure is an end-of-input or custom read error with
 * the expected position, message or field context.
 */
#include "quorvane/dat/file_type/setup_model.hpp"

#include "quorvane/dat/binary.hpp"

#include <gtest/gtest.h>

#include <random>

#include "quorvane/testing/geometry.hpp"

namespace quorvane {
namespace {

using testing::Bytes;

// The smallest model the tests use: one part, unit spheres and only the fifth trailer id set, so
// the other four trailer slots must read back empty.
SetupModel minimal_model() {
  SetupModel m;
  m.id = 0x02000002;
  m.parts = {0};
  m.height = 1.0f;
  m.radius = 1.0f;
  m.scalar_3 = 0.1f;
  m.scalar_4 = 0.1f;
  m.sorting_sphere = {{0, 0, 0}, 1};
  m.selection_sphere = {{0, 0, 0}, 1};
  m.trailer_ids[4] = 0x0E000123;
  return m;
}

TEST(SetupModel, MinimalModelIs108Bytes) {
  const SetupModel m = minimal_model();
  const Bytes bytes = m.pack().value();
  EXPECT_EQ(bytes.size(), 108u);
  // pack must produce exactly what the testing builder produces for the same model, so the two
  // encoders cross-check each other.
  EXPECT_EQ(bytes, testing::build_setup_model(m));
  auto read = SetupModel::unpack(bytes);
  ASSERT_TRUE(read) << read.error().to_string();
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(read->trailer_ids[i]) << i;
  EXPECT_EQ(read->trailer_ids[4], 0x0E000123u);
  EXPECT_EQ(*read, m);
}

TEST(SetupModel, RandomModelsRoundTripByteForByte) {
  for (unsigned seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // Each seed gives a different random model. Decoding the builder's bytes must return that
    // model, and packing it again must reproduce the same bytes, so no field is lost or reordered.
    const SetupModel m = testing::random_setup_model(rng);
    const Bytes bytes = testing::build_setup_model(m);
    auto read = SetupModel::unpack(bytes);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, m);
    EXPECT_EQ(read->pack().value(), bytes);
  }
}

TEST(SetupModel, TruncationAnywhereIsAReadError) {
  for (unsigned seed = 0; seed < 30; ++seed) {
    std::mt19937 rng(seed);
    const Bytes bytes = testing::build_setup_model(testing::random_setup_model(rng));
    // Every strict prefix, from empty to one byte short, must fail as end of input rather than
    // decode a partial model or fail some other way.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      auto cut = SetupModel::unpack(std::span(bytes).first(n));
      ASSERT_FALSE(cut) << seed << " " << n;
      ASSERT_TRUE(cut.error().bin_read_error().is_eof()) << cut.error().to_string();
    }
  }
}

TEST(SetupModel, FixedRecordsNameTheirFields) {
  SetupModel m = minimal_model();
  m.location_map_1[1] = LocationType{};
  m.cyl_spheres.push_back(CylSphere{});
  m.lights[0] = LightInfo{};
  const Bytes bytes = m.pack().value();
  // Offsets inside the model: 12 header + 4 part, 4 count + 4 key, then the location.
  struct Case {
    std::size_t cut;
    const char* context;
  };
  // With the offsets from the comment above, location is 24. cyl is 24 + 32 for the location
  // record + three 4-byte words = 68, and light is 68 + 80 = 148. So a cut at 26, for example,
  // ends two bytes into part_id.
  const std::size_t location = 24, cyl = location + 32 + 4 + 4 + 4, light = cyl + 20 + 4 + 16 + 32 + 4 + 4;
  const Case cases[] = {
      {location + 2, "While parsing field 'part_id' in LocationType"},
      {location + 10, "While parsing field 'frame' in LocationType"},
      {cyl + 14, "While parsing field 'radius' in CylSphere"},
      {light + 5, "While parsing field 'viewer_space_location' in LightInfo"},
      {light + 42, "While parsing field 'cone_angle' in LightInfo"},
  };
  for (const auto& c : cases) {
    auto cut = SetupModel::unpack(std::span(bytes).first(c.cut));
    ASSERT_FALSE(cut);
    // Only the last context on the error is compared; here it names the record type and the field
    // the cut landed in.
    EXPECT_EQ(cut.error().bin_read_error().contexts.back(), c.context) << c.cut;
  }
}

TEST(SetupModel, NegativePlacementCountFails) {
  BinWriter w;
  w.write_u32(0x02000002);
  w.write_u32(0);
  w.write_u32(0);
  w.write_u32(0);
  w.write_u32(0);
  // The id and four zero words fill bytes 0-19, giving zero parts and two empty maps at the count
  // offsets used in the last test, so the placement count -1 occupies bytes 20-23. The 200 zero
  // bytes keep the failure from being end of input, and the reported position 24 is just past the
  // count.
  w.write_i32(-1);
  w.write_bytes(Bytes(200, 0));
  auto m = SetupModel::unpack(w.bytes());
  ASSERT_FALSE(m);
  const auto& e = m.error().bin_read_error();
  EXPECT_EQ(e.cause, BinReadError::Cause::Custom);
  EXPECT_EQ(e.message, "SetupModel 0x02000002 declared negative placement count -1");
  EXPECT_EQ(e.position, 24u);
}

TEST(SetupModel, MapsAreWrittenInAscendingSignedOrder) {
  SetupModel m = minimal_model();
  // Each entry's part_id equals its key, so the entries stay distinguishable after shuffling.
  for (std::int32_t key : {-1, 2, 5}) m.location_map_2[key] = LocationType{std::uint32_t(key), {}};
  const Bytes sorted = m.pack().value();

  // Store the entries as 5, -1, 2 and read them back.
  Bytes shuffled = sorted;
  const std::size_t entries = 12 + 4 + 4 + 4;  // header, one part, empty first map, second map count
  // Each second-map entry is a 4-byte key plus a 32-byte LocationType, so the keys -1, 2 and 5
  // start at 24, 60 and 96.
  const std::size_t entry = 36;
  // Moves the key-5 entry from 96 to 24 and the -1 and 2 entries to 60 and 96, giving the order 5,
  // -1, 2.
  std::copy_n(sorted.begin() + entries + 2 * entry, entry, shuffled.begin() + entries);
  std::copy_n(sorted.begin() + entries, 2 * entry, shuffled.begin() + entries + entry);
  ASSERT_NE(shuffled, sorted);
  auto read = SetupModel::unpack(shuffled);
  ASSERT_TRUE(read);
  // Packing again must restore the sorted order, so keys are written as signed values: -1 before
  // 2, where unsigned order would put it last.
  EXPECT_EQ(read->pack().value(), sorted);
}

TEST(SetupModel, PruneDropsLightsOnly) {
  SetupModel m = minimal_model();
  m.parts = {0x01000001, 0x01000002};
  m.placement_frames[0] = AnimationFrame{{Frame{}, Frame{}}, {}};
  m.lights[3] = LightInfo{{}, 0xFFFFFFFF, 1, 2, 3};
  // prune must clear the lights while leaving both parts and the two-frame placement untouched.
  m.prune();
  auto read = SetupModel::unpack(m.pack().value());
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->lights.empty());
  EXPECT_EQ(read->parts.size(), 2u);
  EXPECT_EQ(read->placement_frames.at(0).frames.size(), 2u);
}

TEST(SetupModel, HugeCountsFailWithoutReserving) {
  for (std::size_t count_at : {8u, 12u, 16u, 20u}) {  // parts, both location maps, placements
    Bytes bytes(12 + 4 * 4, 0);
    bytes[0] = 2;
    // Each pass puts 0x7FFFFFFF, little endian, into one count of an otherwise zero 28-byte input.
    // The decode must stop at end of input instead of first allocating room for that many
    // elements.
    bytes[count_at] = bytes[count_at + 1] = bytes[count_at + 2] = 0xFF;
    bytes[count_at + 3] = 0x7F;
    auto m = SetupModel::unpack(bytes);
    ASSERT_FALSE(m) << count_at;
    EXPECT_TRUE(m.error().bin_read_error().is_eof()) << count_at;
  }
}

}  // namespace
}  // namespace quorvane
