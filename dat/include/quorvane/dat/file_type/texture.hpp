#pragma once
// Texture resources (id prefix 0x06): the pixels of one image in one of the
// retail pixel formats, their conversion to 8-bit RGBA, and back.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/file_type/palette.hpp"

namespace quorvane {

/// A pixel format, identified by the 32-bit code stored in a texture. The
/// DXT codes are their four ASCII letters read as a little-endian word.
/// Codes not in the table are kept as `Other` with the code.
class SurfacePixelFormat {
 public:
  /// The named formats carry their code; `Other` stands for any other code.
  enum class Kind : std::uint32_t {
    Unknown = 0,
    R8G8B8 = 20,
    A8R8G8B8 = 21,
    R5G6B5 = 23,
    A4R4G4B4 = 26,
    A8 = 28,
    P8 = 41,                   ///< palettized, 8-bit indices
    Index16 = 101,             ///< palettized, 16-bit indices
    CustomLscapeR8G8B8 = 243,
    CustomLscapeAlpha = 244,
    Dxt1 = 0x31545844,         ///< "DXT1"
    Dxt3 = 0x33545844,         ///< "DXT3"
    Dxt5 = 0x35545844,         ///< "DXT5"
    Other = 0xFFFFFFFF,        ///< any code not listed above
  };

  /// The format whose code is `code`, or Other(code).
  static constexpr SurfacePixelFormat from_raw(std::uint32_t code) {
    switch (static_cast<Kind>(code)) {
      case Kind::Unknown:
      case Kind::R8G8B8:
      case Kind::A8R8G8B8:
      case Kind::R5G6B5:
      case Kind::A4R4G4B4:
      case Kind::A8:
      case Kind::P8:
      case Kind::Index16:
      case Kind::CustomLscapeR8G8B8:
      case Kind::CustomLscapeAlpha:
      case Kind::Dxt1:
      case Kind::Dxt3:
      case Kind::Dxt5:
        return SurfacePixelFormat(static_cast<Kind>(code), code);
      case Kind::Other:
        break;
    }
    return SurfacePixelFormat(Kind::Other, code);
  }
  /// A named format (not Other).
  constexpr SurfacePixelFormat(Kind kind)  // NOLINT: a named format converts implicitly
      : kind_(kind), code_(static_cast<std::uint32_t>(kind)) {}

  constexpr Kind kind() const { return kind_; }
  /// The stored code (for Other, the code it carries).
  constexpr std::uint32_t raw() const { return code_; }
  /// True for P8 and Index16.
  constexpr bool is_palettized() const { return kind_ == Kind::P8 || kind_ == Kind::Index16; }

  /// The variant name ("R5G6B5", "Dxt1", "CustomLscapeAlpha"), or "Other(7)".
  std::string to_string() const;

  friend constexpr bool operator==(SurfacePixelFormat, SurfacePixelFormat) = default;

 private:
  constexpr SurfacePixelFormat(Kind kind, std::uint32_t code) : kind_(kind), code_(code) {}
  Kind kind_;
  std::uint32_t code_;
};

/// Why a texture could not be converted to RGBA8.
struct TextureDecodeError {
  enum class Kind {
    UnsupportedFormat,       ///< see `format`
    ShortRead,
    DimensionOverflow,
    MissingPaletteId,
    PaletteIndexOutOfRange,
    PaletteFetch,            ///< see `fetch_error`
  };

  Kind kind = Kind::ShortRead;
  SurfacePixelFormat format = SurfacePixelFormat::Kind::Unknown;  ///< UnsupportedFormat only
  std::string fetch_error;  ///< PaletteFetch only: the callback's text, verbatim

  static TextureDecodeError unsupported_format(SurfacePixelFormat format) {
    return {Kind::UnsupportedFormat, format, {}};
  }
  static TextureDecodeError palette_fetch(std::string text) {
    return {Kind::PaletteFetch, SurfacePixelFormat::Kind::Unknown, std::move(text)};
  }
  static TextureDecodeError of(Kind kind) { return {kind, SurfacePixelFormat::Kind::Unknown, {}}; }

  /// The display text, e.g. "unsupported pixel format: R5G6B5" or
  /// "palette fetch failed: <callback text>".
  std::string to_string() const;
  bool operator==(const TextureDecodeError&) const = default;
};

/// Why RGBA8 pixels could not be made into a texture.
struct TextureEncodeError {
  enum class Kind {
    UnsupportedFormat,  ///< a format to_rgba8 does not convert; see `format`
    SizeMismatch,       ///< the pixels are not width * height * 4 bytes
    DimensionOverflow,
    MissingPalette,     ///< P8 or Index16 without a palette of at least one colour
  };

