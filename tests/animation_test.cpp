/*
 * Checks that Animation::unpack decodes animation records built by hand with BinWriter and built
 * by the testing kit. The position-frame section is read only when flag bit 0x01 is set, and
 * unknown flag bits are dropped. Random animations must survive a build-and-decode round trip.
 * Truncated input, an unsupported hook type and huge part or frame counts must all fail.
 */
#include <gtest/gtest.h>

#include <random>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/file_type/animation.hpp"
#include "quorvane/testing/tables.hpp"
#include "quorvane/testing/world.hpp"

using namespace quorvane;
namespace kit = quorvane::testing;

namespace {

// Zero translation with quaternion (1, 0, 0, 0), used as the single part frame so tests can
// compare decoded frames by value.
const Frame IDENTITY{{0, 0, 0}, {1, 0, 0, 0}};

// id 0x03001234, one part, one key frame with no hooks; a root frame at
// (1, 2, 3) when `flags` has bit 0x01.
std::vector<std::uint8_t> one_frame_animation(std::uint32_t flags) {
  BinWriter w;
  // Header words in read order are id, flags, part count 1 and frame count 1. Bit 0x01 makes
  // unpack read one root frame before the part frames.
  for (std::uint32_t v : {0x03001234u, flags, 1u, 1u}) w.write_u32(v);
  if (flags & 1) write_frame(w, Frame{{1, 2, 3}, {1, 0, 0, 0}});
  write_frame(w, IDENTITY);
  w.write_u32(0);  // hooks
  return std::move(w).take();
}

}  // namespace

TEST(Animation, PositionFramesFollowTheFlag) {
  const auto with = Animation::unpack(one_frame_animation(1));
  ASSERT_TRUE(with) << with.error().to_string();
  EXPECT_EQ(with->id, 0x03001234u);
  EXPECT_EQ(with->pos_frames, (std::vector{Frame{{1, 2, 3}, {1, 0, 0, 0}}}));
  ASSERT_EQ(with->part_frames.size(), 1u);
  EXPECT_EQ(with->part_frames[0].frames, std::vector{IDENTITY});
  EXPECT_TRUE(with->part_frames[0].hooks.empty());

  const auto without = Animation::unpack(one_frame_animation(0));
  ASSERT_TRUE(without);
  EXPECT_TRUE(without->pos_frames.empty());
  EXPECT_EQ(without->part_frames, with->part_frames);
}

TEST(Animation, UnknownFlagBitsAreDropped) {
  auto bytes = one_frame_animation(1);
  // Byte 4 is the low byte of the flags word, so this sets bits beyond 0x01 while keeping the
  // position frame; only HAS_POS_FRAMES survives decoding.
  bytes[4] = 0xFF;
  const auto a = Animation::unpack(bytes);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->flags, Animation::HAS_POS_FRAMES);
  EXPECT_EQ(a->pos_frames.size(), 1u);
}

TEST(Animation, GeneratedAnimationsDecodeExactly) {
  for (unsigned seed = 0; seed < 30; ++seed) {
    std::mt19937 rng(seed);
    const auto a = kit::random_animation(rng);
    EXPECT_EQ(Animation::unpack(kit::build_animation(a)), a);
  }
}

TEST(Animation, TruncationAndBadHooksFail) {
  std::mt19937 rng(5);
  Animation a;
  // Draws until every section is non-empty, so some prefix of the built bytes ends inside each of
  // position frames, part frames and hooks.
  do a = kit::random_animation(rng);
  while (a.num_frames == 0 || a.num_parts == 0 || a.part_frames[0].hooks.empty() || a.pos_frames.empty());
  const auto bytes = kit::build_animation(a);
  const auto report = kit::decode_prefixes(bytes, Animation::unpack);
  EXPECT_TRUE(report.decoded.empty());
  EXPECT_TRUE(report.other_errors.empty());

  // A hook type beyond 26 passes the hook reader's error through.
  auto bad = one_frame_animation(0);
  bad.back() = 1;  // one hook
  // Appends hook type 27, one past the highest supported type 26, and a zero word, each as four
  // little-endian bytes.
  for (std::uint32_t v : {27u, 0u}) {
    for (int i = 0; i < 4; ++i) bad.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  const auto result = Animation::unpack(bad);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().bin_read_error().cause_text(), "Unsupported AnimationHook type: 0x0000001B");
}

TEST(Animation, HugeCountsFailWithoutReserving) {
  // Each pair is a part count and a frame count with no frame bytes after them. With flag 1 set,
  // unpack must run out of input and report end of file rather than succeed.
  for (const auto& [parts, frames] : {std::pair{0xFFFFFFFFu, 1u}, {0u, 0xFFFFFFFFu}, {1u, 0xFFFFFFFFu}}) {
    BinWriter w;
    for (std::uint32_t v : {0x03000001u, 1u, parts, frames}) w.write_u32(v);
    const auto result = Animation::unpack(w.bytes());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().bin_read_error().is_eof());
  }
}
