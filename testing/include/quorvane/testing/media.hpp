#pragma once
// Builders of media resources (textures, palettes, surfaces, surface
// textures, waves, sound tables) written straight from the wire layout, not
// by the library, plus deterministic random generators of each record.

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "quorvane/dat/file_type/palette.hpp"
#include "quorvane/dat/file_type/sound_table.hpp"
#include "quorvane/dat/file_type/surface.hpp"
#include "quorvane/dat/file_type/surface_texture.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/dat/file_type/wave.hpp"

namespace quorvane::testing {

/// id, _unknown, width, height, format_raw, length, source_data, then
/// default_palette_id when the record holds one.
std::vector<std::uint8_t> build_texture(const Texture& texture);
/// id, i32 count, colours.
std::vector<std::uint8_t> build_palette(const Palette& palette);
/// surface_type, texture_refs or color_value (whichever is present), then the three floats.
std::vector<std::uint8_t> build_surface(const Surface& surface);
/// id, unknown_int, unknown_byte, i32 count (at offset 9), texture ids.
std::vector<std::uint8_t> build_surface_texture(const SurfaceTexture& surface_texture);
/// id, header_size, data_size (the stored fields), header bytes, data bytes.
std::vector<std::uint8_t> build_wave(const Wave& wave);
/// Header, hash entries, sounds; the counts are the map sizes.
std::vector<std::uint8_t> build_sound_table(const SoundTable& table);

/// A texture of `format` holding `source_data`; P8 and Index16 textures get
/// `palette_id` as default_palette_id.
Texture texture_of(SurfacePixelFormat::Kind format, std::uint32_t width, std::uint32_t height,
                   std::vector<std::uint8_t> source_data, std::uint32_t palette_id = 0x04000001);

/// The pixel formats to_rgba8 converts.
inline constexpr SurfacePixelFormat::Kind SUPPORTED_PIXEL_FORMATS[] = {
    SurfacePixelFormat::Kind::R8G8B8,    SurfacePixelFormat::Kind::A8R8G8B8,
    SurfacePixelFormat::Kind::A8,        SurfacePixelFormat::Kind::P8,
    SurfacePixelFormat::Kind::Index16,   SurfacePixelFormat::Kind::CustomLscapeR8G8B8,
    SurfacePixelFormat::Kind::CustomLscapeAlpha, SurfacePixelFormat::Kind::Dxt1,
    SurfacePixelFormat::Kind::Dxt3,      SurfacePixelFormat::Kind::Dxt5,
};

/// The bytes a width x height image of `format` needs (DXT: whole blocks).
std::size_t source_size(SurfacePixelFormat::Kind format, std::uint32_t width, std::uint32_t height);

/// A texture of `format`, 0 to 12 pixels on a side (DXT sizes not multiples
/// of 4 included), with exactly the bytes it needs; palettized indices stay
/// below `palette_size`.
Texture random_texture(std::mt19937& rng, SurfacePixelFormat::Kind format, std::uint32_t palette_size = 256);
/// A texture of any supported format, or now and then of an unsupported one.
Texture random_texture(std::mt19937& rng);
/// `count` random colours (a random count up to 300 when none).
Palette random_palette(std::mt19937& rng, std::optional<std::uint32_t> count = std::nullopt);
/// Solid and textured surfaces in turn, with random extra flag bits.
Surface random_surface(std::mt19937& rng);
SurfaceTexture random_surface_texture(std::mt19937& rng);
/// A PCM wave; now and then with a negative size field and an empty list.
Wave random_wave(std::mt19937& rng);
/// Hash entries and sounds, some with empty entry lists.
SoundTable random_sound_table(std::mt19937& rng);

}  // namespace quorvane::testing
