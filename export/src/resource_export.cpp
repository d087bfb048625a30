/*
 * Turns one resource into export files: textures and surfaces become PNG, either as the image
 * itself or as a normal or height map derived from it, audio becomes WAV, and every other
 * exportable kind becomes a glTF or GLB scene. export_resource first asks export_refusal whether
 * the kind and options fit together, turning a refusal into an error, then picks the extension and
 * hands off to a helper for that kind. Every read goes through ExportSource::fetch, which fails
 * once the export is cancelled, so a scene is checked for cancellation again before it is encoded.
 * An animation is exported as the setup named in its options, so its extension and exportability
 * are the setup's.
 */
#include "quorvane/export/resource_export.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "quorvane/dat/file_type/surface.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/dat/file_type/wave.hpp"
#include "quorvane/dat/normal_gen.hpp"
#include "quorvane/export/png.hpp"
#include "load_record.hpp"

namespace quorvane {

namespace {

// The returned function keeps a reference to `source`, so `source` must outlive it. It reads only
// from the portal namespace.
FetchResource fetcher(const ExportSource& source) {
  return [&source](std::uint32_t id) { return source.fetch(source.portal_ns, id); };
}

/// The image, or the normal or height map derived from it, as PNG.
Result<std::vector<std::uint8_t>> image_png(const Rgba8Image& image, const ImageOptions& options, const PngOptions& png) {
  // An image with no pixels is refused before any map is derived or encoded, so a 0 x 16 image
  // fails with "(0 x 16)".
  if (image.width == 0 || image.height == 0) {
    return std::unexpected(DatError::refused(
        fmt::format("the image is empty ({} x {}): nothing to write", image.width, image.height)));
  }
  // ImageMap::None leaves the switch and reaches the RGBA encoding at the end. The two maps return
  // their own encodings: RGB for a normal map, grey for a height map.
  switch (options.map) {
    case ImageMap::None: break;
    case ImageMap::Normal: {
      auto map = normal_from_luminance(image.pixels, image.width, image.height, options.map_strength);
      // An empty result from the generator is taken as "no map" and becomes a refused error rather
      // than an empty PNG.
      if (map.empty()) {
        return std::unexpected(DatError::refused(fmt::format("no normal map for a {} x {} image", image.width, image.height)));
      }
      return encode_png(image.width, image.height, PngChannels::Rgb, map, png);
    }
    case ImageMap::Height: {
      auto map = height_from_luminance(image.pixels, image.width, image.height, options.map_strength);
      if (map.empty()) {
        return std::unexpected(DatError::refused(
            fmt::format("no height map for this {} x {} image (it has no relief)", image.width, image.height)));
      }
      return encode_png(image.width, image.height, PngChannels::Grey, map, png);
    }
  }
  return encode_png(image.width, image.height, PngChannels::Rgba, image.pixels, png);
}

Result<std::vector<std::uint8_t>> texture_png(const ExportSource& source, std::uint32_t id, const ImageOptions& options,
                                              const PngOptions& png) {
  auto texture = load_record<Texture>(source, source.portal_ns, id);
  if (!texture) return std::unexpected(std::move(texture.error()));
  // A palette override of 0 means the texture keeps its own palette. The palette surface is read
  // only for palettized textures; for any other texture the option is passed over without an
  // error.
  std::uint32_t palette_override = 0;
  if (options.palette_surface != 0 && texture->format().is_palettized()) {
    auto surface = load_record<Surface>(source, source.portal_ns, options.palette_surface);
    if (!surface) {
      // The surface's error is placed at the palette surface's own key, so the message names that
      // file and not the texture.
      return std::unexpected(std::move(surface.error().in_entry("", source.portal_ns, options.palette_surface)));
    }
    if (!surface->texture_refs) {
      return std::unexpected(DatError::usage(
          fmt::format("0x{:08X}: the surface is a solid colour and names no palette", options.palette_surface)));
    }
    // Only the palette of the surface's texture reference is used; its texture id plays no part.
    palette_override = surface->texture_refs->orig_palette_id;
  }
  auto image = texture_to_rgba8(*texture, fetcher(source), palette_override);
  if (!image) return std::unexpected(std::move(image.error()));
  return image_png(*image, options, png);
}

Result<std::vector<std::uint8_t>> surface_png(const ExportSource& source, std::uint32_t id, const ImageOptions& options,
                                              const PngOptions& png) {
  auto surface = load_record<Surface>(source, source.portal_ns, id);
  if (!surface) return std::unexpected(std::move(surface.error()));
  // `options.mip` chooses the mip level that is rendered.
  auto image = surface_to_rgba8(*surface, fetcher(source), options.mip);
  if (!image) return std::unexpected(std::move(image.error()));
  return image_png(*image, options, png);
}

Result<std::vector<std::uint8_t>> wave_wav(const ExportSource& source, std::uint32_t id) {
  auto wave = load_record<Wave>(source, source.portal_ns, id);
  if (!wave) return std::unexpected(std::move(wave.error()));
  return wave->to_riff_wav();
}

Result<GltfScene> scene_of(const ExportSource& source, DatFileType kind, std::uint32_t id, const ExportOptions& options) {
  // Any kind not named here falls to landblock_scene. Only kinds that export_refusal has passed
  // reach this switch.
  switch (kind) {
    case DatFileType::Model: return gfx_obj_scene(source, id);
    case DatFileType::Setup: return animated_setup_scene(source, id, options.animation);
    // export_refusal saw to the setup.
    case DatFileType::Animation: return animation_on_setup_scene(source, id, *options.animation.setup, options.animation);
    case DatFileType::EnvCell: return env_cell_scene(source, id);
    default: return landblock_scene(source, id, options.terrain);
  }
}

/// One file named stem + extension, or the error.
Result<std::vector<ExportFile>> single(Result<std::vector<std::uint8_t>> bytes, std::string_view stem,
                                       std::string_view extension) {
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::vector<ExportFile> files;
  files.push_back({std::string(stem) + std::string(extension), std::move(*bytes)});
  return files;
}

}  // namespace

// Cancellation is checked before each read, so a long export stops reading as soon as the flag is
// set, and every later read fails with EXPORT_CANCELLED.
Result<std::vector<std::uint8_t>> ExportSource::fetch(std::string_view ns, std::uint32_t id) const {
  if (is_cancelled()) return std::unexpected(DatError::refused(std::string(EXPORT_CANCELLED)));
  return resources.get_file_by_key(ResourceKey{ns, id});
}

bool is_exportable(DatFileType kind) { return std::ranges::find(EXPORTABLE_KINDS, kind) != std::end(EXPORTABLE_KINDS); }

std::string exportable_kind_names() {
  std::string names;
  for (auto kind : EXPORTABLE_KINDS) {
    if (!names.empty()) names += ", ";
    names += to_string(kind);
  }
  return names;
}

// Every exportable kind other than texture, surface and audio is a scene, so for those kinds the
// container alone chooses between .glb and .gltf.
std::optional<std::string_view> export_extension(DatFileType kind, GltfContainer container) {
  if (!is_exportable(kind)) return std::nullopt;
  switch (kind) {
    case DatFileType::Texture:
    case DatFileType::Surface: return ".png";
    case DatFileType::Audio: return ".wav";
    default: return container == GltfContainer::Glb ? ".glb" : ".gltf";
  }
}

ExportSource export_source_in(const ResourceSource& resources, std::string_view ns, DatFileType kind) {
  ExportSource source{resources};
  // Env cells and landblocks are read from the cell namespace and all other kinds from the portal
  // namespace. The namespace not set here keeps ExportSource's default.
  if (kind == DatFileType::EnvCell || kind == DatFileType::Landblock) {
    source.cell_ns = std::string(ns);
  } else {
    source.portal_ns = std::string(ns);
  }
  return source;
}

std::optional<ExportRefusal> export_refusal(std::optional<DatFileType> kind, const ExportOptions& options) {
  const bool animation = kind == DatFileType::Animation;
  // The setup checks come first. An animation without a setup is therefore refused with
  // SetupNeeded, and a texture with a setup is refused with SetupNotApplicable before any image
  // option is looked at. An unknown kind with a setup also gets SetupNotApplicable.
  if (options.animation.setup && !animation) return ExportRefusal::SetupNotApplicable;
  if (animation && !options.animation.setup) return ExportRefusal::SetupNeeded;
  // An animation exports as the setup it plays on.
  if (!kind || !export_extension(animation ? DatFileType::Setup : *kind, options.container)) {
    return ExportRefusal::NotExportable;
  }
  const auto& image = options.image;
  const bool is_image = kind == DatFileType::Texture || kind == DatFileType::Surface;
  if ((image.palette_surface != 0 || image.map != ImageMap::None) && !is_image) {
    return ExportRefusal::ImageOptionsNotApplicable;
  }
  // A surface takes its palette from its own texture reference in surface_png, so a palette
  // surface is refused for it.
  if (image.palette_surface != 0 && kind == DatFileType::Surface) return ExportRefusal::PaletteSurfaceOnSurface;
  return std::nullopt;
}

std::optional<ImageChoices> image_choices(const ExportSource& source, DatFileType kind,
                                          std::span<const std::uint8_t> bytes) {
  // A texture yields its size and whether it is palettized, with no mips. A surface yields only
  // its mip levels and leaves width and height at their defaults. A record that fails to decode
  // gives nullopt, not an error.
  if (kind == DatFileType::Texture) {
    auto texture = Texture::unpack(bytes);
    if (!texture) return std::nullopt;
    return ImageChoices{.width = texture->width, .height = texture->height,
                        .palettized = texture->format().is_palettized(), .mips = {}};
  }
  if (kind == DatFileType::Surface) {
    auto surface = Surface::unpack(bytes);
    if (!surface) return std::nullopt;
    const FetchResource fetch = [&](std::uint32_t id) { return source.fetch(source.portal_ns, id); };
    auto mips = surface_mip_levels(*surface, fetch);
    if (!mips) return std::nullopt;
    return ImageChoices{.mips = *mips};
  }
  return std::nullopt;
}

Result<std::vector<ExportFile>> export_resource(const ExportSource& source, DatFileType kind, std::uint32_t id,
                                                std::string_view stem, const ExportOptions& options) {
  // A NotExportable refusal becomes a refused error; every other refusal is a usage error, since
  // it comes from the options given.
  if (const auto refusal = export_refusal(kind, options)) {
    const auto text = [&]() -> std::string {
      switch (*refusal) {
        case ExportRefusal::SetupNotApplicable: return "a setup applies to animations only";
        case ExportRefusal::SetupNeeded: return "an animation is exported on a setup: name one (0x02...)";
        case ExportRefusal::NotExportable: return fmt::format("cannot export {}", to_string_with_article(kind));
        case ExportRefusal::ImageOptionsNotApplicable:
          return fmt::format("palette and map options apply to textures and surfaces, not to {}", to_string_with_article(kind));
        case ExportRefusal::PaletteSurfaceOnSurface: return "a palette surface applies to textures only";
      }
      return {};
    }();
    return std::unexpected(*refusal == ExportRefusal::NotExportable ? DatError::refused(std::move(text))
                                                                    : DatError::usage(std::move(text)));
  }
  // export_refusal has already checked that an extension exists for this kind (the setup's, for an
  // animation), so `*extension` below is set.
  const auto extension = export_extension(kind == DatFileType::Animation ? DatFileType::Setup : kind, options.container);
  const auto& image = options.image;
  switch (kind) {
    case DatFileType::Texture: return single(texture_png(source, id, image, options.png), stem, *extension);
    case DatFileType::Surface: return single(surface_png(source, id, image, options.png), stem, *extension);
    case DatFileType::Audio: return single(wave_wav(source, id), stem, *extension);
    default: break;
  }
  auto scene = scene_of(source, kind, id, options);
  if (!scene) return std::unexpected(std::move(scene.error()));
  // Reads failed once the export was cancelled, and a scene may have been
  // finished around them (untextured, parts left out): it is not encoded.
  if (source.is_cancelled()) return std::unexpected(DatError::refused(std::string(EXPORT_CANCELLED)));
  // glTF goes to encode_gltf, which builds its own file list from the stem. GLB is one file named
  // with the stem and its extension.
  if (options.container == GltfContainer::Gltf) return encode_gltf(std::move(*scene), stem);
  return single(encode_glb(std::move(*scene)), stem, *extension);
}

}  // namespace quorvane
