#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "quorvane/dat/file_type/dxt.hpp"

using namespace quorvane;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Rgba = std::array<std::uint8_t, 4>;

Rgba pixel(const Bytes& image, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * width + x) * 4;
  return {image[at], image[at + 1], image[at + 2], image[at + 3]};
}

void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(Bytes& out, std::uint32_t v) {
  put_u16(out, static_cast<std::uint16_t>(v));
  put_u16(out, static_cast<std::uint16_t>(v >> 16));
}

// A colour block: end points and the index word.
Bytes colour_block(std::uint16_t c0, std::uint16_t c1, std::uint32_t indices) {
  Bytes out;
  put_u16(out, c0);
  put_u16(out, c1);
  put_u32(out, indices);
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Index word giving pixel p the colour index p % 4 (so column c has index c).
constexpr std::uint32_t INDEX_BY_COLUMN = 0xE4E4E4E4;
// Index word giving pixel p the colour index p / 4 (so row r has index r).
constexpr std::uint32_t INDEX_BY_ROW = 0xFFAA5500;

constexpr std::uint16_t RED = 0xF800;
constexpr std::uint16_t BLUE = 0x001F;

// Alpha index field (48 bits at bytes 2-7) giving pixel p the index p % 8.
Bytes dxt5_alpha(std::uint8_t a0, std::uint8_t a1) {
  std::uint64_t field = 0;
  for (unsigned p = 0; p < 16; ++p) field |= std::uint64_t{p % 8} << (3 * p);
  Bytes out{a0, a1};
  for (int i = 0; i < 6; ++i) out.push_back(static_cast<std::uint8_t>(field >> (8 * i)));
  return out;
}

}  // namespace

TEST(Dxt, ChannelExpansionUsesTheLibraryRounding) {
  const std::pair<std::uint32_t, std::uint8_t> five[] = {{0, 0},     {1, 8},     {2, 16},    {3, 25},   {20, 164},
                                                          {25, 205}, {29, 238}, {30, 247}, {31, 255}};
  for (auto [x, want] : five) EXPECT_EQ(expand5(x), want) << x;
  EXPECT_EQ(expand6(0), 0);
  EXPECT_EQ(expand6(53), 214);
  EXPECT_EQ(expand6(63), 255);
}

