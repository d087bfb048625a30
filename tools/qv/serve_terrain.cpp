/*
 * Gives the explorer readable notes for a landblock's terrain words, naming each type from the
 * stack's region record when one decodes.
 */
#include "serve_terrain.hpp"

#include <fmt/format.h>

#include "quorvane/dat/file_type/region.hpp"
#include "quorvane/dat/landblock.hpp"

namespace qv {

using namespace quorvane;

std::vector<std::string> region_terrain_names(const SourceStack& stack, const EntryIndex& index) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < index.size(); ++i) {
    const auto entry = index.at(i);
    if (entry.kind != DatFileType::Region) continue;
    const auto bytes = stack.resolver->get_file_in_namespace(entry.ns, entry.file_id);
    // Only the first Region entry in the index is tried, and a failure to fetch or decode it ends
    // the search with no names.
    if (!bytes) return names;
    const auto region = Region::unpack(*bytes);
    if (!region) return names;
    for (const auto& type : region->terrain_info.terrain_types) names.push_back(type.name);
    return names;
  }
  return names;
}

Json terrain_annotations(std::span<const std::uint8_t> bytes, const std::vector<std::string>& type_names) {
  Json notes = Json::object();
  const auto landblock = CellLandblock::unpack(bytes);
  if (!landblock) return notes;
  for (std::size_t v = 0; v < landblock->terrain.size(); ++v) {
    const auto word = landblock->terrain[v];
    const auto type = terrain_type(word);
    // A type beyond the list, or one with an empty name, falls back to its number alone: with two
    // names, type 3 shows as "type 3".
    const auto name = type < type_names.size() && !type_names[type].empty() ? fmt::format("{} (type {})", type_names[type], type)
                                                                             : fmt::format("type {}", type);
    notes[fmt::format("/terrain/{}", v)] =
        fmt::format("road {} · {} · scenery {}", terrain_road(word), name, terrain_scenery(word));
  }
  return notes;
}

}  // namespace qv
