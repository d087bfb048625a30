#pragma once
// Surfaces (id prefix 0x08): the material a mesh polygon names, either a
// solid colour or a reference to a surface texture (prefix 0x05). Also the
// chain that turns a surface into pixels:
//   surface -> solid colour, or
//   surface -> surface texture -> texture (one mip level) -> RGBA8, with the
//   surface's own palette (when nonzero) for palettized textures.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/dat/record_io.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/dat/resource.hpp"

namespace quorvane {

/// The image references of a textured surface: orig_texture_id u32, orig_palette_id u32.
struct TextureRefs {
  std::uint32_t orig_texture_id = 0;  ///< a SurfaceTexture id
  std::uint32_t orig_palette_id = 0;  ///< a Palette for palettized textures; 0 when none

  /// Reads both ids; on failure the reader stays at the first byte.
  static ReadResult<TextureRefs> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const TextureRefs&) const = default;
};

/// A surface as stored: surface_type u32, then texture_refs (8 bytes) when
/// surface_type & (Base1Image | Base1ClipMap) is nonzero, else color_value
/// u32; then translucency, luminosity, diffuse (f32). Exactly one of
/// texture_refs and color_value is present.
struct Surface {
  // Bits of surface_type, named as the retail data name them. Only
  // Base1Image and Base1ClipMap decide the layout; the others are carried
  // along for renderers.
  static constexpr std::uint32_t Base1Solid = 0x00000001;    ///< a solid colour (color_value)
  static constexpr std::uint32_t Base1Image = 0x00000002;    ///< an image (texture_refs)
  static constexpr std::uint32_t Base1ClipMap = 0x00000004;  ///< an image with cut-out transparency
  static constexpr std::uint32_t Translucent = 0x00000010;   ///< see translucency
  static constexpr std::uint32_t Diffuse = 0x00000020;       ///< see diffuse
  static constexpr std::uint32_t Luminous = 0x00000040;      ///< see luminosity
  static constexpr std::uint32_t Alpha = 0x00000100;         ///< blended by the image's alpha
  static constexpr std::uint32_t InvAlpha = 0x00000200;      ///< blended by the inverse of its alpha
  static constexpr std::uint32_t Additive = 0x00010000;      ///< added to what lies behind
  static constexpr std::uint32_t Detail = 0x00020000;        ///< a detail texture (carried along)
  static constexpr std::uint32_t Gouraud = 0x10000000;       ///< smooth shading (carried along)
  static constexpr std::uint32_t Stippled = 0x40000000;      ///< carried along
  static constexpr std::uint32_t Perspective = 0x80000000;   ///< carried along

  std::uint32_t surface_type = 0;  ///< the bits above
  /// The surface texture and palette, when surface_type selects an image.
  std::optional<TextureRefs> texture_refs;
  std::optional<std::uint32_t> color_value;  ///< 0xAARRGGBB
  float translucency = 0.0f;  ///< 0 opaque to 1 invisible
  float luminosity = 0.0f;    ///< light of its own, kept as read
  float diffuse = 0.0f;       ///< response to light, kept as read

  /// True when surface_type selects the texture layout.
  static constexpr bool is_textured_type(std::uint32_t surface_type) {
    return (surface_type & (Base1Image | Base1ClipMap)) != 0;
  }

  /// Decodes a surface; a missing field fails in its own field context
  /// (inside 'texture_refs' for the two ids).
  static Result<Surface> unpack(std::span<const std::uint8_t> bytes);
  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<Surface> read(BinReader& r);

  /// Equal when every field is.
  bool operator==(const Surface&) const = default;
};

/// The named bits of surface_type, lowest bit first.
inline constexpr std::array<std::pair<std::uint32_t, std::string_view>, 13> SURFACE_TYPE_FLAGS{{
    {Surface::Base1Solid, "Base1Solid"},
    {Surface::Base1Image, "Base1Image"},
    {Surface::Base1ClipMap, "Base1ClipMap"},
    {Surface::Translucent, "Translucent"},
    {Surface::Diffuse, "Diffuse"},
    {Surface::Luminous, "Luminous"},
    {Surface::Alpha, "Alpha"},
    {Surface::InvAlpha, "InvAlpha"},
    {Surface::Additive, "Additive"},
    {Surface::Detail, "Detail"},
    {Surface::Gouraud, "Gouraud"},
    {Surface::Stippled, "Stippled"},
    {Surface::Perspective, "Perspective"},
}};

/// The names of the bits set in `surface_type`, lowest first, joined by
/// " | "; bits without a name follow as one hexadecimal word ("0x8").
/// No bits give an empty text. Example: 0x11 gives "Base1Solid | Translucent".
std::string surface_type_to_string(std::uint32_t surface_type);

// ---- The surface chain ----------------------------------------------------------

/// Fetches the bytes of a resource of the portal namespace by file id.
using FetchResource = std::function<Result<std::vector<std::uint8_t>>(std::uint32_t file_id)>;

/// A FetchResource reading the portal namespace of `source` (kept alive by
/// the callback). Without a source every fetch is NotFound, so only what
/// needs no other resource (a texture without a palette) can be made.
FetchResource portal_resources(std::shared_ptr<const ResourceSource> source);

/// An RGBA8 image: width * height * 4 bytes, rows top to bottom, bytes R, G, B, A.
struct Rgba8Image {
  std::uint32_t width = 0;           ///< pixels a row
  std::uint32_t height = 0;          ///< rows
  std::vector<std::uint8_t> pixels;  ///< width * height * 4 bytes
  /// Equal when every field is.
  bool operator==(const Rgba8Image&) const = default;
};

/// A palette callback for Texture::to_rgba8 that fetches and decodes the
/// palette through `fetch`: palette `palette_override` when nonzero,
/// otherwise the id asked for (the texture's default palette). Failures
/// come back as the error's display text.
Texture::PaletteFetch palette_fetcher(FetchResource fetch, std::uint32_t palette_override = 0);

/// Converts a texture to RGBA8 through palette_fetcher(fetch, palette_override).
/// A conversion failure is DatError::Other with the TextureDecodeError's text.
Result<Rgba8Image> texture_to_rgba8(const Texture& texture, const FetchResource& fetch,
                                    std::uint32_t palette_override = 0);

/// The pixels of a surface. A solid surface gives a 1 x 1 image of its
/// colour. A textured one fetches its SurfaceTexture, takes the texture
/// at `mip_level` (0 is the first listed), and converts it with the
/// surface's orig_palette_id as palette override. A fetch or decode
/// failure is returned as is; a missing mip level is DatError::Other
/// ("surface texture 05001234 has no texture at level 3"); a conversion
/// failure is DatError::Other with its text.
Result<Rgba8Image> surface_to_rgba8(const Surface& surface, const FetchResource& fetch,
                                    std::size_t mip_level = 0);
/// surface_to_rgba8 of the surface `surface_id`, fetched through `fetch`.
/// An id of another kind fails before any fetch, as expect_kind says ("0x06000001
/// is a Texture, not a Surface"); then the fetch's or the decoder's error.
Result<Rgba8Image> surface_to_rgba8(const FetchResource& fetch, std::uint32_t surface_id, std::size_t mip_level = 0);

/// The mip levels surface_to_rgba8 offers for `surface`: 1 for a solid
/// colour, else as many as its SurfaceTexture lists (fetched through
/// `fetch`), the fetch's or the decoder's error otherwise.
Result<std::size_t> surface_mip_levels(const Surface& surface, const FetchResource& fetch);

}  // namespace quorvane
