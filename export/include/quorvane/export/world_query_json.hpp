#pragma once
// The world queries' answers as JSON, the one form qv query --json, the
// explorer and scripts read. Ids are "0x%08X" texts, distances and
// coordinates metres; an absent answer is null:
//   ground: {"ground": {"z", "normal": [x, y, z], "terrain_type", "road",
//            "scenery", "landblock", "cell_x", "cell_y", "outdoor_cell",
//            "triangle"} | null, "unread": [{"id", "error"}]}
//   cell:   {"cell": "0xA9B40100" | null, "unread": [...]}
//   ray:    {"hit": {"distance", "point": [x, y, z], "normal": [x, y, z],
//            "kind": "terrain" | "cell" | "object", "landblock", "cell",
//            "object", "object_index", "part", "mesh", "polygon"} | null, "unread": [...]}
//   sight:  {"clear": true | false, "unread": [...]}
//   sphere: {"touched": [owner, ...], "unread": [...]}
// An owner's "cell", "object" and "mesh" are null where they name nothing.

#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/export/world_query.hpp"

namespace quorvane {

/// "terrain", "cell" or "object".
std::string_view hit_kind_name(HitKind kind);

/// The bits of `hits` named by a comma list of "all", "terrain", "cells" and
/// "objects" (the words qv, the explorer and Python take for what a ray may
/// hit); a usage error naming the first other word.
Result<std::uint8_t> parse_hit_filter(std::string_view words);

nlohmann::json to_json(const GroundAnswer& answer);
nlohmann::json to_json(const CellAnswer& answer);
nlohmann::json to_json(const RayAnswer& answer);
nlohmann::json to_json(const SightAnswer& answer);
nlohmann::json to_json(const OverlapAnswer& answer);

}  // namespace quorvane
