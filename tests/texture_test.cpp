/*
 * Tests texture and palette decoding. Texture::unpack parses stored bytes into a Texture, and
 * to_rgba8 turns its source_data into RGBA8 bytes, calling a palette-fetch callback only for
 * palettized formats. The cases cover round trips through build_texture, the output of each
 * supported format, error kinds and texts with the number of fetches made before failing, the DXT
 * padding limit, empty images, pixel-format codes and names, and truncated or negative-length
 * input. FetchSpy is the shared callback that counts calls and records which palette id was
 * requested.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/testing/media.hpp"
#include "quorvane/testing/tables.hpp"

using namespace quorvane;
using namespace quorvane::testing;
using Kind = SurfacePixelFormat::Kind;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Colors are packed with alpha in the top byte, then red, green and blue, so index 3 (0x80112233)
// converts to 11 22 33 80. The 0x80 alpha shows that palette alpha passes through. The id matches
// the default palette id the tests give to texture_of.
const Palette TEST_PALETTE{0x04001000, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80112233}};

// A palette callback that counts its calls and records the id asked for.
struct FetchSpy {
  int calls = 0;
  std::uint32_t asked = 0;
  // Every call returns this value, so a test can set it to an error to make each fetch fail.
  std::expected<Palette, std::string> answer = TEST_PALETTE;
  // The lambda captures this, so the spy must outlive every conversion that uses the returned
  // callback.
  Texture::PaletteFetch fn() {
    return [this](std::uint32_t id) {
      ++calls;
      asked = id;
      return answer;
    };
  }
};

}  // namespace

TEST(Texture, DecodesTheStoredLayout) {
  // The stored bytes 10 20 30 come out reversed as R=30 G=20 B=10 with alpha FF. A null callback
  // is enough because R8G8B8 never fetches a palette.
  const Texture rgb = *Texture::unpack(build_texture(texture_of(Kind::R8G8B8, 1, 1, {0x10, 0x20, 0x30})));
  EXPECT_EQ(rgb.width, 1u);
  EXPECT_FALSE(rgb.default_palette_id);
  EXPECT_EQ(*rgb.to_rgba8(nullptr), (Bytes{0x30, 0x20, 0x10, 0xFF}));

  // Exact bytes, palette id after the pixels.
  const Bytes p8 = {0x34, 0x12, 0x00, 0x06, 7, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 41, 0, 0, 0,
                    3,    0,    0,    0,    0, 1, 2, 0x00, 0x10, 0x00, 0x04, 0xEE};
  // The bytes are id, _unknown=7, width=3, height=1, format_raw=41 (P8), length=3, the three
  // pixels, and then the palette id. The trailing 0xEE is left unread without failing.
  const Texture t = *Texture::unpack(p8);
  EXPECT_EQ(t.id, 0x06001234u);
  EXPECT_EQ(t._unknown, 7u);
  EXPECT_EQ(t.format(), SurfacePixelFormat(Kind::P8));
  EXPECT_EQ(t.source_data, (Bytes{0, 1, 2}));
  EXPECT_EQ(t.default_palette_id, 0x04001000u);
  // Three colors are enough for indices 0 to 2. The lambda ignores the requested id.
  Palette rgb_palette{0x04001000, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF}};
  EXPECT_EQ(*t.to_rgba8([&](std::uint32_t) { return rgb_palette; }),
            (Bytes{0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0xFF, 0xFF}));

  // A fixed seed keeps the 200 random round trips repeatable, and each texture must come back
  // unchanged after build_texture followed by unpack.
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    const Texture r = random_texture(rng);
    EXPECT_EQ(Texture::unpack(build_texture(r)), r);
  }
}

TEST(Texture, EverySupportedFormatConvertsToRgba8) {
  const Bytes dxt_red = {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0};  // c0 red > c1 blue, all index 0
  const Bytes opaque_alpha = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes dxt5_alpha = {0x40, 0x00, 0, 0, 0, 0, 0, 0};  // a0 = 0x40 at index 0 everywhere
  // Takes its first argument by value so it can append to the copy and return it.
  auto concat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  auto repeat = [](const Bytes& pixel, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
    return out;
  };
  struct Case {
    Kind format;
    std::uint32_t width, height;
    Bytes source;
    Bytes expected;
  };
  // Per-case rules as traced: R8G8B8 ignores the extra 0x99 byte, A8R8G8B8 is stored as B,G,R,A,
  // A8 and CustomLscapeAlpha copy the value into R, G and B with alpha FF, CustomLscapeR8G8B8 is
  // already in RGB order, and Index16 reads little-endian 16-bit indices ({3,0} is index 3). The
  // Dxt5 image is 2x3, smaller than one block, so only its 6 pixels are produced.
  const Case cases[] = {
      {Kind::R8G8B8, 2, 1, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x99}, {0x30, 0x20, 0x10, 0xFF, 0x60, 0x50, 0x40, 0xFF}},
      {Kind::A8R8G8B8, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {3, 2, 1, 4, 7, 6, 5, 8}},
      {Kind::A8, 2, 1, {0x80, 0x01}, {0x80, 0x80, 0x80, 0xFF, 1, 1, 1, 0xFF}},
      {Kind::CustomLscapeAlpha, 1, 1, {0x05}, {5, 5, 5, 0xFF}},
      {Kind::CustomLscapeR8G8B8, 2, 2, {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
       {0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {Kind::P8, 5, 1, {0, 1, 2, 3, 0}, {0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0x11, 0x22, 0x33, 0x80, 0xFF, 0, 0, 0xFF}},
      {Kind::Index16, 2, 1, {3, 0, 1, 0}, {0x11, 0x22, 0x33, 0x80, 0, 0xFF, 0, 0xFF}},
      {Kind::Dxt1, 4, 4, dxt_red, repeat({0xFF, 0, 0, 0xFF}, 16)},
      {Kind::Dxt3, 4, 4, concat(opaque_alpha, dxt_red), repeat({0xFF, 0, 0, 0xFF}, 16)},
      {Kind::Dxt5, 2, 3, concat(dxt5_alpha, dxt_red), repeat({0xFF, 0, 0, 0x40}, 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(SurfacePixelFormat(c.format).to_string());
    // Each case gets a fresh spy, so the call count covers only this conversion.
    FetchSpy spy;
    const Texture t = texture_of(c.format, c.width, c.height, c.source, 0x04001000);
    const auto rgba = t.to_rgba8(spy.fn());
    ASSERT_TRUE(rgba) << rgba.error().to_string();
    EXPECT_EQ(*rgba, c.expected);
    // Palettized formats must fetch exactly once, using the id passed to texture_of. Other formats
    // must never call the callback.
    EXPECT_EQ(spy.calls, t.format().is_palettized() ? 1 : 0);
    if (spy.calls) {
      EXPECT_EQ(spy.asked, 0x04001000u);
    }
  }
}

TEST(Texture, LargeImagesConvertEveryPixel) {
  // Long enough for the vectorised and unrolled loops and their tails.
  Bytes bgra, p8;
  Bytes want_bgra, want_p8;
  // 37 x 3 = 111 pixels, and the channel values i*3, i*7 and i*11 wrap at 256, which makes
  // neighbouring bytes differ.
  for (std::uint32_t i = 0; i < 37 * 3; ++i) {
    const Bytes px = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(i * 7),
                      static_cast<std::uint8_t>(i * 11)};
    bgra.insert(bgra.end(), px.begin(), px.end());
    // A8R8G8B8 is stored as B,G,R,A, so the expected output swaps bytes 0 and 2.
    want_bgra.insert(want_bgra.end(), {px[2], px[1], px[0], px[3]});
    p8.push_back(static_cast<std::uint8_t>(i % 4));
    const std::uint32_t c = TEST_PALETTE.colors[i % 4];
    // The palette color is unpacked as R=c>>16, G=c>>8, B=c, A=c>>24.
    want_p8.insert(want_p8.end(), {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                   static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 24)});
  }
  // One spy serves both conversions, and its call count is not checked here.
  FetchSpy spy;
  EXPECT_EQ(*texture_of(Kind::A8R8G8B8, 37, 3, bgra).to_rgba8(spy.fn()), want_bgra);
  EXPECT_EQ(*texture_of(Kind::P8, 37, 3, p8).to_rgba8(spy.fn()), want_p8);
}

// The fetches column shows the order of the checks. Format and dimension checks, and the missing
// palette id, fail before any fetch. A short Index16 buffer and an out-of-range index fail only
// after the palette has been fetched.
TEST(Texture, ConversionErrors) {
  struct Case {
    const char* name;
    Texture texture;
    TextureDecodeError::Kind kind;
    std::string text;
    int fetches;
  };
  Texture no_palette = texture_of(Kind::P8, 1, 1, {0});
  // A palettized texture with no palette id must fail with MissingPaletteId before calling the
  // callback.
  no_palette.default_palette_id.reset();
  Texture r5g6b5 = texture_of(Kind::R5G6B5, 2, 2, Bytes(16, 0));
  Texture other = texture_of(Kind::A8, 1, 1, {0});
  // Setting format_raw directly gives a code with no named Kind, which the error reports as
  // Other(7).
  other.format_raw = 7;
  // TEST_PALETTE has four colors, so index 4 is the first index out of range. The 65535 x 65535
  // Dxt5 case needs far more padding than the limit, so it reports ShortRead.
  const Case cases[] = {
      {"R5G6B5", r5g6b5, TextureDecodeError::Kind::UnsupportedFormat, "unsupported pixel format: R5G6B5", 0},
      {"A4R4G4B4", texture_of(Kind::A4R4G4B4, 1, 1, {0, 0}), TextureDecodeError::Kind::UnsupportedFormat,
       "unsupported pixel format: A4R4G4B4", 0},
      {"Unknown", texture_of(Kind::Unknown, 1, 1, {}), TextureDecodeError::Kind::UnsupportedFormat,
       "unsupported pixel format: Unknown", 0},
      {"Other", other, TextureDecodeError::Kind::UnsupportedFormat, "unsupported pixel format: Other(7)", 0},
      {"short R8G8B8", texture_of(Kind::R8G8B8, 2, 1, {1, 2, 3, 4, 5}), TextureDecodeError::Kind::ShortRead,
       "source_data too short for declared width/height", 0},
      {"short A8R8G8B8", texture_of(Kind::A8R8G8B8, 1, 1, {1, 2, 3}), TextureDecodeError::Kind::ShortRead,
       "source_data too short for declared width/height", 0},
      {"short Index16 fetches first", texture_of(Kind::Index16, 2, 1, {0, 0, 0}), TextureDecodeError::Kind::ShortRead,
       "source_data too short for declared width/height", 1},
      {"overflow", texture_of(Kind::A8, 0xFFFFFFFF, 0xFFFFFFFF, {}), TextureDecodeError::Kind::DimensionOverflow,
       "width * height overflowed usize", 0},
      {"overflow DXT", texture_of(Kind::Dxt1, 0x80000000, 0x80000000, {}), TextureDecodeError::Kind::DimensionOverflow,
       "width * height overflowed usize", 0},
      {"DXT far larger than its data", texture_of(Kind::Dxt5, 65535, 65535, Bytes(16)),
       TextureDecodeError::Kind::ShortRead, "source_data too short for declared width/height", 0},
      {"no palette id", no_palette, TextureDecodeError::Kind::MissingPaletteId,
       "palettized format but no DefaultPaletteId in header", 0},
      {"P8 index == count", texture_of(Kind::P8, 2, 1, {0, 4}), TextureDecodeError::Kind::PaletteIndexOutOfRange,
       "pixel index out of palette range", 1},
      {"Index16 index == count", texture_of(Kind::Index16, 1, 1, {4, 0}), TextureDecodeError::Kind::PaletteIndexOutOfRange,
       "pixel index out of palette range", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FetchSpy spy;
    const auto result = c.texture.to_rgba8(spy.fn());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().to_string(), c.text);
    EXPECT_EQ(spy.calls, c.fetches);
  }
  // The UnsupportedFormat error also carries the offending format.
  EXPECT_EQ(r5g6b5.to_rgba8(nullptr).error().format, SurfacePixelFormat(Kind::R5G6B5));

  // A failing callback's text is kept verbatim; the texture converts again with another.
  const Texture p8 = texture_of(Kind::P8, 1, 1, {1});
  // The callback's error text is kept verbatim inside the palette_fetch error, and to_string adds
  // a prefix. The texture is not changed by the failure, so a later call with a working spy
  // converts index 1 to 00 FF 00 FF.
  FetchSpy failing;
  failing.answer = std::unexpected("File ID 04001000 not found in provider");
  EXPECT_EQ(p8.to_rgba8(failing.fn()).error(),
            TextureDecodeError::palette_fetch("File ID 04001000 not found in provider"));
  EXPECT_EQ(p8.to_rgba8(failing.fn()).error().to_string(),
            "palette fetch failed: File ID 04001000 not found in provider");
  FetchSpy working;
  EXPECT_EQ(*p8.to_rgba8(working.fn()), (Bytes{0, 0xFF, 0, 0xFF}));
}

// The output is 4096*4096*4 = 67108864 bytes, and the single block covers 16 pixels (64 bytes), so
// the uncovered part stays within 64 MiB. Adding a row adds 16384 bytes and pushes the uncovered
// part past the limit. With 257 blocks, 67125248 - 257*64 = 67108800 fits again.
TEST(Texture, ShortDxtDataIsPaddedUpTo64MiB) {
  const Bytes red_block{0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0};
  // 4096 x 4096 is 64 MiB of output, of which one block is covered.
  const auto padded = texture_of(Kind::Dxt1, 4096, 4096, red_block).to_rgba8(nullptr);
  ASSERT_TRUE(padded);
  ASSERT_EQ(padded->size(), std::size_t{4096} * 4096 * 4);
  EXPECT_EQ(Bytes(padded->begin(), padded->begin() + 4), (Bytes{0xFF, 0, 0, 0xFF}));
  // Byte 16 is pixel 4 of row 0, which lies in the second block. Missing blocks decode to zero,
  // transparent black.
  EXPECT_EQ(Bytes(padded->begin() + 16, padded->begin() + 20), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(padded->back(), 0);
  // One more row needs more padding than that.
  EXPECT_EQ(texture_of(Kind::Dxt1, 4096, 4097, red_block).to_rgba8(nullptr).error().kind,
            TextureDecodeError::Kind::ShortRead);
  // Data covering the extra row (256 blocks) and one more moves the limit with it.
  EXPECT_TRUE(texture_of(Kind::Dxt1, 4096, 4097, Bytes(8 * 257, 0)).to_rgba8(nullptr));
}

// A zero width or height gives empty output without error for every supported format. Palettized
// formats still fetch their palette once, so the fetch comes before the size is used.
TEST(Texture, EmptyImagesConvertToNothing) {
  for (Kind format : SUPPORTED_PIXEL_FORMATS) {
    for (auto [w, h] : {std::pair{0u, 5u}, std::pair{5u, 0u}}) {
      SCOPED_TRACE(SurfacePixelFormat(format).to_string());
      FetchSpy spy;
      const auto rgba = texture_of(format, w, h, {}).to_rgba8(spy.fn());
      ASSERT_TRUE(rgba);
      EXPECT_TRUE(rgba->empty());
      EXPECT_EQ(spy.calls, SurfacePixelFormat(format).is_palettized() ? 1 : 0);
    }
  }
}

TEST(Texture, PixelFormatCodesAndNames) {
  // Each code maps to a name and back to the same raw value. Codes with no name print as Other(n)
  // and keep n.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "Unknown"},   {20, "R8G8B8"}, {21, "A8R8G8B8"}, {23, "R5G6B5"},   {26, "A4R4G4B4"},
      {28, "A8"},       {41, "P8"},     {101, "Index16"}, {243, "CustomLscapeR8G8B8"},
      {244, "CustomLscapeAlpha"},       {0x31545844, "Dxt1"}, {0x33545844, "Dxt3"}, {0x35545844, "Dxt5"},
      {7, "Other(7)"},  {0xFFFFFFFF, "Other(4294967295)"},
  };
  for (auto [code, name] : cases) {
    const auto f = SurfacePixelFormat::from_raw(code);
    EXPECT_EQ(f.to_string(), name);
    EXPECT_EQ(f.raw(), code);
  }
  EXPECT_EQ(SurfacePixelFormat::from_raw(7).kind(), Kind::Other);
  EXPECT_EQ(SurfacePixelFormat::from_raw(0x31545844), SurfacePixelFormat(Kind::Dxt1));
  // Two Other formats compare by their raw codes, so Other(7) and Other(8) differ.
  EXPECT_NE(SurfacePixelFormat::from_raw(7), SurfacePixelFormat::from_raw(8));
}

TEST(Texture, TruncatedAndNegativeLengthFail) {
  const Bytes bytes = build_texture(texture_of(Kind::P8, 2, 2, {0, 1, 2, 3}, 0x04000009));
  // No prefix decodes, and every failure is an end-of-input error whose context names one of the
  // eight fields.
  const auto report = decode_prefixes(bytes, Texture::unpack);
  EXPECT_TRUE(report.decoded.empty());
  EXPECT_TRUE(report.other_errors.empty());
  for (const char* field : {"id", "_unknown", "width", "height", "format_raw", "length", "source_data", "default_palette_id"}) {
    EXPECT_TRUE(report.contexts.count(std::string("While parsing field '") + field + "' in Texture")) << field;
  }

  Bytes negative = build_texture(texture_of(Kind::A8, 1, 1, {}));
  // Bytes 20 to 23 hold the length field after five four-byte fields, and here it is set to -2 in
  // little-endian.
  negative[20] = 0xFE;
  negative[21] = negative[22] = negative[23] = 0xFF;  // length -2
  // The error is raised at position 24, just past the length field. Unlike truncation, this error
  // carries no field context.
  const auto err = Texture::unpack(negative).error().bin_read_error();
  EXPECT_EQ(err.position, 24u);
  EXPECT_EQ(err.cause, BinReadError::Cause::Assertion);
  EXPECT_EQ(err.message, "count -2 out of range of usize");
  EXPECT_TRUE(err.contexts.empty());
}

TEST(Palette, DecodesAndRejectsBadCounts) {
  const Palette p{0x04001234, {0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00}};
  EXPECT_EQ(*Palette::unpack(build_palette(p)), p);
  EXPECT_EQ(Palette::unpack(build_palette({0x04000001, {}}))->colors.size(), 0u);
  std::mt19937 rng(3);
  for (int i = 0; i < 50; ++i) {
    const Palette r = random_palette(rng);
    EXPECT_EQ(Palette::unpack(build_palette(r)), r);
  }

  const auto report = decode_prefixes(build_palette(p), Palette::unpack);
  EXPECT_TRUE(report.decoded.empty());
  EXPECT_EQ(report.contexts, (std::set<std::string>{"While parsing field 'id' in Palette",
                                                    "While parsing field 'colors' in Palette"}));

  // A negative count and a count far beyond the input both fail in 'colors'.
  for (std::int32_t count : {-1, 0x7FFFFFFF}) {
    Bytes bytes = build_palette(p);
    // Bytes 4 to 7 hold the color count, right after the id.
    std::memcpy(bytes.data() + 4, &count, 4);
    const auto err = Palette::unpack(bytes).error().bin_read_error();
    EXPECT_EQ(err.contexts, std::vector<std::string>{"While parsing field 'colors' in Palette"}) << count;
    // A negative count fails its range check. 0x7FFFFFFF passes that check and then runs out of
    // input, which is an EOF error. Both failures sit in the 'colors' context.
    EXPECT_EQ(err.is_eof(), count > 0);
    if (count < 0) {
      EXPECT_EQ(err.message, "count -1 out of range of usize");
    }
  }
}
