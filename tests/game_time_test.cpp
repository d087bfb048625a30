/*
 * Checks that TimeOfDay records and GameTime calendars decode from hand-built bytes and from
 * calendars generated by the testing kit. It also checks truncated inputs and inputs with a
 * corrupted count. A decode must consume exactly the bytes it is given, and when data runs short
 * it must fail with end of input, not with some other error.
 */
#include <gtest/gtest.h>

#include <random>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/file_type/game_time.hpp"
#include "quorvane/testing/tables.hpp"
#include "quorvane/testing/world.hpp"

using namespace quorvane;
namespace kit = quorvane::testing;

namespace {

// Lays out one TimeOfDay the way the reader expects: an f32 start, a u32 night word, a u16 name
// length, the name bytes, then zero padding to a four-byte boundary.
std::vector<std::uint8_t> time_of_day_bytes(float start, std::uint32_t night_word, std::string_view name) {
  BinWriter w;
  w.write_f32(start);
  w.write_u32(night_word);
  w.write_u16(static_cast<std::uint16_t>(name.size()));
  for (char c : name) w.write_u8(static_cast<std::uint8_t>(c));
  w.pad4();
  return std::move(w).take();
}

}  // namespace

TEST(TimeOfDay, ReadsStartNightWordAndPaddedName) {
  const auto bytes = time_of_day_bytes(0.5f, 1, "Night");
  // Four plus four plus two header bytes and five name bytes make 15, which the padding raises to
  // 16.
  ASSERT_EQ(bytes.size(), 16u);
  BinReader r(bytes);
  const auto t = TimeOfDay::read(r);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->start, 0.5f);
  EXPECT_TRUE(t->is_night);
  EXPECT_EQ(t->name, "Night");
  EXPECT_EQ(r.position(), 16u);
}

TEST(TimeOfDay, AnyNonZeroNightWordIsNight) {
  // The night flag is true for every nonzero word tested, including 2 and 0xFFFFFFFF, so the
  // reader does not insist on the word being exactly 1.
  for (const auto& [word, night] : {std::pair{0u, false}, {1u, true}, {2u, true}, {0xFFFFFFFFu, true}}) {
    const auto bytes = time_of_day_bytes(0.0f, word, "");
    BinReader r(bytes);
    const auto t = TimeOfDay::read(r);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->is_night, night) << word;
  }
}

TEST(GameTime, AllZeroCalendarIs36Bytes) {
  const std::vector<std::uint8_t> bytes(36, 0);
  BinReader r(bytes);
  const auto g = GameTime::read(r);
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, GameTime{});
  EXPECT_EQ(r.position(), 36u);
}

TEST(GameTime, GeneratedCalendarsDecodeExactly) {
  for (unsigned seed = 0; seed < 30; ++seed) {
    std::mt19937 rng(seed);
    const auto g = kit::random_game_time(rng);
    const auto bytes = kit::build_game_time(g);
    BinReader r(bytes);
    EXPECT_EQ(GameTime::read(r), g);
    EXPECT_EQ(r.position(), bytes.size());
  }
}

TEST(GameTime, EveryTruncationFailsWithEndOfInput) {
  std::mt19937 rng(3);
  auto g = kit::random_game_time(rng);
  g.times_of_day = {{0.25f, true, "Dusk"}};
  g.days_of_week = {"Morningthaw"};
  g.seasons = {{90, "Spring"}};
  const auto bytes = kit::build_game_time(g);
  const auto report = kit::decode_prefixes(
      bytes, [](std::span<const std::uint8_t> b) { return unpack_resource(b, GameTime::read); });
  // A prefix may end exactly on a record boundary only if nothing follows;
  // every strict prefix leaves a list or text short.
  EXPECT_TRUE(report.decoded.empty());
  EXPECT_TRUE(report.other_errors.empty());
}

TEST(GameTime, LyingCountFailsWithoutReserving) {
  std::vector<std::uint8_t> bytes(36, 0);
  // Bytes 24 to 27 hold the times-of-day count. At 0xFFFFFFFF with nothing after it, the read must
  // stop at end of input instead of first reserving room for that many entries.
  bytes[24] = bytes[25] = bytes[26] = bytes[27] = 0xFF;  // times-of-day count
  const auto result = unpack_resource(bytes, GameTime::read);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().bin_read_error().is_eof());
}