TEST(Dxt, Dxt1PaletteBranches) {
  struct Case {
    const char* name;
    std::uint16_t c0, c1;
    std::array<Rgba, 4> colours;  // indices 0 to 3
  };
  const Case cases[] = {
      {"four colours (c0 > c1)", RED, BLUE, {{{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}}}},
      {"three colours (c0 < c1)", BLUE, RED, {{{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 0}}}},
      {"three colours (c0 == c1)", 0x07E0, 0x07E0, {{{0, 255, 0, 255}, {0, 255, 0, 255}, {0, 255, 0, 255}, {0, 0, 0, 0}}}},
      // Mixed channels: c0 = (20, 53, 25), c1 = (3, 1, 29).
      {"expanded end points",
       (20 << 11) | (53 << 5) | 25,
       (3 << 11) | (1 << 5) | 29,
       {{{164, 214, 205, 255}, {25, 4, 238, 255}, {117, 144, 216, 255}, {71, 74, 227, 255}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decompress_dxt1(colour_block(c.c0, c.c1, INDEX_BY_COLUMN), 4, 4);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), 64u);
    for (std::uint32_t y = 0; y < 4; ++y)
      for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(pixel(*image, 4, x, y), c.colours[x]) << x << "," << y;
  }
}

TEST(Dxt, Dxt1AllTransparent) {
  const auto image = decompress_dxt1(Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 4, 4);
  ASSERT_TRUE(image);
  EXPECT_EQ(*image, Bytes(64, 0));
}

TEST(Dxt, Dxt3ExplicitAlphaAndAlwaysFourColours) {
  // Alpha nibbles: pixel 0 = 0xF, 1 = 0xF, 2 = 0, 3 = 0, then 1, 2, ... for 4 onwards.
  Bytes alpha{0xFF, 0x00, 0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB};
  // c0 < c1 would pick three colours in DXT1; DXT3 ignores the order.
  const auto image = decompress_dxt3(concat(alpha, colour_block(BLUE, RED, INDEX_BY_COLUMN)), 4, 4);
  ASSERT_TRUE(image);
  const std::uint8_t alphas[16] = {255, 255, 0, 0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204};
  const Rgba colours[4] = {{0, 0, 255, 0}, {255, 0, 0, 0}, {85, 0, 170, 0}, {170, 0, 85, 0}};
  for (unsigned p = 0; p < 16; ++p) {
    Rgba want = colours[p % 4];
    want[3] = alphas[p];
    EXPECT_EQ(pixel(*image, 4, p % 4, p / 4), want) << p;
  }
}

TEST(Dxt, Dxt5AlphaModes) {
  struct Case {
    std::uint8_t a0, a1;
    std::array<std::uint8_t, 8> alphas;  // indices 0 to 7
  };
  const Case cases[] = {
      {255, 0, {255, 0, 218, 182, 145, 109, 72, 36}},  // a0 > a1: eight steps
      {0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},   // a0 <= a1: six steps, then 0 and 255
      {90, 90, {90, 90, 90, 90, 90, 90, 0, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.a0} << "," << int{c.a1});
    const auto image = decompress_dxt5(concat(dxt5_alpha(c.a0, c.a1), colour_block(BLUE, RED, INDEX_BY_COLUMN)), 4, 4);
    ASSERT_TRUE(image);
    for (unsigned p = 0; p < 16; ++p) {
      const Rgba colours[4] = {{0, 0, 255, 0}, {255, 0, 0, 0}, {85, 0, 170, 0}, {170, 0, 85, 0}};
      Rgba want = colours[p % 4];
      want[3] = c.alphas[p % 8];
      EXPECT_EQ(pixel(*image, 4, p % 4, p / 4), want) << p;
    }
  }
  // All alpha indices 0 with a0 = 255: opaque everywhere.
  const auto opaque = decompress_dxt5(concat(Bytes{255, 0, 0, 0, 0, 0, 0, 0}, colour_block(RED, BLUE, 0)), 4, 4);
  ASSERT_TRUE(opaque);
  for (unsigned p = 0; p < 16; ++p) EXPECT_EQ(pixel(*opaque, 4, p % 4, p / 4), (Rgba{255, 0, 0, 255}));
}

TEST(Dxt, BlocksMapToImagePositionsAndPartialBlocksAreClipped) {
  // 6 x 5 image: 2 x 2 blocks. Block (0,0) red by column, (1,0) blue by
  // row, (0,1) green, (1,1) white; each block's own pattern must land in
  // place and nothing beyond the edges is written.
  const Bytes data = concat(concat(colour_block(RED, BLUE, INDEX_BY_COLUMN), colour_block(BLUE, RED, INDEX_BY_ROW)),
                            concat(colour_block(0x07E0, 0, 0), colour_block(0xFFFF, 0, 0)));
  const auto image = decompress_dxt1(data, 6, 5);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->size(), 6u * 5 * 4);
  const Rgba four[4] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}};
  const Rgba three[4] = {{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 0}};
  for (std::uint32_t y = 0; y < 5; ++y) {
    for (std::uint32_t x = 0; x < 6; ++x) {
      Rgba want;
      if (y < 4) want = x < 4 ? four[x] : three[y];
      else want = x < 4 ? Rgba{0, 255, 0, 255} : Rgba{255, 255, 255, 255};
      EXPECT_EQ(pixel(*image, 6, x, y), want) << x << "," << y;
    }
  }

  const auto small = decompress_dxt1(colour_block(RED, BLUE, 0), 3, 3);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->size(), 36u);
  for (std::size_t i = 0; i < 36; i += 4) EXPECT_EQ(pixel(*small, 3, (i / 4) % 3, (i / 4) / 3), (Rgba{255, 0, 0, 255}));
}

TEST(Dxt, ShortDataLeavesZeroPixels) {
  // 4 x 8 needs two blocks; one is given (plus a stray partial block).
  Bytes data = colour_block(RED, BLUE, 0);
  data.push_back(0xFF);
  const auto image = decompress_dxt1(data, 4, 8);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->size(), 128u);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 4; ++x)
      EXPECT_EQ(pixel(*image, 4, x, y), (y < 4 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 0, 0})) << x << "," << y;

  for (auto decode : {decompress_dxt3, decompress_dxt5}) {
    const auto none = decode(Bytes(15, 0xFF), 4, 4);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, Bytes(64, 0));
  }
}

TEST(Dxt, EmptyAndUnrepresentableDimensions) {
  for (auto decode : {decompress_dxt1, decompress_dxt3, decompress_dxt5}) {
    const Bytes block(16, 0xAB);
    EXPECT_EQ(decode(block, 0, 4), Bytes{});
    EXPECT_EQ(decode(block, 4, 0), Bytes{});
    EXPECT_EQ(decode({}, 0, 0), Bytes{});
    // width * height * 4 does not fit: refused before allocating.
    EXPECT_FALSE(decode(block, 0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_FALSE(decode(block, 0x80000000, 0x80000000));
  }
  EXPECT_EQ(rgba8_byte_count(3, 5), 60u);
  EXPECT_FALSE(rgba8_byte_count(0xFFFFFFFF, 0xFFFFFFFF));
}
