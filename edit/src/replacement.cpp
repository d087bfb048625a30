// Making the resource an overlay entry holds from the file a user edited.

#include <fmt/format.h>

#include "quorvane/dat/file_type/palette.hpp"
#include "quorvane/dat/file_type/wave.hpp"
#include "quorvane/edit/overlay.hpp"
#include "quorvane/edit/png_read.hpp"
#include "quorvane/export/record_by_id.hpp"

namespace quorvane {

namespace replacement_detail {
namespace {

// refuse is for data that cannot be turned into a resource, and misuse for choices the caller
// made.
std::unexpected<DatError> refuse(std::string text) { return std::unexpected(DatError::refused(std::move(text))); }
// A choice the request made that cannot apply.
std::unexpected<DatError> misuse(std::string text) { return std::unexpected(DatError::usage(std::move(text))); }

// The bytes of (ns, id): the overlay's, else the base's; none when neither holds it.
Result<std::optional<std::vector<std::uint8_t>>> current(const Catalogue& base, const Overlay* overlay,
                                                         std::string_view ns, std::uint32_t id) {
  // The overlay's bytes come first and are copied out; the base is read only when the overlay does
  // not hold the key.
  if (overlay) {
    if (const auto* held = overlay->entry(ns, id)) return std::optional(*held);
  }
  // Not being served is a success holding an empty optional, so each caller decides whether
  // absence is an error.
  if (!base.serving(ns, id)) return std::optional<std::vector<std::uint8_t>>();
  auto bytes = base.resolver().get_file_by_key({ns, id});
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional(std::move(*bytes));
}

Result<Palette> palette_at(const Catalogue& base, const Overlay* overlay, std::string_view ns, std::uint32_t id) {
  auto bytes = current(base, overlay, ns, id);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return refuse(fmt::format("palette 0x{:08X} is not in the base or the overlay", id));
  // The id must be a palette id, checked after its bytes are found and before they are unpacked.
  if (auto right = expect_kind(ns, id, DatFileType::Palette); !right) return std::unexpected(right.error());
  auto palette = Palette::unpack(**bytes);
  if (!palette) return std::unexpected(palette.error());
  return palette;
}

// The first palette id after the highest one the base or the overlay holds.
Result<std::uint32_t> free_palette_id(const Catalogue& base, const Overlay* overlay, std::string_view ns) {
  // Palette ids are those whose top byte is the Palette type value. The base's highest is taken as
  // the element just before range.last, which relies on the index being ordered by id. With the
  // base at FIRST + 5 and an overlay record at FIRST + 9, the result is FIRST + 10; with neither,
  // it is FIRST + 1.
  constexpr std::uint32_t FIRST = value_of(DatFileType::Palette) << 24, LAST = FIRST | 0xFFFFFF;
  std::uint32_t highest = FIRST;
  auto index = base.index();
  if (!index) return std::unexpected(index.error());
  const auto range = index->range(ns, FIRST, LAST);
  if (range.last > range.first) highest = std::max(highest, index->at(range.last - 1).file_id);
  if (overlay) {
    // Only overlay records are counted here, not overlay entries.
    for (const auto& r : overlay->records())
      if (r.ns == ns && r.file_id >= FIRST && r.file_id <= LAST) highest = std::max(highest, r.file_id);
  }
  if (highest == LAST) return refuse("every palette id is taken");
  return highest + 1;
}

Result<std::vector<MadeResource>> texture_from_png(const Catalogue& base, const Overlay* overlay, std::string_view ns,
                                                   std::uint32_t id, std::span<const std::uint8_t> file,
                                                   const ReplaceOptions& options) {
  auto image = read_png(file);
  if (!image) return std::unexpected(image.error());
  auto held = current(base, overlay, ns, id);
  if (!held) return std::unexpected(held.error());
  std::optional<Texture> original;
  if (*held) {
    auto decoded = Texture::unpack(**held);
    if (!decoded) return std::unexpected(decoded.error());
    original = std::move(*decoded);
  }
  // Nothing is served under the id, so there is no format to inherit.
  if (!original && !options.format) {
    return misuse(fmt::format("0x{:08X} is a new texture: name its pixel format", id));
  }
  const SurfacePixelFormat format = options.format.value_or(original ? original->format() : SurfacePixelFormat::Kind::A8R8G8B8);
  // A new texture may be any size; an existing one keeps its size unless resize is allowed.
  if (original && (image->width != original->width || image->height != original->height) && !options.resize) {
    return refuse(fmt::format("the PNG is {} x {} pixels, texture 0x{:08X} is {} x {} (allow another size to change it)",
                              image->width, image->height, id, original->width, original->height));
  }

  std::vector<MadeResource> made;
  // The original's _unknown value is carried over, or 0 for a new texture.
  TextureEncoding how{format, id, original ? original->_unknown : 0u};
  Palette palette;
  if (format.is_palettized()) {
    if (options.new_palette) {
      auto new_id = free_palette_id(base, overlay, ns);
      if (!new_id) return std::unexpected(new_id.error());
      // The palette is built from the image's colours, at most 256 entries for P8 and 65536 for
      // the other palettized formats.
      palette = Palette::for_image(*new_id, image->rgba, format.kind() == SurfacePixelFormat::Kind::P8 ? 256 : 65536);
    } else {
      const std::optional<std::uint32_t> palette_id =
          options.palette_id ? options.palette_id : original ? original->default_palette_id : std::nullopt;
      if (!palette_id) return misuse(fmt::format("a {} texture needs a palette: name one, or ask for a new one", format.to_string()));
      auto found = palette_at(base, overlay, ns, *palette_id);
      if (!found) return std::unexpected(found.error());
      palette = std::move(*found);
      // The texture uses the id that was asked for, whatever id the unpacked bytes carry.
      palette.id = *palette_id;
    }
    how.palette = &palette;
    how.palette_id = palette.id;
  }
  // Only when the format, and for a palettized format the palette, are unchanged is the original
  // handed to the encoder as `previous`.
  if (original && original->format_raw == format.raw() && (!format.is_palettized() || original->default_palette_id == palette.id)) {
    how.previous = &*original;
  }
  auto texture = Texture::from_rgba8(image->rgba, image->width, image->height, how);
  if (!texture) return refuse(fmt::format("texture 0x{:08X}: {}", id, texture.error().to_string()));
  made.push_back({std::string(ns), id, DatFileType::Texture, texture->pack()});
  // Only a newly made palette is emitted; an existing one is referred to, not rewritten.
  if (options.new_palette && format.is_palettized()) {
    made.push_back({std::string(ns), palette.id, DatFileType::Palette, palette.pack()});
  }
  return made;
}

}  // namespace
}  // namespace replacement_detail

// A PNG for a texture goes to texture_from_png. RIFF data for audio becomes a Wave. Any other
// input must already be the record's own bytes, and is checked for kind, own id and decoding, then
// stored unchanged.
Result<std::vector<MadeResource>> make_replacement(const Catalogue& base, const Overlay* overlay, std::string_view ns,
                                                   std::uint32_t file_id, std::span<const std::uint8_t> file,
                                                   const ReplaceOptions& options) {
  using namespace replacement_detail;
  const auto kind = kind_of(ns, file_id);
  if (!kind) return refuse(fmt::format("0x{:08X} is of no known kind in {}", file_id, ns));
  if (*kind == DatFileType::Texture && is_png(file)) return texture_from_png(base, overlay, ns, file_id, file, options);
  // This also rejects options for a texture given as bytes that are not a PNG.
  if (options.format || options.resize || options.palette_id || options.new_palette) {
    return misuse("pixel format, size and palette choices apply to a texture made from a PNG file");
  }
  // Compares the first four bytes with the characters of "RIFF"; the literal's terminating zero is
  // not compared.
  if (*kind == DatFileType::Audio && file.size() >= 4 && std::equal(file.begin(), file.begin() + 4, "RIFF")) {
    auto wave = Wave::from_wav(file, file_id);
    if (!wave) return std::unexpected(wave.error());
    return std::vector<MadeResource>{{std::string(ns), file_id, *kind, wave->pack()}};
  }
  // A record's own bytes: of this kind, for this id, and decodable.
  if (auto right = expect_record_kind(file, *kind); !right) return std::unexpected(right.error());
  if (record_begins_with_id(*kind)) {
    const auto own = record_id(file);
    // The check applies only when an id can be read from the record; with none, it is skipped.
    if (own && *own != file_id) {
      return refuse(fmt::format("the record's own id is 0x{:08X}, not 0x{:08X}", *own, file_id));
    }
  }
  auto decoder = decoder_for_id(ns, file_id);
  if (!decoder) return std::unexpected(decoder.error());
  // The decoding only checks the bytes, and its result is dropped.
  if (auto decoded = (*decoder)->unpack(file); !decoded) {
    return refuse(fmt::format("the bytes do not decode as {}: {}", (*decoder)->record, decoded.error().to_string()));
  }
  return std::vector<MadeResource>{{std::string(ns), file_id, *kind, std::vector<std::uint8_t>(file.begin(), file.end())}};
}

}  // namespace quorvane
