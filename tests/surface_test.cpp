/*
 * Tests Surface and SurfaceTexture against bytes made by the testing builders, including which
 * field a truncated or damaged input is reported against. It also checks the readable names of
 * surface type flags and the conversion of a surface, given directly or by id, into an RGBA8
 * image. That conversion goes through a chain of fetched surface-texture, texture and palette
 * resources. A small in-memory Portal supplies resources by id and records every fetch, so tests
 * can check which resources were read and in what order.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "quorvane/dat/file_type/surface.hpp"
#include "quorvane/dat/file_type/surface_texture.hpp"
#include "quorvane/testing/media.hpp"
#include "quorvane/testing/tables.hpp"

using namespace quorvane;
using namespace quorvane::testing;
using Bytes = std::vector<std::uint8_t>;

TEST(Surface, LayoutFollowsTheImageBits) {
  struct Case {
    Surface surface;
    std::size_t size;
  };
  // In these cases types 2, 4 and 6 carry two 4-byte texture refs, giving 4 + 8 + 12 = 24 bytes.
  // Types 1, 0x11 and 0 carry a single 4-byte colour instead, giving 4 + 4 + 12 = 20 bytes.
  const Case cases[] = {
      {{4, TextureRefs{0x06002222, 0x04003333}, std::nullopt, 0.5f, 0.5f, 0.5f}, 24},
      {{2, TextureRefs{0x06001000, 0x04001000}, std::nullopt, 0.1f, 0.2f, 0.3f}, 24},
      {{6, TextureRefs{0x05000001, 0}, std::nullopt, 0.0f, 0.0f, 0.0f}, 24},
      {{1, std::nullopt, 0xFF8B6442, 0.0f, 0.25f, 0.75f}, 20},
      {{0x11, std::nullopt, 0x80FF0000, 0.0f, 0.0f, 1.0f}, 20},
      {{0, std::nullopt, 0x12345678, 1.0f, 0.0f, 0.0f}, 20},
  };
  for (const auto& c : cases) {
    const Bytes bytes = build_surface(c.surface);
    ASSERT_EQ(bytes.size(), c.size);
    EXPECT_EQ(*Surface::unpack(bytes), c.surface) << c.surface.surface_type;
  }
  // A fixed seed keeps the 100 random round trips the same on every run.
  std::mt19937 rng(11);
  for (int i = 0; i < 100; ++i) {
    const Surface s = random_surface(rng);
    EXPECT_EQ(Surface::unpack(build_surface(s)), s);
  }
}

TEST(Surface, TruncationNamesTheField) {
  const Bytes textured = build_surface({2, TextureRefs{0x05000001, 0x04000002}, std::nullopt, 0.1f, 0.2f, 0.3f});
  // Eight bytes cover the type and orig_texture_id, so reading stops at the palette id. The
  // contexts list the innermost field first, then the enclosing Surface field.
  const auto cut = Surface::unpack(std::span(textured).first(8)).error().bin_read_error();
  EXPECT_TRUE(cut.is_eof());
  EXPECT_EQ(cut.contexts, (std::vector<std::string>{"While parsing field 'orig_palette_id' in TextureRefs",
                                                    "While parsing field 'texture_refs' in Surface"}));

  const auto report = decode_prefixes(textured, Surface::unpack);
  // No prefix tried decodes as a Surface, and the contexts collected show which field each cut was
  // reading.
  EXPECT_TRUE(report.decoded.empty());
  EXPECT_TRUE(report.contexts.count("While parsing field 'orig_texture_id' in TextureRefs"));
  const Bytes solid = build_surface({1, std::nullopt, 0xFF000000, 0.1f, 0.2f, 0.3f});
  const auto solid_report = decode_prefixes(solid, Surface::unpack);
  EXPECT_TRUE(solid_report.decoded.empty());
  for (const char* field : {"surface_type", "color_value", "translucency", "luminosity", "diffuse"}) {
    EXPECT_TRUE(solid_report.contexts.count(std::string("While parsing field '") + field + "' in Surface")) << field;
  }
}

TEST(Surface, FlagNames) {
  EXPECT_EQ(surface_type_to_string(0x11), "Base1Solid | Translucent");
  EXPECT_EQ(surface_type_to_string(0), "");
  // Named bits come first and any unnamed bits are shown as one hex remainder: 0x8 | 0x1000 prints
  // as 0x1008.
  EXPECT_EQ(surface_type_to_string(Surface::Base1Image | 0x8 | 0x1000), "Base1Image | 0x1008");
  EXPECT_EQ(surface_type_to_string(0xD0030376),
            "Base1Image | Base1ClipMap | Translucent | Diffuse | Luminous | Alpha | InvAlpha | Additive | Detail | "
            "Gouraud | Stippled | Perspective");
}

TEST(SurfaceTexture, DecodesAndRejectsBadCounts) {
  // Little-endian layout: id 0x05001234 in bytes 0-3, unknown_int in 4-7, unknown_byte in 8, a
  // count of 3 in 9-12, then three texture ids.
  const Bytes bytes = {0x34, 0x12, 0x00, 0x05, 0, 0, 0, 0, 0, 3, 0, 0, 0,
                       0x00, 0x10, 0x00, 0x06, 0x01, 0x10, 0x00, 0x06, 0x02, 0x10, 0x00, 0x06};
  const SurfaceTexture t = *SurfaceTexture::unpack(bytes);
  EXPECT_EQ(t, (SurfaceTexture{0x05001234, 0, 0, {0x06001000, 0x06001001, 0x06001002}}));
  std::mt19937 rng(5);
  for (int i = 0; i < 50; ++i) {
    const SurfaceTexture r = random_surface_texture(rng);
    EXPECT_EQ(SurfaceTexture::unpack(build_surface_texture(r)), r);
  }

  const auto report = decode_prefixes(bytes, SurfaceTexture::unpack);
  EXPECT_TRUE(report.decoded.empty());
  EXPECT_EQ(report.contexts, (std::set<std::string>{"While parsing field 'id' in SurfaceTexture",
                                                    "While parsing field 'unknown_int' in SurfaceTexture",
                                                    "While parsing field 'unknown_byte' in SurfaceTexture",
                                                    "While parsing field 'textures' in SurfaceTexture"}));
  // Byte 12 is the top byte of the count. With 0xFF the count reads as negative and fails without
  // EOF. With 0x7F the count is huge, so reading runs off the end, which is EOF.
  for (std::uint8_t top : {std::uint8_t{0xFF}, std::uint8_t{0x7F}}) {  // count -N, and a count far beyond the input
    Bytes bad = bytes;
    bad[12] = top;
    const auto err = SurfaceTexture::unpack(bad).error().bin_read_error();
    EXPECT_EQ(err.contexts, std::vector<std::string>{"While parsing field 'textures' in SurfaceTexture"});
    EXPECT_EQ(err.is_eof(), top == 0x7F);
  }
}

namespace {

// An in-memory portal: id -> bytes, counting fetches.
struct Portal {
  std::map<std::uint32_t, Bytes> files;
  // Every requested id is logged in order, including ids that are not found, so tests can check
  // both which resources were fetched and their order.
  std::vector<std::uint32_t> fetched;
  FetchResource fetch() {
    return [this](std::uint32_t id) -> Result<Bytes> {
      fetched.push_back(id);
      auto it = files.find(id);
      // An unknown id fails as NotFound, which callers can tell apart from decode errors.
      if (it == files.end()) return std::unexpected(DatError::not_found(id));
      return it->second;
    };
  }
};

}  // namespace

TEST(Surface, ChainToRgba8) {
  Portal portal;
  portal.files[0x05000001] = build_surface_texture({0x05000001, 0, 0, {0x06000001, 0x06000002}});
  portal.files[0x06000001] = build_texture(texture_of(SurfacePixelFormat::Kind::P8, 2, 1, {0, 1}, 0x04000001));
  portal.files[0x06000002] = build_texture(texture_of(SurfacePixelFormat::Kind::A8, 1, 1, {0x40}));
  portal.files[0x04000001] = build_palette({0x04000001, {0xFF000000, 0xFF0000FF}});
  portal.files[0x04000002] = build_palette({0x04000002, {0xFFFF0000, 0x80FFFFFF}});

  // Solid colour: one pixel, 0xAARRGGBB unpacked.
  const Surface solid{1, std::nullopt, 0x80112233, 0, 0, 0};
  // A solid colour needs no resources, so nothing is fetched.
  EXPECT_EQ(*surface_to_rgba8(solid, portal.fetch()), (Rgba8Image{1, 1, {0x11, 0x22, 0x33, 0x80}}));
  EXPECT_TRUE(portal.fetched.empty());

  // No surface palette: the texture's default palette.
  const Surface plain{2, TextureRefs{0x05000001, 0}, std::nullopt, 0, 0, 0};
  // Index 0 maps to opaque black and index 1 to opaque blue, from the texture's default palette
  // 0x04000001.
  EXPECT_EQ(*surface_to_rgba8(plain, portal.fetch()), (Rgba8Image{2, 1, {0, 0, 0, 0xFF, 0, 0, 0xFF, 0xFF}}));
  // The chain is read in order: the surface texture first, then its level-0 texture, then that
  // texture's default palette.
  EXPECT_EQ(portal.fetched, (std::vector<std::uint32_t>{0x05000001, 0x06000001, 0x04000001}));

  // The surface's own palette replaces the default; mip level 1 picks the second texture.
  const Surface tinted{4, TextureRefs{0x05000001, 0x04000002}, std::nullopt, 0, 0, 0};
  // With palette 0x04000002, index 1 becomes white with alpha 0x80. Level 1 is the A8 texture,
  // whose single 0x40 value becomes an opaque grey.
  EXPECT_EQ(*surface_to_rgba8(tinted, portal.fetch()), (Rgba8Image{2, 1, {0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x80}}));
  EXPECT_EQ(*surface_to_rgba8(tinted, portal.fetch(), 1), (Rgba8Image{1, 1, {0x40, 0x40, 0x40, 0xFF}}));

  // Failures: a missing level, a missing resource, a missing palette.
  EXPECT_EQ(surface_to_rgba8(tinted, portal.fetch(), 2).error().text(),
            "surface texture 05000001 has no texture at level 2");
  const Surface dangling{2, TextureRefs{0x05000099, 0}, std::nullopt, 0, 0, 0};
  EXPECT_EQ(surface_to_rgba8(dangling, portal.fetch()).error().kind(), DatError::Kind::NotFound);
  const Surface bad_palette{2, TextureRefs{0x05000001, 0x04000077}, std::nullopt, 0, 0, 0};
  const auto err = surface_to_rgba8(bad_palette, portal.fetch()).error();
  EXPECT_EQ(err.kind(), DatError::Kind::Other);
  // A palette failure is wrapped as Other, and the text of the underlying NotFound error is kept
  // inside the message.
  EXPECT_EQ(err.text(), "palette fetch failed: " + DatError::not_found(0x04000077).to_string());

  // A texture on its own uses its default palette.
  const Texture p8 = *Texture::unpack(portal.files[0x06000001]);
  EXPECT_EQ(texture_to_rgba8(p8, portal.fetch())->pixels, (Bytes{0, 0, 0, 0xFF, 0, 0, 0xFF, 0xFF}));
}

TEST(Surface, ByIdAndItsMipLevels) {
  Portal portal;
  const Surface textured{2, TextureRefs{0x05000001, 0}, std::nullopt, 0, 0, 0};
  const Surface solid{1, std::nullopt, 0xFF010203, 0, 0, 0};
  portal.files[0x08000001] = build_surface(textured);
  portal.files[0x08000002] = build_surface(solid);
  portal.files[0x08000003] = build_surface(Surface{2, TextureRefs{0x05000099, 0}, std::nullopt, 0, 0, 0});
  // Two bytes cannot hold a whole Surface, so decoding this id fails as BinRead.
  portal.files[0x08000004] = Bytes{0x02, 0x00};
  portal.files[0x05000001] = build_surface_texture({0x05000001, 0, 0, {0x06000001, 0x06000002}});
  portal.files[0x06000001] = build_texture(texture_of(SurfacePixelFormat::Kind::A8, 2, 1, {0x10, 0x20}));
  portal.files[0x06000002] = build_texture(texture_of(SurfacePixelFormat::Kind::A8, 1, 1, {0x40}));

  // The mip levels a surface offers: one for a colour, its chain's count else.
  EXPECT_EQ(*surface_mip_levels(solid, portal.fetch()), 1u);
  EXPECT_EQ(*surface_mip_levels(textured, portal.fetch()), 2u);
  EXPECT_EQ(surface_mip_levels(*Surface::unpack(portal.files[0x08000003]), portal.fetch()).error().kind(),
            DatError::Kind::NotFound);

  // By id: the surface fetched, then its chain; an id of another kind is not fetched at all.
  EXPECT_EQ(*surface_to_rgba8(portal.fetch(), 0x08000001, 1), (Rgba8Image{1, 1, {0x40, 0x40, 0x40, 0xFF}}));
  EXPECT_EQ(*surface_to_rgba8(portal.fetch(), 0x08000002), (Rgba8Image{1, 1, {0x01, 0x02, 0x03, 0xFF}}));
  portal.fetched.clear();
  struct Failure {
    std::uint32_t id;
    DatError::Kind kind;
    std::string_view text;  ///< in the error's display text
  };
  // Ids whose top byte is not the surface kind fail before any fetch, naming what they are
  // instead.
  const Failure failures[] = {
      {0x06000001, DatError::Kind::Other, "0x06000001 is a Texture, not a Surface"},
      {0x7F000001, DatError::Kind::Other, "0x7F000001 is of no known kind, not a Surface"},
      {0x08000077, DatError::Kind::NotFound, ""},
      {0x08000004, DatError::Kind::BinRead, "Surface"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(fmt::format("0x{:08X}", f.id));
    const auto image = surface_to_rgba8(portal.fetch(), f.id);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error().kind(), f.kind);
    EXPECT_NE(image.error().to_string().find(f.text), std::string::npos) << image.error().to_string();
  }
  // Only the two ids of the surface kind reached the fetcher, while the texture id and the unknown
  // id were refused before any fetch.
  EXPECT_EQ(portal.fetched, (std::vector<std::uint32_t>{0x08000077, 0x08000004}));
}
