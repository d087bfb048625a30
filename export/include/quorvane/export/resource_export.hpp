#pragma once
// One resource to the files that show it, by its kind:
//   texture (0x06)          -> PNG, RGBA (or a normal map, RGB / height map, grey)
//   surface (0x08)          -> PNG of the image its chain yields (1 x 1 for a solid colour)
//   wave (0x0A)             -> RIFF WAV
//   mesh (0x01), setup (0x02), interior cell, landblock terrain
//                           -> glTF (see model.hpp), .glb or .gltf with its .bin and .png files;
//                              a setup with the animations it reaches (setup_animation.hpp)
//   animation (0x03)        -> glTF of the setup named in the animation options, playing it
// Every function returns the files in memory; writing them is the caller's.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/dat/error.hpp"
#include "quorvane/dat/file_type/file_type.hpp"
#include "quorvane/export/file.hpp"
#include "quorvane/export/model.hpp"
#include "quorvane/export/png.hpp"
#include "quorvane/export/setup_animation.hpp"

namespace quorvane {

/// A map derived from an image's luminance instead of the image itself.
enum class ImageMap { None, Normal, Height };

/// How a texture or surface becomes a picture.
struct ImageOptions {
  /// Texture: a surface (0x08...) whose palette a palettized texture takes
  /// instead of its own; 0 for none. The surface must be textured.
  std::uint32_t palette_surface = 0;
  /// Surface: the mip level of its texture (0, the first listed, is the largest).
  std::size_t mip = 0;
  /// The image itself, or a normal or height map derived from its brightness.
  ImageMap map = ImageMap::None;
  /// The map's strength: how steep a change of brightness makes the relief.
  float map_strength = 1.0f;
};

/// What an image export of a resource may choose among (ImageOptions).
struct ImageChoices {
  /// A texture's size, and whether it takes a palette (so palette_surface
  /// applies); 0 and false for a surface.
  std::uint32_t width = 0;   ///< a texture's width in pixels
  std::uint32_t height = 0;  ///< a texture's height in pixels
  bool palettized = false;   ///< whether the texture takes a palette
  /// A surface's mip levels (ImageOptions::mip is below this); none for a texture.
  std::optional<std::size_t> mips;
};

/// The choices of resource `bytes` of kind `kind`: a texture's or a
/// surface's (its mip levels are read through `source`, as its export reads
/// them). None for other kinds, and for bytes or a texture chain that do
/// not decode (the export itself then says what is wrong).
std::optional<ImageChoices> image_choices(const ExportSource& source, DatFileType kind,
                                          std::span<const std::uint8_t> bytes);

/// How a glTF scene is written: one binary .glb, or a .gltf document with its
/// buffer and pictures beside it.
enum class GltfContainer { Glb, Gltf };

/// Everything export_resource may be told; each kind reads the part that applies to it.
struct ExportOptions {
  GltfContainer container = GltfContainer::Glb;  ///< scenes: .glb or .gltf
  ImageOptions image{};          ///< textures and surfaces
  TerrainOptions terrain{};      ///< landblocks
  AnimationOptions animation{};  ///< setups and animations
  /// The PNG files of textures and surfaces (textures inside glTF scenes
  /// take the default level).
  PngOptions png{};
};

/// The kinds `export_resource` takes on their own, in the order listings and
/// messages show them. An animation exports too, but only on a setup it names.
inline constexpr DatFileType EXPORTABLE_KINDS[] = {DatFileType::Texture, DatFileType::Surface, DatFileType::Audio,
                                                   DatFileType::Model,   DatFileType::Setup,   DatFileType::EnvCell,
                                                   DatFileType::Landblock};

/// True for the kinds of EXPORTABLE_KINDS.
bool is_exportable(DatFileType kind);
/// "Texture, Surface, Audio, Model, Setup, EnvCell, Landblock": EXPORTABLE_KINDS by name.
std::string exportable_kind_names();

/// The extension of an export of `kind` (".png", ".wav", ".glb", ".gltf"),
/// none for a kind that does not export.
std::optional<std::string_view> export_extension(DatFileType kind, GltfContainer container);

/// Why an export of a kind with certain options is refused before anything
/// is read. Front ends word these for their own options; export_resource
/// gives the texts below.
enum class ExportRefusal {
  SetupNotApplicable,        ///< animation.setup, on a kind other than an animation
  SetupNeeded,               ///< an animation without animation.setup
  NotExportable,             ///< a kind that exports to nothing (or none)
  ImageOptionsNotApplicable, ///< a palette surface or map, on a kind other than a texture or surface
  PaletteSurfaceOnSurface,   ///< a palette surface for a surface, which has its own palette
};

/// The first rule, in the order above, that `options` break for a resource
/// of kind `kind`; none when the export may go ahead.
std::optional<ExportRefusal> export_refusal(std::optional<DatFileType> kind, const ExportOptions& options);

/// Where an export of a resource of kind `kind` in namespace `ns` reads:
/// `ns` is its cell namespace for interior cells and landblocks, its portal
/// namespace for the rest (the other keeps its default).
ExportSource export_source_in(const ResourceSource& resources, std::string_view ns, DatFileType kind);

/// Exports resource `id` of kind `kind` (read from source.portal_ns, or
/// source.cell_ns for interior cells and landblocks). The files are named
/// `stem` plus the extension; a .gltf document adds "<stem>.bin" and
/// "<stem>_<n>.png" (the main file always comes first). An animation is
/// exported on options.animation.setup as animation_on_setup_scene says,
/// with the extension of a setup.
///
/// Fails with DatError::Other for options export_refusal refuses: "a setup
/// applies to animations only", "an animation is exported on a setup: name
/// one (0x02...)", "cannot export a Palette", "palette and map options apply
/// to textures and surfaces, not to a Model", "a palette surface applies to
/// textures only". Fails with the library's error when the resource cannot
/// be fetched, decoded or converted, and with Other for an empty image ("the
/// image is empty (0 x 4): nothing to write") or a map that cannot be made.
Result<std::vector<ExportFile>> export_resource(const ExportSource& source, DatFileType kind, std::uint32_t id,
                                                std::string_view stem, const ExportOptions& options = {});

}  // namespace quorvane
