// The JSON of the world queries' answers (world_query_json.hpp).

#include "quorvane/export/world_query_json.hpp"

#include <fmt/format.h>

namespace quorvane {

namespace {

using json = nlohmann::json;

// Ids are written as "0x" plus eight zero-padded uppercase hex digits, so 26 becomes "0x0000001A".
json hex_id(std::uint32_t id) { return fmt::format("0x{:08X}", id); }
// Zero marks an absent id, so it becomes JSON null rather than "0x00000000".
json id_or_null(std::uint32_t id) { return id == 0 ? json(nullptr) : hex_id(id); }

// Each entry becomes an object with its hex id and error text; no entries still gives an empty
// array, never null.
json unread_json(const std::vector<Unread>& unread) {
  json out = json::array();
  for (const auto& u : unread) out.push_back({{"id", hex_id(u.id)}, {"error", u.error}});
  return out;
}

// Ray hits and overlap touches share this shape; the landblock is always hex, while cell, object
// and mesh turn null when zero.
json owner_json(const HitOwner& o) {
  return {{"kind", hit_kind_name(o.kind)}, {"landblock", hex_id(o.landblock)}, {"cell", id_or_null(o.cell)},
          {"object", id_or_null(o.object)}, {"object_index", o.object_index}, {"part", o.part},
          {"mesh", id_or_null(o.mesh)}, {"polygon", o.polygon}};
}

}  // namespace

std::string_view hit_kind_name(HitKind kind) {
  switch (kind) {
    case HitKind::Terrain: return "terrain";
    case HitKind::Cell: return "cell";
    case HitKind::Object: return "object";
  }
  // Reached only for a value outside the listed enumerators, which falls back to "terrain".
  return "terrain";
}

json to_json(const GroundAnswer& answer) {
  json ground = nullptr;
  // With no ground found, "ground" is null while "unread" still lists what could not be read.
  if (const auto& g = answer.ground) {
    ground = {{"z", g->z},
              {"normal", {g->normal.x, g->normal.y, g->normal.z}},
              {"terrain_type", g->terrain_type},
              {"road", g->road},
              {"scenery", g->scenery},
              {"landblock", hex_id(g->landblock)},
              {"cell_x", g->cell_x},
              {"cell_y", g->cell_y},
              {"outdoor_cell", hex_id(g->outdoor_cell)},
              {"triangle", g->triangle}};
  }
  return {{"ground", ground}, {"unread", unread_json(answer.unread)}};
}

json to_json(const CellAnswer& answer) {
  return {{"cell", answer.cell ? hex_id(*answer.cell) : json(nullptr)}, {"unread", unread_json(answer.unread)}};
}

json to_json(const RayAnswer& answer) {
  json hit = nullptr;
  // Distance, point and normal are added onto the owner object, so they sit beside the owner
  // fields at the same level.
  if (const auto& h = answer.hit) {
    hit = owner_json(h->owner);
    hit["distance"] = h->distance;
    hit["point"] = {h->point.x, h->point.y, h->point.z};
    hit["normal"] = {h->normal.x, h->normal.y, h->normal.z};
  }
  return {{"hit", hit}, {"unread", unread_json(answer.unread)}};
}

json to_json(const SightAnswer& answer) {
  return {{"clear", answer.clear}, {"unread", unread_json(answer.unread)}};
}

json to_json(const OverlapAnswer& answer) {
  json touched = json::array();
  for (const auto& o : answer.touched) touched.push_back(owner_json(o));
  return {{"touched", touched}, {"unread", unread_json(answer.unread)}};
}

// Words are OR-ed together, so repeats are harmless and "terrain,cells" gives TERRAIN | CELLS; an
// empty input or an empty word between commas is rejected, and the error quotes at most 40
// characters of the bad word.
Result<std::uint8_t> parse_hit_filter(std::string_view words) {
  std::uint8_t bits = 0;
  while (true) {
    const auto comma = words.find(',');
    const auto word = words.substr(0, comma);
    if (word == "all") bits |= hits::ALL;
    else if (word == "terrain") bits |= hits::TERRAIN;
    else if (word == "cells") bits |= hits::CELLS;
    else if (word == "objects") bits |= hits::OBJECTS;
    else return std::unexpected(DatError::usage(
        fmt::format("'{}' is not one of all, terrain, cells, objects", word.substr(0, 40))));
    // The last word has no comma after it, so npos ends the loop; otherwise the word and its comma
    // are dropped and parsing goes on.
    if (comma == std::string_view::npos) return bits;
    words.remove_prefix(comma + 1);
  }
}

}  // namespace quorvane