  Kind kind = Kind::SizeMismatch;
  SurfacePixelFormat format = SurfacePixelFormat::Kind::Unknown;  ///< UnsupportedFormat only

  /// "cannot encode pixel format R5G6B5", "pixel buffer is not width * height * 4 bytes",
  /// "width * height overflowed usize", "palettized format needs a palette with at least one colour".
  std::string to_string() const;
  bool operator==(const TextureEncodeError&) const = default;
};

struct Texture;

/// How Texture::from_rgba8 stores pixels.
struct TextureEncoding {
  SurfacePixelFormat format = SurfacePixelFormat::Kind::A8R8G8B8;
  std::uint32_t id = 0;
  std::uint32_t unknown = 0;      ///< the stored `_unknown` word
  /// P8 and Index16: the colours the pixels are mapped onto (required), and
  /// the id stored as default_palette_id.
  const Palette* palette = nullptr;
  std::uint32_t palette_id = 0;
  /// The texture these pixels replace, when of the same format and size:
  /// wherever a pixel (P8, Index16) or a whole 4 x 4 block (DXT) is what
  /// `previous` decodes to, its stored bytes are kept, and so are its bytes
  /// after the pixel data. Unchanged pixels thus give the same record back,
  /// and an edit changes only the blocks it touches.
  const Texture* previous = nullptr;
};

/// A texture as stored:
///   id u32, _unknown u32, width u32, height u32, format_raw u32,
///   length i32, source_data (length bytes),
///   default_palette_id u32 (only for P8 and Index16).
struct Texture {
  std::uint32_t id = 0;
  std::uint32_t _unknown = 0;  ///< not interpreted; preserved
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format_raw = 0;
  /// Pixel data, rows top to bottom, pixels left to right (its length is
  /// the stored `length`).
  std::vector<std::uint8_t> source_data;
  /// Present exactly when the format is P8 or Index16 (any value, 0 included).
  std::optional<std::uint32_t> default_palette_id;

  /// The palette lookup `to_rgba8` calls: a palette id in, the palette or
  /// an error text out.
  using PaletteFetch = std::function<std::expected<Palette, std::string>(std::uint32_t palette_id)>;

  /// Decodes a texture. Each missing field fails in its own field context;
  /// a negative length fails at position 24 with "count {} out of range of usize".
  static Result<Texture> unpack(std::span<const std::uint8_t> bytes);
  static ReadResult<Texture> read(BinReader& r);

  SurfacePixelFormat format() const { return SurfacePixelFormat::from_raw(format_raw); }

  /// Converts the pixels to RGBA8: exactly width * height * 4 bytes, pixel
  /// order as in source_data. Supported: R8G8B8, A8R8G8B8, A8 and
  /// CustomLscapeAlpha (opaque grey), CustomLscapeR8G8B8, P8, Index16,
  /// Dxt1, Dxt3, Dxt5. Extra source bytes are ignored; DXT data that ends
  /// early leaves the remaining pixels (0, 0, 0, 0), as long as that padding
  /// stays within 64 MiB of output (more is ShortRead: a damaged header must
  /// not turn a few stored bytes into gigabytes of zeros).
  ///
  /// For P8 and Index16 `fetch_palette` is called exactly once, with
  /// default_palette_id, before the length check; only the returned
  /// palette's colours are used (its id is not checked). No other format
  /// calls it. On failure nothing is returned and the texture is unchanged.
  std::expected<std::vector<std::uint8_t>, TextureDecodeError> to_rgba8(const PaletteFetch& fetch_palette) const;

  /// The record's bytes, fields in stored order; `length` is the size of
  /// source_data, and default_palette_id is written when present.
  std::vector<std::uint8_t> pack() const;

  /// A texture of `encoding.format` holding `rgba` (width * height pixels,
  /// R, G, B, A each, rows top to bottom), so that to_rgba8 gives back:
  ///  - R8G8B8, A8R8G8B8, CustomLscapeR8G8B8: the same colours (the first
  ///    and last with alpha 255, the stored alpha of A8R8G8B8 kept);
  ///  - A8, CustomLscapeAlpha: grey, exact for grey pixels (R = G = B),
  ///    else the rounded luma 0.299 R + 0.587 G + 0.114 B;
  ///  - P8, Index16: each pixel's nearest palette colour (see
  ///    Palette::nearest; P8 reaches the first 256 colours only);
  ///  - Dxt1, Dxt3, Dxt5: the block encoder's fit (compress_dxt1 ...).
  /// Other formats are UnsupportedFormat.
  static std::expected<Texture, TextureEncodeError> from_rgba8(std::span<const std::uint8_t> rgba,
                                                               std::uint32_t width, std::uint32_t height,
                                                               const TextureEncoding& encoding);

  bool operator==(const Texture&) const = default;
};

}  // namespace quorvane
