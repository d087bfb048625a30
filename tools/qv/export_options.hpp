#pragma once
// What the two halves of qv export share: its options, their translation
// into the export library's, and the writing of one resource's files.
// export.cpp exports one resource and registers the command;
// bulk_export.cpp exports many (--all, --ids).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "output.hpp"
#include "quorvane/export/resource_export.hpp"

namespace qv {

struct ExportOptions {
  std::string file, out;
  std::optional<std::string> id;
  std::optional<std::string> ns;
  std::vector<std::string> sources;
  int png_level = quorvane::PngOptions::DEFAULT_LEVEL;
  // One resource.
  std::optional<std::string> surface;  ///< surface whose palette a palettized texture takes
  std::optional<float> normal_map;     ///< strength
  std::optional<float> height_map;     ///< strength
  std::size_t mip = 0;
  quorvane::TerrainOptions terrain;
  quorvane::AnimationOptions animation;
  std::optional<std::string> setup;  ///< the setup an animation is exported on
  // Many resources.
  bool all = false;
  std::vector<std::string> kinds;
  std::optional<std::string> ids_file;
  std::string format = "glb";
  unsigned threads = 0;  ///< 0: every core
  // A rectangle of landblocks.
  std::optional<std::string> area;
  bool interiors = false;
};

/// The export library's options for these, writing glTF as `container`.
quorvane::ExportOptions library_options(const ExportOptions& options, quorvane::GltfContainer container);

/// A line on stderr, whole, whichever thread prints it.
void print_line(const std::string& line);

/// Exports every resource --all or --ids names into the folder -o.
void export_many(const ExportOptions& options);

}  // namespace qv
