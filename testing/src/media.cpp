/*
 * Turns the media resources (textures, palettes, surfaces, surface textures, waves and sound
 * tables) into byte images, and makes random instances of each from a caller's std::mt19937. Each
 * build_ function writes its struct's fields in a fixed order, with a count before every
 * variable-length list. The random_ functions fill the same structs so that the build_ functions
 * can encode them. texture_of and source_size are shared helpers that size and label pixel data by
 * format. Every random_ call draws from the generator it is given, so the same seed and the same
 * order of calls give the same bytes.
 */
#include "quorvane/testing/media.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "quorvane/dat/binary.hpp"
#include "kit_values.hpp"

namespace quorvane::testing {

namespace {

using Kind = SurfacePixelFormat::Kind;

// Writes the two's-complement bits of the signed value, so -1 gives the same bytes as 0xFFFFFFFF.
void put_i32(std::vector<std::uint8_t>& out, std::int32_t v) { put_u32(out, static_cast<std::uint32_t>(v)); }
// Copies the float's bit pattern rather than converting its value, so 0.5f is written as its IEEE
// word and not as 0.
void put_f32(std::vector<std::uint8_t>& out, float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  put_u32(out, bits);
}

// Divides a draw from below(rng, 1001) by 1000, so the results step in thousandths; a draw of 250
// gives 0.25.
float unit_float(std::mt19937& rng) { return static_cast<float>(below(rng, 1001)) / 1000.0f; }

std::vector<std::uint8_t> random_bytes(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  // Keeps only the low 8 bits of each 32-bit draw. When n is 0 the vector is empty and nothing is
  // drawn.
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

}  // namespace

// The fields go out in this order: id, the unknown word, width, height, raw format, a signed byte
// count, the pixel bytes, and the palette id last. Nothing in the bytes marks whether the palette
// id is present; it is written only when the optional holds a value.
std::vector<std::uint8_t> build_texture(const Texture& t) {
  std::vector<std::uint8_t> out;
  put_u32(out, t.id);
  put_u32(out, t._unknown);
  put_u32(out, t.width);
  put_u32(out, t.height);
  put_u32(out, t.format_raw);
  put_i32(out, static_cast<std::int32_t>(t.source_data.size()));
  append_bytes(out, t.source_data);
  if (t.default_palette_id) put_u32(out, *t.default_palette_id);
  return out;
}

std::vector<std::uint8_t> build_palette(const Palette& p) {
  std::vector<std::uint8_t> out;
  put_u32(out, p.id);
  put_i32(out, static_cast<std::int32_t>(p.colors.size()));
  for (std::uint32_t c : p.colors) put_u32(out, c);
  return out;
}

// The type word is followed by the texture ids, by the colour word, by both or by neither,
// depending on which optionals hold values. random_surface sets exactly one of them, to match the
// Base1Image and Base1ClipMap bits.
std::vector<std::uint8_t> build_surface(const Surface& s) {
  std::vector<std::uint8_t> out;
  put_u32(out, s.surface_type);
  if (s.texture_refs) {
    put_u32(out, s.texture_refs->orig_texture_id);
    put_u32(out, s.texture_refs->orig_palette_id);
  }
  if (s.color_value) put_u32(out, *s.color_value);
  put_f32(out, s.translucency);
  put_f32(out, s.luminosity);
  put_f32(out, s.diffuse);
  return out;
}

std::vector<std::uint8_t> build_surface_texture(const SurfaceTexture& t) {
  std::vector<std::uint8_t> out;
  put_u32(out, t.id);
  put_i32(out, t.unknown_int);
  out.push_back(t.unknown_byte);
  put_i32(out, static_cast<std::int32_t>(t.textures.size()));
  for (std::uint32_t id : t.textures) put_u32(out, id);
  return out;
}

// header_size and data_size are written exactly as stored and are not taken from the vectors. This
// lets random_wave write negative sizes with empty payloads.
std::vector<std::uint8_t> build_wave(const Wave& w) {
  std::vector<std::uint8_t> out;
  put_u32(out, w.id);
  put_i32(out, w.header_size);
  put_i32(out, w.data_size);
  append_bytes(out, w.header);
  append_bytes(out, w.data);
  return out;
}

std::vector<std::uint8_t> build_sound_table(const SoundTable& t) {
  std::vector<std::uint8_t> out;
  put_u32(out, t.id);
  put_i32(out, t.hash_key);
  put_i32(out, static_cast<std::int32_t>(t.hashes.size()));
  // Each hash entry is its key followed by its values, with no per-entry count. Entries appear in
  // the map's iteration order.
  for (const auto& [key, values] : t.hashes) {
    put_u32(out, key);
    for (float v : values) put_f32(out, v);
  }
  put_i32(out, static_cast<std::int32_t>(t.sounds.size()));
  for (const auto& [code, sound] : t.sounds) {
    put_u32(out, code);
    // This per-sound entry count is written unsigned, while the two table counts above it are
    // written signed.
    put_u32(out, static_cast<std::uint32_t>(sound.entries.size()));
    for (const SoundEntry& e : sound.entries) {
      put_u32(out, e.wave_did);
      put_f32(out, e.priority);
      put_f32(out, e.probability);
      put_f32(out, e.volume);
    }
    put_u32(out, sound.unknown);
  }
  return out;
}

// The id is fixed at 0x06000001 and _unknown keeps its default. The palette id is stored only for
// palettized formats and is dropped for the others.
Texture texture_of(Kind format, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> source_data,
                   std::uint32_t palette_id) {
  Texture t;
  t.id = 0x06000001;
  t.width = width;
  t.height = height;
  t.format_raw = static_cast<std::uint32_t>(format);
  t.source_data = std::move(source_data);
  if (SurfacePixelFormat(format).is_palettized()) t.default_palette_id = palette_id;
  return t;
}

// DXT formats are sized by 4x4 blocks, rounded up. For example, 5x5 Dxt1 gives 2*2 blocks * 8 = 32
// bytes, while 5x5 R8G8B8 gives 75. Unknown and Other fall through to 4 bytes per pixel, and a
// zero width or height gives 0.
std::size_t source_size(Kind format, std::uint32_t width, std::uint32_t height) {
  const std::size_t pixels = std::size_t{width} * height;
  const std::size_t blocks = ((std::size_t{width} + 3) / 4) * ((std::size_t{height} + 3) / 4);
  switch (format) {
    case Kind::R8G8B8:
    case Kind::CustomLscapeR8G8B8: return pixels * 3;
    case Kind::A8R8G8B8: return pixels * 4;
    case Kind::A8:
    case Kind::CustomLscapeAlpha:
    case Kind::P8: return pixels;
    case Kind::Index16:
    case Kind::R5G6B5:
    case Kind::A4R4G4B4: return pixels * 2;
    case Kind::Dxt1: return blocks * 8;
    case Kind::Dxt3:
    case Kind::Dxt5: return blocks * 16;
    case Kind::Unknown:
    case Kind::Other: break;
  }
  return pixels * 4;
}

Texture random_texture(std::mt19937& rng, Kind format, std::uint32_t palette_size) {
  const std::uint32_t width = below(rng, 13);
  const std::uint32_t height = below(rng, 13);
  std::vector<std::uint8_t> source = random_bytes(rng, source_size(format, width, height));
  // Palettized pixels are rewritten as indices that stay inside the palette, and at most 256 of
  // them because a P8 byte can't hold more.
  if (format == Kind::P8) {
    for (auto& b : source) b = static_cast<std::uint8_t>(below(rng, std::min<std::uint32_t>(palette_size, 256)));
  } else if (format == Kind::Index16) {
    for (std::size_t i = 0; i + 1 < source.size(); i += 2) {
      const auto index = static_cast<std::uint16_t>(below(rng, std::min<std::uint32_t>(palette_size, 65536)));
      // Index16 stores each index low byte first.
      source[i] = static_cast<std::uint8_t>(index);
      source[i + 1] = static_cast<std::uint8_t>(index >> 8);
    }
  }
  // The generator is drawn from in this order: pixel bytes, palette id, texture id, unknown word.
  // Changing the order changes every later value.
  Texture t = texture_of(format, width, height, std::move(source), 0x04000000 | below(rng, 0x10000));
  t.id = 0x06000000 | below(rng, 0x1000000);
  t._unknown = rng();
  return t;
}

Texture random_texture(std::mt19937& rng) {
  // When below(rng, 8) is 0, the format comes from a small set of formats outside
  // SUPPORTED_PIXEL_FORMATS.
  if (below(rng, 8) == 0) {
    constexpr Kind unsupported[] = {Kind::Unknown, Kind::R5G6B5, Kind::A4R4G4B4};
    return random_texture(rng, unsupported[below(rng, 3)]);
  }
  constexpr auto count = std::size(SUPPORTED_PIXEL_FORMATS);
  return random_texture(rng, SUPPORTED_PIXEL_FORMATS[below(rng, count)]);
}

Palette random_palette(std::mt19937& rng, std::optional<std::uint32_t> count) {
  Palette p;
  p.id = 0x04000000 | below(rng, 0x1000000);
  // An explicit count, including zero, takes precedence. Only when the count is absent does it
  // draw one from below(rng, 301).
  p.colors.resize(count.value_or(below(rng, 301)));
  for (auto& c : p.colors) c = rng();
  return p;
}

Surface random_surface(std::mt19937& rng) {
  Surface s;
  const bool textured = below(rng, 2) == 0;
  // Extra bits from the flags that do not decide the layout.
  const std::uint32_t extra = rng() & ~(Surface::Base1Image | Surface::Base1ClipMap);
  if (textured) {
    constexpr std::uint32_t image_bits[] = {Surface::Base1Image, Surface::Base1ClipMap,
                                            Surface::Base1Image | Surface::Base1ClipMap};
    // A textured surface always has Base1Image, Base1ClipMap or both set, so its type agrees with
    // the texture_refs that build_surface writes. The untextured branch never sets these two bits.
    s.surface_type = image_bits[below(rng, 3)] | extra;
    s.texture_refs = TextureRefs{0x05000000 | below(rng, 0x1000000),
                                 below(rng, 2) == 0 ? 0 : 0x04000000 | below(rng, 0x1000000)};
  } else {
    s.surface_type = extra;
    s.color_value = rng();
  }
  s.translucency = unit_float(rng);
  s.luminosity = unit_float(rng);
  s.diffuse = unit_float(rng);
  return s;
}

SurfaceTexture random_surface_texture(std::mt19937& rng) {
  SurfaceTexture t;
  t.id = 0x05000000 | below(rng, 0x1000000);
  t.unknown_int = static_cast<std::int32_t>(rng());
  t.unknown_byte = static_cast<std::uint8_t>(rng());
  t.textures.resize(below(rng, 6));
  for (auto& id : t.textures) id = 0x06000000 | below(rng, 0x1000000);
  return t;
}

Wave random_wave(std::mt19937& rng) {
  Wave w;
  w.id = 0x0A000000 | below(rng, 0x1000000);
  const std::uint16_t channels = static_cast<std::uint16_t>(1 + below(rng, 2));
  const std::uint16_t bits = below(rng, 2) == 0 ? 8 : 16;
  // The shift gives a rate of 11025, 22050 or 44100.
  const std::uint32_t rate = 11025u << below(rng, 3);
  // This is the bytes per sample frame. For example, stereo at 16 bits gives 2*16/8 = 4.
  const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
  if (below(rng, 6) == 0) {
    // In one case in six the header is left empty and header_size is made negative, from -1 to
    // -100.
    w.header_size = -static_cast<std::int32_t>(1 + below(rng, 100));
  } else {
    // This builds an 18-byte header: the format tag 1 and the channel count packed into one word,
    // then the rate, the byte rate (rate * align), align and bits packed together, and a zero
    // 16-bit tail. For example, 22050 Hz stereo 16-bit gives a byte rate of 88200.
    put_u32(w.header, 1 | (std::uint32_t{channels} << 16));
    put_u32(w.header, rate);
    put_u32(w.header, rate * align);
    put_u32(w.header, align | (std::uint32_t{bits} << 16));
    w.header.push_back(0);
    w.header.push_back(0);
    w.header_size = static_cast<std::int32_t>(w.header.size());
  }
  if (below(rng, 6) == 0) {
    w.data_size = -static_cast<std::int32_t>(1 + below(rng, 100));
  } else {
    // The data length is a multiple of align, so it holds only whole sample frames.
    w.data = random_bytes(rng, align * below(rng, 200));
    w.data_size = static_cast<std::int32_t>(w.data.size());
  }
  return w;
}

SoundTable random_sound_table(std::mt19937& rng) {
  SoundTable t;
  t.id = 0x20000000 | below(rng, 0x10000);
  t.hash_key = static_cast<std::int32_t>(rng());
  for (std::uint32_t i = below(rng, 4); i > 0; --i) {
    // Keys are drawn with replacement, so a repeated key overwrites the earlier entry and the map
    // can end up smaller than the loop count. The sound codes below work the same way.
    t.hashes[below(rng, 1000)] = {unit_float(rng), unit_float(rng), unit_float(rng)};
  }
  for (std::uint32_t i = below(rng, 12); i > 0; --i) {
    SoundData sound;
    sound.entries.resize(below(rng, 4));
    for (auto& e : sound.entries) {
      e = SoundEntry{0x0A000000 | below(rng, 0x1000), unit_float(rng), unit_float(rng), unit_float(rng)};
    }
    sound.unknown = below(rng, 3);
    t.sounds[below(rng, 0x100)] = std::move(sound);
  }
  return t;
}

}  // namespace quorvane::testing
