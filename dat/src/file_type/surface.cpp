/*
 * Decodes surface resources and turns them into RGBA8 images. A surface's type flags decide
 * whether it names a texture and palette or holds a single packed colour. For textured surfaces,
 * rendering follows a chain of fetches through one FetchResource: the surface texture lists one
 * texture id per mip level, the chosen texture is decoded, and its palette is fetched through the
 * same source, optionally replaced by the surface's palette id. Solid surfaces render as a
 * one-pixel image.
 */
#include "quorvane/dat/file_type/surface.hpp"

#include <fmt/format.h>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/catalogue.hpp"
#include "quorvane/dat/file_type/palette.hpp"
#include "quorvane/dat/file_type/surface_texture.hpp"

namespace quorvane {

ReadResult<TextureRefs> TextureRefs::read(BinReader& r) {
  return read_fixed(r, [&]() -> ReadResult<TextureRefs> {
    TextureRefs refs;
    QV_FIELD(refs.orig_texture_id, r.read_u32(), "orig_texture_id", "TextureRefs");
    QV_FIELD(refs.orig_palette_id, r.read_u32(), "orig_palette_id", "TextureRefs");
    return refs;
  });
}

ReadResult<Surface> Surface::read(BinReader& r) {
  Surface s;
  QV_FIELD(s.surface_type, r.read_u32(), "surface_type", "Surface");
  // Only one of texture_refs and color_value is filled here, and surface_to_rgba8 and
  // surface_mip_levels rely on that to tell the two kinds apart.
  if (is_textured_type(s.surface_type)) {
    QV_FIELD(s.texture_refs, TextureRefs::read(r), "texture_refs", "Surface");
  } else {
    QV_FIELD(s.color_value, r.read_u32(), "color_value", "Surface");
  }
  QV_FIELD(s.translucency, r.read_f32(), "translucency", "Surface");
  QV_FIELD(s.luminosity, r.read_f32(), "luminosity", "Surface");
  QV_FIELD(s.diffuse, r.read_f32(), "diffuse", "Surface");
  return s;
}

Result<Surface> Surface::unpack(std::span<const std::uint8_t> bytes) {
  BinReader r(bytes);
  return read(r);
}

std::string surface_type_to_string(std::uint32_t surface_type) {
  std::string out;
  std::uint32_t unnamed = surface_type;
  // Named flags are joined with " | " in table order, and any leftover unnamed bits are appended
  // as one hex value. A type with one named flag plus bit 0x100 yields that name followed by " |
  // 0x100", and a type of zero yields an empty string.
  for (const auto& [bit, name] : SURFACE_TYPE_FLAGS) {
    if ((surface_type & bit) == 0) continue;
    if (!out.empty()) out += " | ";
    out += name;
    unnamed &= ~bit;
  }
  if (unnamed != 0) {
    if (!out.empty()) out += " | ";
    out += fmt::format("0x{:X}", unnamed);
  }
  return out;
}

FetchResource portal_resources(std::shared_ptr<const ResourceSource> source) {
  return [source = std::move(source)](std::uint32_t file_id) -> Result<std::vector<std::uint8_t>> {
    // A null source yields a not-found error for every id instead of failing when the closure is
    // built.
    if (!source) return std::unexpected(DatError::not_found(file_id));
    return source->get_file_by_key({EOR_PORTAL_NAMESPACE, file_id});
  };
}

Texture::PaletteFetch palette_fetcher(FetchResource fetch, std::uint32_t palette_override) {
  return [fetch = std::move(fetch), palette_override](std::uint32_t palette_id)
             -> std::expected<Palette, std::string> {
    // A nonzero override replaces the texture's own palette id; zero keeps the texture's id.
    const std::uint32_t id = palette_override != 0 ? palette_override : palette_id;
    auto bytes = fetch(id);
    // Errors become strings because the texture decoder's palette callback reports failures as
    // text.
    if (!bytes) return std::unexpected(bytes.error().to_string());
    auto palette = Palette::unpack(*bytes);
    if (!palette) return std::unexpected(palette.error().to_string());
    return std::move(*palette);
  };
}

Result<Rgba8Image> texture_to_rgba8(const Texture& texture, const FetchResource& fetch,
                                    std::uint32_t palette_override) {
  auto pixels = texture.to_rgba8(palette_fetcher(fetch, palette_override));
  if (!pixels) return std::unexpected(DatError::damaged(pixels.error().to_string()));
  return Rgba8Image{texture.width, texture.height, std::move(*pixels)};
}

Result<Rgba8Image> surface_to_rgba8(const Surface& surface, const FetchResource& fetch,
                                    std::size_t mip_level) {
  if (!surface.texture_refs) {
    // The colour is packed as 0xAARRGGBB, so 0x80FF0000 becomes the pixel bytes FF, 00, 00, 80. A
    // missing colour gives transparent black.
    const std::uint32_t c = surface.color_value.value_or(0);
    return Rgba8Image{1, 1,
                      {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                       static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 24)}};
  }
  const TextureRefs& refs = *surface.texture_refs;
  QV_TRY(const auto surface_texture_bytes, fetch(refs.orig_texture_id));
  QV_TRY(const auto surface_texture, SurfaceTexture::unpack(surface_texture_bytes));
  // A surface texture with three entries accepts levels 0 to 2; level 3 is reported as a usage
  // error rather than a damaged file.
  if (mip_level >= surface_texture.textures.size()) {
    return std::unexpected(DatError::usage(
        fmt::format("surface texture {:08X} has no texture at level {}", refs.orig_texture_id, mip_level)));
  }
  QV_TRY(const auto texture_bytes, fetch(surface_texture.textures[mip_level]));
  QV_TRY(const auto texture, Texture::unpack(texture_bytes));
  // The surface's palette id acts as the override, so a surface storing 0 there uses the texture's
  // own palette.
  return texture_to_rgba8(texture, fetch, refs.orig_palette_id);
}

Result<Rgba8Image> surface_to_rgba8(const FetchResource& fetch, std::uint32_t surface_id, std::size_t mip_level) {
  // A FetchResource reads the portal namespace, so the id is classified there.
  QV_CHECK(expect_kind(EOR_PORTAL_NAMESPACE, surface_id, DatFileType::Surface));
  QV_TRY(const auto bytes, fetch(surface_id));
  QV_TRY(const auto surface, Surface::unpack(bytes));
  return surface_to_rgba8(surface, fetch, mip_level);
}

Result<std::size_t> surface_mip_levels(const Surface& surface, const FetchResource& fetch) {
  // A solid-colour surface has one level, matching the single pixel that surface_to_rgba8 returns
  // for it.
  if (!surface.texture_refs) return std::size_t{1};
  QV_TRY(const auto surface_texture_bytes, fetch(surface.texture_refs->orig_texture_id));
  QV_TRY(const auto surface_texture, SurfaceTexture::unpack(surface_texture_bytes));
  return surface_texture.textures.size();
}

}  // namespace quorvane
