/*
 * Checks SoundTable decoding on hand-built little-endian bytes and on random tables from the
 * testing builder, and checks resolve_sound, which maps a sound code to a wave id. The bytes below
 * follow this layout: id, hash_key, and a hash count with key-plus-three-floats entries. Then
 * comes a sound count with, per sound, a code, an entry count, wave-plus-three-floats entries and
 * a trailing word.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "quorvane/dat/file_type/sound_table.hpp"
#include "quorvane/testing/media.hpp"
#include "quorvane/testing/tables.hpp"

using namespace quorvane;
using namespace quorvane::testing;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Appends v low byte first.
void put_u32(Bytes& b, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
// Copies the float's bit pattern into an integer so it is written unchanged.
void put_f32(Bytes& b, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  put_u32(b, v);
}

// The example table: one hash entry, one sound 0x12 -> wave 1.
Bytes example_table() {
  Bytes b;
  for (std::uint32_t v : {0x20000001u, 123u, 1u, 1u}) put_u32(b, v);
  for (float f : {0.0f, 1.0f, 1.0f}) put_f32(b, f);
  for (std::uint32_t v : {1u, 0x12u, 1u, 1u}) put_u32(b, v);
  for (float f : {0.0f, 1.0f, 1.0f}) put_f32(b, f);
  put_u32(b, 0);
  return b;
}

}  // namespace

TEST(SoundTable, DecodesAndResolves) {
  const SoundTable t = *SoundTable::unpack(example_table());
  EXPECT_EQ(t.id, 0x20000001u);
  EXPECT_EQ(t.hash_key, 123);
  EXPECT_EQ(t.hashes, (std::map<std::uint32_t, std::array<float, 3>>{{1, {0.0f, 1.0f, 1.0f}}}));
  ASSERT_EQ(t.sounds.size(), 1u);
  EXPECT_EQ(t.sounds.at(0x12), (SoundData{{SoundEntry{1, 0.0f, 1.0f, 1.0f}}, 0}));
  EXPECT_EQ(t.resolve_sound(0x12), 1u);
  EXPECT_FALSE(t.resolve_sound(0xFFFFFFFF));

  SoundTable empty_list = t;
  empty_list.sounds[0x58] = SoundData{{}, 7};
  // A sound that is present but has no entries resolves to nothing, just like an unknown code.
  EXPECT_FALSE(SoundTable::unpack(build_sound_table(empty_list))->resolve_sound(0x58));

  std::mt19937 rng(9);
  for (int i = 0; i < 50; ++i) {
    const SoundTable r = random_sound_table(rng);
    EXPECT_EQ(SoundTable::unpack(build_sound_table(r)), r);
  }
}

TEST(SoundTable, CountsRepeatsAndTruncation) {
  // Negative counts mean none.
  Bytes negative;
  // Both counts are negative as signed 32-bit values, 0xFFFFFFFF being -1.
  for (std::uint32_t v : {0x20000002u, 0u, 0xFFFFFFFFu, 0x80000000u}) put_u32(negative, v);
  const SoundTable none = *SoundTable::unpack(negative);
  EXPECT_TRUE(none.hashes.empty());
  EXPECT_TRUE(none.sounds.empty());

  // A repeated sound code keeps the record read last.
  Bytes repeated;
  for (std::uint32_t v : {0x20000003u, 0u, 0u, 2u}) put_u32(repeated, v);
  for (std::uint32_t wave : {0x0A000001u, 0x0A000002u}) {
    // Code 0x2E and one entry holding the given wave and three zero floats, then the trailing
    // word.
    for (std::uint32_t v : {0x2Eu, 1u, wave, 0u, 0u, 0u, 0u}) put_u32(repeated, v);
  }
  EXPECT_EQ(SoundTable::unpack(repeated)->resolve_sound(0x2E), 0x0A000002u);

  // An entry count the input cannot hold fails without reserving for it.
  Bytes huge;
  for (std::uint32_t v : {0x20000004u, 0u, 0u, 1u, 0x2Eu, 0xFFFFFFFFu}) put_u32(huge, v);
  // The input ends right after the entry count, so the failure must be end of input.
  EXPECT_TRUE(SoundTable::unpack(huge).error().bin_read_error().is_eof());

  // Every strict prefix (shorter than 12 bytes included) is a bare end of input.
  const auto report = decode_prefixes(example_table(), SoundTable::unpack);
  EXPECT_TRUE(report.decoded.empty());
  EXPECT_TRUE(report.other_errors.empty());
  // The sound table adds no field context to its read errors.
  EXPECT_TRUE(report.contexts.empty());
  // An 11-byte input fails before any field is complete and reports the plain end-of-input text.
  EXPECT_EQ(SoundTable::unpack(Bytes(11, 0)).error().bin_read_error().cause_text(), "failed to fill whole buffer");
}
