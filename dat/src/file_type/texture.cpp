/*
 * Decodes texture resources and converts their pixels to RGBA8. read and pack handle the stored
 * layout, in which a palette id follows the pixel bytes only for palettized formats. to_rgba8
 * sizes the output from width and height, then dispatches on the pixel format. Direct formats are
 * swizzled one pixel or four pixels at a time, DXT formats go to the block decompressors under a
 * cap on padding for short data, and palettized formats fetch a palette through the caller's
 * callback and check every index before writing. Failures come back as TextureDecodeError values
 * whose to_string gives a readable message.
 */
#include "quorvane/dat/file_type/texture.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>

#include "quorvane/dat/file_type/dxt.hpp"

namespace quorvane {

std::string SurfacePixelFormat::to_string() const {
  switch (kind_) {
    case Kind::Unknown: return "Unknown";
    case Kind::R8G8B8: return "R8G8B8";
    case Kind::A8R8G8B8: return "A8R8G8B8";
    case Kind::R5G6B5: return "R5G6B5";
    case Kind::A4R4G4B4: return "A4R4G4B4";
    case Kind::A8: return "A8";
    case Kind::P8: return "P8";
    case Kind::Index16: return "Index16";
    case Kind::CustomLscapeR8G8B8: return "CustomLscapeR8G8B8";
    case Kind::CustomLscapeAlpha: return "CustomLscapeAlpha";
    case Kind::Dxt1: return "Dxt1";
    case Kind::Dxt3: return "Dxt3";
    case Kind::Dxt5: return "Dxt5";
    case Kind::Other: break;
  }
  // Only Other reaches here, and the message shows the raw format code in parentheses.
  return fmt::format("Other({})", code_);
}

std::string TextureDecodeError::to_string() const {
  switch (kind) {
    case Kind::UnsupportedFormat: return fmt::format("unsupported pixel format: {}", format.to_string());
    case Kind::ShortRead: return "source_data too short for declared width/height";
    case Kind::DimensionOverflow: return "width * height overflowed usize";
    case Kind::MissingPaletteId: return "palettized format but no DefaultPaletteId in header";
    case Kind::PaletteIndexOutOfRange: return "pixel index out of palette range";
    case Kind::PaletteFetch: return fmt::format("palette fetch failed: {}", fetch_error);
  }
  // Reached only for a kind outside the listed cases, giving an empty message.
  return {};
}

ReadResult<Texture> Texture::read(BinReader& r) {
  Texture t;
  QV_FIELD(t.id, r.read_u32(), "id", "Texture");
  QV_FIELD(t._unknown, r.read_u32(), "_unknown", "Texture");
  QV_FIELD(t.width, r.read_u32(), "width", "Texture");
  QV_FIELD(t.height, r.read_u32(), "height", "Texture");
  QV_FIELD(t.format_raw, r.read_u32(), "format_raw", "Texture");
  QV_FIELD(const std::int32_t length, r.read_i32(), "length", "Texture");
  // A negative length is rejected before it is cast to an unsigned size.
  if (length < 0) {
    return std::unexpected(
        BinReadError::assertion(r.position(), fmt::format("count {} out of range of usize", length)));
  }
  QV_FIELD(const auto source, r.read_bytes(static_cast<std::size_t>(length)), "source_data", "Texture");
  t.source_data.assign(source.begin(), source.end());
  // The palette id is present in the stream only for palettized formats, so whether it is read
  // depends on format_raw read above.
  if (t.format().is_palettized()) {
    QV_FIELD(t.default_palette_id, r.read_u32(), "default_palette_id", "Texture");
  }
  return t;
}

Result<Texture> Texture::unpack(std::span<const std::uint8_t> bytes) {
  BinReader r(bytes);
  return read(r);
}

std::vector<std::uint8_t> Texture::pack() const {
  BinWriter w;
  w.write_u32(id);
  w.write_u32(_unknown);
  w.write_u32(width);
  w.write_u32(height);
  w.write_u32(format_raw);
  w.write_i32(static_cast<std::int32_t>(source_data.size()));
  w.write_bytes(source_data);
  // Writes the palette id only when it is set, mirroring read, so an unmodified texture packs back
  // to the layout it was read from.
  if (default_palette_id) w.write_u32(*default_palette_id);
  return std::move(w).take();
}

namespace {


// 0xAARRGGBB (or stored bytes B, G, R, A) to the RGBA8 word R | G<<8 | B<<16 | A<<24.
constexpr std::uint32_t argb_to_rgba(std::uint32_t c) {
  // Keeps alpha and green in place and swaps the red and blue bytes, so 0x80112233 becomes
  // 0x80332211.
  return (c & 0xFF00FF00u) | ((c >> 16) & 0xFFu) | ((c & 0xFFu) << 16);
}

// Writes n output pixels, pixel i computed by `pixel(src + i * BYTES)`.
template <std::size_t BYTES, class F>
void convert_pixels(const std::uint8_t* src, std::size_t n, std::uint8_t* dst, F pixel) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t rgba = pixel(src + i * BYTES);
    std::memcpy(dst + i * 4, &rgba, 4);
  }
}

