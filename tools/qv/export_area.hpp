#pragma once
// qv export --area: a rectangle of landblocks as one glTF scene
// (quorvane/export/area_scene.hpp says what it holds).

#include <string>
#include <vector>

#include "quorvane/export/area_scene.hpp"

namespace qv {

struct AreaExport {
  std::string file;                  ///< the cell database (or an archive holding eor/cell)
  std::vector<std::string> sources;  ///< further files stacked below it (the portal, for interiors)
  std::string out;                   ///< .glb, or .gltf with its .bin and .png files beside it
  quorvane::LandblockArea area;
  quorvane::AreaSceneOptions scene;
  unsigned threads = 0;
};

/// Writes the area's scene; warnings go to stderr, a failure is a ToolError.
void export_area(const AreaExport& request);

}  // namespace qv
