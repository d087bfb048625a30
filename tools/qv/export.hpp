#pragma once
// The files qv export derives from resources, as bytes: PNG of textures and
// surfaces, WAV of waves, glTF of landblocks, meshes and setups.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sources.hpp"

namespace qv {

/// The file format a resource kind exports to.
enum class ExportFormat { Png, Wav, Gltf };

/// The format `kind` exports to; none for kinds without an export.
std::optional<ExportFormat> export_format(std::optional<quorvane::DatFileType> kind);

/// The choices of an export; the defaults are qv export's.
struct ExportSettings {
  std::optional<std::uint32_t> palette_surface;  ///< texture: take the palette of this surface
  std::optional<float> normal_map;   ///< texture, surface: a normal map of this strength
  std::optional<float> height_map;   ///< texture, surface: a height map of this strength
  std::size_t mip = 0;               ///< surface: the mip level of its texture
  std::uint32_t factor = 4;          ///< landblock: subdivisions per cell
  float height_scale = 2.0f;         ///< landblock: metres per height unit
  std::uint64_t seed = 0;            ///< landblock: terrain noise seed
  bool binary_gltf = true;           ///< .glb rather than embedded .gltf
};

/// The exported file of (ns, id), read through `stack`. Fails (ToolError
/// "LABEL: NS:0xID: reason") for a kind without an export, settings that do
/// not apply to the kind, and a missing or damaged resource.
std::vector<std::uint8_t> export_resource(const SourceStack& stack, std::string_view label, std::string_view ns,
                                          std::uint32_t id, const ExportSettings& settings);

}  // namespace qv
