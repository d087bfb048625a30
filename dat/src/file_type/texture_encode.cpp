// RGBA8 pixels back into a texture of a given pixel format: the inverse of
// Texture::to_rgba8 for every format it converts.

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "quorvane/dat/file_type/dxt.hpp"
#include "quorvane/dat/file_type/texture.hpp"

namespace quorvane {

// Only UnsupportedFormat names the format; each other kind has a fixed message.
std::string TextureEncodeError::to_string() const {
  switch (kind) {
    case Kind::UnsupportedFormat: return fmt::format("cannot encode pixel format {}", format.to_string());
    case Kind::SizeMismatch: return "pixel buffer is not width * height * 4 bytes";
    case Kind::DimensionOverflow: return "width * height overflowed usize";
    case Kind::MissingPalette: return "palettized format needs a palette with at least one colour";
  }
  // Reached only for a kind value outside the enumerators, which then gets an empty message.
  return {};
}

namespace texture_encode {
namespace {

using Kind = SurfacePixelFormat::Kind;

// Errors that are not about a format leave it as Unknown.
std::unexpected<TextureEncodeError> fail(TextureEncodeError::Kind kind, SurfacePixelFormat format = Kind::Unknown) {
  return std::unexpected(TextureEncodeError{kind, format});
}

// Writes `bytes_per_pixel` stored bytes for each pixel, made by `store`.
template <std::size_t BYTES, class F>
std::vector<std::uint8_t> per_pixel(std::span<const std::uint8_t> rgba, F store) {
  // Each 4 input bytes become one BYTES-wide slot; from_rgba8 has already checked that the input
  // is exactly width * height * 4 bytes.
  std::vector<std::uint8_t> out(rgba.size() / 4 * BYTES);
  for (std::size_t i = 0, o = 0; i < rgba.size(); i += 4, o += BYTES) store(rgba.data() + i, out.data() + o);
  return out;
}

std::uint8_t grey(const std::uint8_t* p) {
  // A pixel that is already grey keeps its value. Any other pixel is weighted 299/587/114 and
  // rounded, so red (255,0,0) gives (76245 + 500) / 1000 = 76. The alpha byte is not read.
  if (p[0] == p[1] && p[1] == p[2]) return p[0];
  return static_cast<std::uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
}

std::uint32_t argb_of(const std::uint8_t* p) {
  // For example, RGBA (1,2,3,4) packs to 0x04010203; the value is both the palette lookup key and
  // the memo key.
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

// The pixels `previous` decodes to, when it can stand for these: the same
// format and size, converted with `palette` for the palettized formats.
std::optional<std::vector<std::uint8_t>> previous_pixels(const TextureEncoding& encoding, std::uint32_t width,
                                                         std::uint32_t height) {
  const Texture* previous = encoding.previous;
  // Nothing is reused unless the previous texture has the same raw format and the same size.
  if (!previous || previous->format_raw != encoding.format.raw() || previous->width != width ||
      previous->height != height) {
    return std::nullopt;
  }
  auto pixels = previous->to_rgba8([&](std::uint32_t) -> std::expected<Palette, std::string> {
    // The palette id passed in is ignored; the encoding's own palette is supplied. Without one,
    // decoding fails and nothing is reused.
    if (!encoding.palette) return std::unexpected(std::string("no palette"));
    return *encoding.palette;
  });
  if (!pixels) return std::nullopt;
  return std::move(*pixels);
}

// Indices into the palette: the nearest colour of each pixel (looked up
// once per distinct colour), or the previous index where that still gives
// the pixel's colour exactly.
template <class Index>
std::vector<std::uint8_t> palettized(std::span<const std::uint8_t> rgba, const Palette& palette, std::size_t limit,
                                     const Texture* previous, const std::vector<std::uint8_t>* previous_rgba) {
  const std::size_t n = rgba.size() / 4;
  std::vector<std::uint8_t> out(n * sizeof(Index));
  std::unordered_map<std::uint32_t, Index> chosen;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = rgba.data() + i * 4;
    Index index;
    // A pixel that matches the previous decode keeps its old index, so when a palette holds
    // duplicate colours the stored index does not change.
    if (previous_rgba && std::memcmp(previous_rgba->data() + i * 4, p, 4) == 0) {
      std::memcpy(&index, previous->source_data.data() + i * sizeof(Index), sizeof(Index));
    } else {
      const std::uint32_t argb = argb_of(p);
      auto it = chosen.find(argb);
      // Each distinct colour is looked up once. limit is 256 or 65536, matching the width of the
      // index.
      if (it == chosen.end()) it = chosen.emplace(argb, static_cast<Index>(*palette.nearest(argb, limit))).first;
      index = it->second;
    }
    // Indices are copied as raw memory, so Index16 values are stored in the host's byte order.
    std::memcpy(out.data() + i * sizeof(Index), &index, sizeof(Index));
  }
  return out;
}

// Copies the stored bytes of every block of `previous` whose decoded
// pixels are the new ones.
void keep_unchanged_blocks(std::vector<std::uint8_t>& blocks, std::span<const std::uint8_t> rgba,
                           const std::vector<std::uint8_t>& previous_rgba, const Texture& previous, std::uint32_t width,
                           std::uint32_t height, std::size_t block_size) {
  // Block counts round up: a width of 10 gives 3 block columns.
  const std::uint32_t blocks_x = (width + 3) / 4, blocks_y = (height + 3) / 4;
  for (std::uint32_t by = 0; by < blocks_y; ++by) {
    for (std::uint32_t bx = 0; bx < blocks_x; ++bx) {
      const std::size_t offset = (static_cast<std::size_t>(by) * blocks_x + bx) * block_size;
      // Scanning stops once the previous data has no bytes left for this block.
      if (offset + block_size > previous.source_data.size()) return;
      bool same = true;
      // The rows of a partial bottom block stop at height, and the loop ends at the first row that
      // differs.
      for (std::uint32_t y = by * 4; same && y < std::min(height, by * 4 + 4); ++y) {
        const std::size_t at = (static_cast<std::size_t>(y) * width + bx * 4) * 4;
        // A partial right block compares only the columns that exist: width 10 with bx 2 gives 2
        // pixels, which is 8 bytes.
        const std::size_t len = std::min<std::size_t>(4, width - bx * 4) * 4;
        same = std::memcmp(rgba.data() + at, previous_rgba.data() + at, len) == 0;
      }
      // Copying the old block keeps its stored bytes identical, because its pixels are unchanged.
      if (same) std::memcpy(blocks.data() + offset, previous.source_data.data() + offset, block_size);
    }
  }
}

}  // namespace
}  // namespace texture_encode

std::expected<Texture, TextureEncodeError> Texture::from_rgba8(std::span<const std::uint8_t> rgba,
                                                               std::uint32_t width, std::uint32_t height,
                                                               const TextureEncoding& encoding) {
  using namespace texture_encode;
  // An empty result means width * height * 4 overflowed.
  const auto bytes = rgba8_byte_count(width, height);
  if (!bytes) return fail(TextureEncodeError::Kind::DimensionOverflow);
  if (rgba.size() != *bytes) return fail(TextureEncodeError::Kind::SizeMismatch);

  // The metadata is copied before the format is dispatched; an unsupported format still returns an
  // error, and this texture is discarded.
  Texture t;
  t.id = encoding.id;
  t._unknown = encoding.unknown;
  t.width = width;
  t.height = height;
  t.format_raw = encoding.format.raw();

  const auto kind = encoding.format.kind();
  // Palettized formats need a non-empty palette before any encoding starts, and only these formats
  // record the palette id.
  if (kind == Kind::P8 || kind == Kind::Index16) {
    if (!encoding.palette || encoding.palette->colors.empty()) {
      return fail(TextureEncodeError::Kind::MissingPalette);
    }
    t.default_palette_id = encoding.palette_id;
  }
  // previous and prev are both null or both set; they are set only when the previous texture
  // decoded at this format and size.
  const auto previous_rgba = previous_pixels(encoding, width, height);
  const Texture* previous = previous_rgba ? encoding.previous : nullptr;
  const std::vector<std::uint8_t>* prev = previous_rgba ? &*previous_rgba : nullptr;

  switch (kind) {
    case Kind::R8G8B8:  // stored B, G, R
      t.source_data = per_pixel<3>(rgba, [](const std::uint8_t* p, std::uint8_t* o) { o[0] = p[2], o[1] = p[1], o[2] = p[0]; });
      break;
    case Kind::A8R8G8B8:  // stored B, G, R, A
      t.source_data = per_pixel<4>(rgba, [](const std::uint8_t* p, std::uint8_t* o) {
        o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = p[3];
      });
      break;
    case Kind::CustomLscapeR8G8B8:  // stored R, G, B
      t.source_data = per_pixel<3>(rgba, [](const std::uint8_t* p, std::uint8_t* o) { o[0] = p[0], o[1] = p[1], o[2] = p[2]; });
      break;
    case Kind::A8:
    case Kind::CustomLscapeAlpha:
      // Both one-byte formats store grey(p), the pixel's luminance.
      t.source_data = per_pixel<1>(rgba, [](const std::uint8_t* p, std::uint8_t* o) { o[0] = grey(p); });
      break;
    case Kind::P8:
      t.source_data = palettized<std::uint8_t>(rgba, *encoding.palette, 256, previous, prev);
      break;
    case Kind::Index16:
      t.source_data = palettized<std::uint16_t>(rgba, *encoding.palette, 65536, previous, prev);
      break;
    case Kind::Dxt1:
    case Kind::Dxt3:
    case Kind::Dxt5: {
      auto blocks = kind == Kind::Dxt1   ? compress_dxt1(rgba, width, height)
                    : kind == Kind::Dxt3 ? compress_dxt3(rgba, width, height)
                                         : compress_dxt5(rgba, width, height);
      t.source_data = std::move(*blocks);
      if (previous) {
        // A Dxt1 block is 8 bytes; Dxt3 and Dxt5 blocks are 16.
        keep_unchanged_blocks(t.source_data, rgba, *prev, *previous, width, height, kind == Kind::Dxt1 ? 8 : 16);
      }
      break;
    }
    // These kinds are decoded elsewhere but have no encoder here.
    case Kind::Unknown:
    case Kind::R5G6B5:
    case Kind::A4R4G4B4:
    case Kind::Other:
      return fail(TextureEncodeError::Kind::UnsupportedFormat, encoding.format);
  }
  // What the previous texture stored after its pixels (data the decoder
  // does not read) stays as it was.
  if (encoding.previous && encoding.previous->format_raw == t.format_raw && encoding.previous->width == width &&
      encoding.previous->height == height && encoding.previous->source_data.size() > t.source_data.size()) {
    const auto& old = encoding.previous->source_data;
    // For example, old data of 100 bytes and new pixel data of 96 bytes append old bytes 96 to 99.
    t.source_data.insert(t.source_data.end(), old.begin() + static_cast<std::ptrdiff_t>(t.source_data.size()), old.end());
  }
  return t;
}

}  // namespace quorvane
