/*
 * Checks that AnimationHook reads a type word and a param word, then a payload whose length the
 * type decides. The read must stop exactly at the hook's end and write back the same bytes. Type 5
 * carries a variable id padded to whole words, type 27 is refused with a custom error at position
 * 8, and every cut-short input fails as end of input. AnimationFrame is read with a
 * caller-supplied part count, then a counted hook list. It is checked against hand-built bytes,
 * every truncation, a huge count, and 300 seeded random frames that must round-trip byte for byte.
 */
#include "quorvane/dat/file_type/animation_hook.hpp"

#include "quorvane/dat/binary.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "quorvane/testing/geometry.hpp"

namespace quorvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Serializes a hook through its own write into a fresh writer and returns the bytes.
Bytes write_hook(const AnimationHook& hook) {
  BinWriter w;
  hook.write(w);
  return std::move(w).take();
}

struct HookCase {
  const char* name;
  Bytes bytes;
  std::uint32_t hook_type;
  std::uint32_t hook_param;
  Bytes payload;
};

TEST(AnimationHook, ReadsPayloadWithPaddingAndWritesItBack) {
  // In the first case the id value 0x4242 has its top bit clear, giving part byte 0x03, two id
  // bytes and one zero pad. In the third, 0x8001 has the top bit set, so two more id bytes follow
  // and three pad bytes bring the payload to 8.
  const std::vector<HookCase> cases = {
      {"replace object, compact id, 1 padding byte",
       {5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x42, 0x42, 0x00},
       5, 0xFFFFFFFF, {0x03, 0x42, 0x42, 0x00}},
      {"replace object, compact id",
       {5, 0, 0, 0, 0, 0, 0, 0, 0x07, 0x34, 0x12, 0x00},
       5, 0, {0x07, 0x34, 0x12, 0x00}},
      {"replace object, extended id, 3 padding bytes",
       {5, 0, 0, 0, 1, 0, 0, 0, 0x09, 0x01, 0x80, 0x45, 0x23, 0x00, 0x00, 0x00},
       5, 1, {0x09, 0x01, 0x80, 0x45, 0x23, 0x00, 0x00, 0x00}},
      {"no payload", {17, 0, 0, 0, 2, 0, 0, 0}, 17, 2, {}},
      {"4-byte payload", {25, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, 25, 0, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes input = c.bytes;
    input.push_back(0xEE);  // a following byte the hook must not take
    BinReader r(input);
    auto hook = AnimationHook::read(r);
    ASSERT_TRUE(hook) << hook.error().to_string();
    // The reader must stop exactly at the hook's last byte, padding included, leaving the trailing
    // 0xEE unread.
    EXPECT_EQ(r.position(), c.bytes.size());
    EXPECT_EQ(hook->hook_type, c.hook_type);
    EXPECT_EQ(hook->hook_param, c.hook_param);
    EXPECT_EQ(hook->payload, c.payload);
    // Writing back must reproduce the input, padding included, without the trailing byte.
    EXPECT_EQ(write_hook(*hook), c.bytes);
  }
}

TEST(AnimationHook, PayloadLengthFollowsType) {
  // hook_type -> payload bytes
  const std::vector<std::pair<std::uint32_t, std::size_t>> lengths = {
      {0, 0},   {4, 0},   {17, 0},  {1, 4},   {2, 4},   {6, 4},   {14, 4},  {15, 4},  {16, 4},
      {18, 4},  {25, 4},  {12, 8},  {19, 8},  {23, 8},  {8, 12},  {10, 12}, {20, 12}, {22, 12},
      {24, 12}, {7, 16},  {9, 16},  {11, 16}, {21, 16}, {3, 28},  {13, 40}, {26, 40},
  };
  for (const auto& [type, length] : lengths) {
    SCOPED_TRACE(type);
    Bytes input = {static_cast<std::uint8_t>(type), 0, 0, 0, 0, 0, 0, 0};
    // Four spare 0xAB bytes follow the payload, so reading too far would show up in the position
    // check.
    input.resize(input.size() + length + 4, 0xAB);
    BinReader r(input);
    auto hook = AnimationHook::read(r);
    ASSERT_TRUE(hook);
    EXPECT_EQ(hook->payload.size(), length);
    EXPECT_EQ(r.position(), 8 + length);
  }
}

TEST(AnimationHook, UnsupportedTypeFails) {
  const Bytes input = {27, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  BinReader r(input);
  auto hook = AnimationHook::read(r);
  ASSERT_FALSE(hook);
  EXPECT_EQ(hook.error().cause, BinReadError::Cause::Custom);
  EXPECT_EQ(hook.error().message, "Unsupported AnimationHook type: 0x0000001B");
  // Position 8 shows that the type and param words are consumed before the type is rejected.
  EXPECT_EQ(hook.error().position, 8u);
}

TEST(AnimationHook, TruncatedHookFailsWithEndOfInput) {
  const Bytes full = {5, 0, 0, 0, 1, 0, 0, 0, 0x09, 0x01, 0x80, 0x45, 0x23, 0x00, 0x00, 0x00};
  // Every proper prefix, from empty to one byte short, including cuts inside the padding, must
  // fail as end of input.
  for (std::size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    BinReader r{std::span(full).first(n)};
    auto hook = AnimationHook::read(r);
    ASSERT_FALSE(hook);
    EXPECT_TRUE(hook.error().is_eof());
  }
}

TEST(AnimationFrame, ReadsOneFramePerPartThenHooks) {
  BinWriter w;
  for (int part = 0; part < 2; ++part) {
    write_frame(w, Frame{{1.0f * part, 2.0f, 3.0f}, {1.0f, 0.0f, 0.0f, 0.0f}});
  }
  // The hook count comes after both part frames, and the part count itself is never written; read
  // gets it as an argument.
  w.write_u32(2);
  w.write_bytes(Bytes{17, 0, 0, 0, 0, 0, 0, 0});
  w.write_bytes(Bytes{5, 0, 0, 0, 0, 0, 0, 0, 0x07, 0x34, 0x12, 0x00});
  const Bytes bytes = std::move(w).take();

  BinReader r(bytes);
  auto frame = AnimationFrame::read(r, 2);
  ASSERT_TRUE(frame) << frame.error().to_string();
  EXPECT_EQ(r.position(), bytes.size());
  ASSERT_EQ(frame->frames.size(), 2u);
  // Part 1 was written with x = 1.0f * 1, which checks that the frames keep their order.
  EXPECT_EQ(frame->frames[1].origin.x, 1.0f);
  ASSERT_EQ(frame->hooks.size(), 2u);
  EXPECT_EQ(frame->hooks[1].payload, (Bytes{0x07, 0x34, 0x12, 0x00}));

  BinWriter out;
  frame->write(out);
  EXPECT_EQ(out.bytes(), bytes);

  // Every truncation of the frame bytes must fail.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    BinReader cut{std::span(bytes).first(n)};
    EXPECT_FALSE(AnimationFrame::read(cut, 2)) << n;
  }
}

TEST(AnimationFrame, RandomFramesRoundTripByteForByte) {
  for (unsigned seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // Part counts cycle from 0 to 3 across seeds, so frames with no parts are covered too.
    const std::uint32_t parts = seed % 4;
    const AnimationFrame frame = testing::random_animation_frame(rng, parts);
    const Bytes bytes = testing::build_animation_frame(frame);
    BinReader r(bytes);
    auto read = AnimationFrame::read(r, parts);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, frame);
    BinWriter w;
    read->write(w);
    EXPECT_EQ(w.bytes(), bytes);
  }
}

TEST(AnimationFrame, HugeHookCountFailsWithoutReserving) {
  // The count claims 0xFFFFFFFF hooks but only one 8-byte hook follows, so the read must run out
  // of input and report end of input.
  const Bytes input = {0xFF, 0xFF, 0xFF, 0xFF, 17, 0, 0, 0, 0, 0, 0, 0};
  BinReader r(input);
  auto frame = AnimationFrame::read(r, 0);
  ASSERT_FALSE(frame);
  EXPECT_TRUE(frame.error().is_eof());
}

}  // namespace
}  // namespace quorvane