// A8R8G8B8: the same swizzle as argb_to_rgba, four pixels per step on
// 128-bit vectors.
void convert_bgra(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
  using Lanes = std::uint32_t __attribute__((vector_size(16)));
  std::size_t i = 0;
  // Whole groups of four pixels take the vector path and the remainder goes through the scalar
  // loop; for example, ten pixels take two vector steps and a two-pixel tail.
  for (; i + 4 <= n; i += 4) {
    Lanes v;
    std::memcpy(&v, src + i * 4, sizeof v);
    const Lanes out = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    std::memcpy(dst + i * 4, &out, sizeof out);
  }
  convert_pixels<4>(src + i * 4, n - i, dst + i * 4, [](const std::uint8_t* p) { return argb_to_rgba(load_le<std::uint32_t>(p)); });
}

template <std::size_t BYTES, class F>
std::expected<std::vector<std::uint8_t>, TextureDecodeError> convert_direct(
    std::span<const std::uint8_t> source, std::size_t n, std::size_t out_bytes, F convert) {
  // Dividing the source size, instead of multiplying n, cannot overflow. A 4x4 R8G8B8 texture
  // needs 48 bytes, and 47 bytes hold only 15 whole pixels, which gives ShortRead. Bytes past the
  // first n pixels are ignored.
  if (source.size() / BYTES < n) return std::unexpected(TextureDecodeError::of(TextureDecodeError::Kind::ShortRead));
  std::vector<std::uint8_t> out(out_bytes);
  convert(source.data(), n, out.data());
  return out;
}

template <std::size_t BYTES, class F>
auto per_pixel(F pixel) {
  // Adapts a one-pixel function to the bulk signature that convert_direct calls.
  return [pixel](const std::uint8_t* src, std::size_t n, std::uint8_t* dst) { convert_pixels<BYTES>(src, n, dst, pixel); };
}

std::unexpected<TextureDecodeError> index_out_of_range() {
  return std::unexpected(TextureDecodeError::of(TextureDecodeError::Kind::PaletteIndexOutOfRange));
}

// P8: every index is checked before any pixel is written, then looked up
// in a table of the (at most 256) reachable colours, already in RGBA8 order.
std::expected<std::vector<std::uint8_t>, TextureDecodeError> convert_p8(std::span<const std::uint8_t> source,
                                                                       std::size_t n, std::size_t out_bytes,
                                                                       const std::vector<std::uint32_t>& colors) {
  if (source.size() < n) return std::unexpected(TextureDecodeError::of(TextureDecodeError::Kind::ShortRead));
  const std::uint8_t* indices = source.data();
  // With 256 or more colours, every byte index is valid, so the scan is skipped. Otherwise the
  // highest index must be below the palette size, so a 16-colour palette rejects index 16.
  if (colors.size() < 256) {
    std::uint8_t highest = 0;
    for (std::size_t i = 0; i < n; ++i) highest = std::max(highest, indices[i]);
    if (n != 0 && highest >= colors.size()) return index_out_of_range();
  }
  // Zero-filled so that entries past a short palette are defined, even though the check above
  // keeps them unreachable.
  std::array<std::uint32_t, 256> table{};
  for (std::size_t i = 0; i < std::min<std::size_t>(colors.size(), 256); ++i) table[i] = argb_to_rgba(colors[i]);
  std::vector<std::uint8_t> out(out_bytes);
  std::uint8_t* dst = out.data();
  std::size_t i = 0;
  // Four pixels are gathered and stored with a single 16-byte copy.
  for (; i + 4 <= n; i += 4) {
    const std::uint32_t quad[4] = {table[indices[i]], table[indices[i + 1]], table[indices[i + 2]], table[indices[i + 3]]};
    std::memcpy(dst + i * 4, quad, sizeof quad);
  }
  for (; i < n; ++i) std::memcpy(dst + i * 4, &table[indices[i]], 4);
  return out;
}

// Index16: little-endian u16 indices, checked first, converted on the fly.
std::expected<std::vector<std::uint8_t>, TextureDecodeError> convert_index16(
    std::span<const std::uint8_t> source, std::size_t n, std::size_t out_bytes,
    const std::vector<std::uint32_t>& colors) {
  if (source.size() / 2 < n) return std::unexpected(TextureDecodeError::of(TextureDecodeError::Kind::ShortRead));
  auto index_at = [&](std::size_t i) {
    std::uint16_t index;
    // Copied out rather than dereferenced, because the source offset need not be two-byte aligned.
    std::memcpy(&index, source.data() + i * 2, 2);
    return index;
  };
  // A u16 index can exceed any palette, so unlike P8 the range scan always runs.
  std::uint16_t highest = 0;
  for (std::size_t i = 0; i < n; ++i) highest = std::max(highest, index_at(i));
  if (n != 0 && highest >= colors.size()) return index_out_of_range();
  std::vector<std::uint8_t> out(out_bytes);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t rgba = argb_to_rgba(colors[index_at(i)]);
    std::memcpy(out.data() + i * 4, &rgba, 4);
  }
  return out;
}

// Short DXT data leaves the rest of the image transparent black. That
// allowance is capped, so that a damaged header cannot make a few stored
// bytes ask for gigabytes of padding.
constexpr std::uint64_t MAX_DXT_PADDING_BYTES = 64 << 20;

bool dxt_padding_allowed(std::uint64_t out_bytes, std::size_t data_size, SurfacePixelFormat::Kind kind) {
  const std::size_t block_bytes = kind == SurfacePixelFormat::Kind::Dxt1 ? 8 : 16;
  // Counts only whole blocks, each giving 64 output bytes. For example, 4096 bytes of Dxt1 data is
  // 512 blocks covering 32768 bytes, so a 256x256 image of 262144 bytes needs 229376 bytes of
  // padding, well within the 64 MiB cap.
  const std::uint64_t covered = std::uint64_t{data_size} / block_bytes * (16 * 4);  // 16 RGBA8 pixels a block
  return out_bytes <= covered || out_bytes - covered <= MAX_DXT_PADDING_BYTES;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, TextureDecodeError> Texture::to_rgba8(
    const PaletteFetch& fetch_palette) const {
  using Kind = SurfacePixelFormat::Kind;
  // rgba8_byte_count gives no value for dimensions too large to size, and that case is reported as
  // DimensionOverflow.
  const auto out_bytes = rgba8_byte_count(width, height);
  if (!out_bytes) return std::unexpected(TextureDecodeError::of(TextureDecodeError::Kind::DimensionOverflow));
  // n is the pixel count; each converter writes four bytes per pixel into an out_bytes buffer.
  const std::size_t n = *out_bytes / 4;
  const std::span<const std::uint8_t> source(source_data);

  // The decompressors report impossible dimensions as an empty optional, which is mapped to the
  // same overflow error.
  auto dxt = [](std::optional<std::vector<std::uint8_t>> pixels)
      -> std::expected<std::vector<std::uint8_t>, TextureDecodeError> {
    if (!pixels) return std::unexpected(TextureDecodeError::of(TextureDecodeError::Kind::DimensionOverflow));
    return std::move(*pixels);
  };

  const SurfacePixelFormat fmt = format();
  switch (fmt.kind()) {
    case Kind::R8G8B8:  // stored B, G, R
      return convert_direct<3>(source, n, *out_bytes, per_pixel<3>([](const std::uint8_t* p) {
        return std::uint32_t{p[2]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[0]} << 16) | 0xFF000000u;
      }));
    case Kind::A8R8G8B8:  // stored B, G, R, A
      return convert_direct<4>(source, n, *out_bytes, convert_bgra);
    case Kind::A8:
    case Kind::CustomLscapeAlpha:  // opaque grey, not alpha
      return convert_direct<1>(source, n, *out_bytes,
                               per_pixel<1>([](const std::uint8_t* p) { return p[0] * 0x00010101u | 0xFF000000u; }));
    case Kind::CustomLscapeR8G8B8:  // stored R, G, B
      return convert_direct<3>(source, n, *out_bytes, per_pixel<3>([](const std::uint8_t* p) {
        return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | 0xFF000000u;
      }));
    case Kind::Dxt1:
    case Kind::Dxt3:
    case Kind::Dxt5:
      // Checked before decompressing, so damaged dimensions cannot force a huge allocation that is
      // mostly padding.
      if (!dxt_padding_allowed(*out_bytes, source.size(), fmt.kind())) {
        return std::unexpected(TextureDecodeError::of(TextureDecodeError::Kind::ShortRead));
      }
      if (fmt.kind() == Kind::Dxt1) return dxt(decompress_dxt1(source, width, height));
      if (fmt.kind() == Kind::Dxt3) return dxt(decompress_dxt3(source, width, height));
      return dxt(decompress_dxt5(source, width, height));
    case Kind::P8:
    case Kind::Index16: {
      // Both palettized formats need the header's palette id; a missing id fails without calling
      // the callback.
      if (!default_palette_id) {
        return std::unexpected(TextureDecodeError::of(TextureDecodeError::Kind::MissingPaletteId));
      }
      auto palette = fetch_palette(*default_palette_id);
      if (!palette) return std::unexpected(TextureDecodeError::palette_fetch(std::move(palette.error())));
      if (fmt.kind() == Kind::P8) return convert_p8(source, n, *out_bytes, palette->colors);
      return convert_index16(source, n, *out_bytes, palette->colors);
    }
    // These formats have no converter and fall through to the unsupported-format error.
    case Kind::Unknown:
    case Kind::R5G6B5:
    case Kind::A4R4G4B4:
    case Kind::Other:
      break;
  }
  return std::unexpected(TextureDecodeError::unsupported_format(fmt));
}

}  // namespace quorvane
