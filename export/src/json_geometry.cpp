// JSON forms of the model records: meshes, setups, environments and
// interior cells, and the reverse for the three that are encoded.

#include "record_families.hpp"
#include "json_read.hpp"
#include "json_records.hpp"
#include "quorvane/dat/file_type/env_cell.hpp"
#include "quorvane/dat/file_type/environment.hpp"
#include "quorvane/dat/file_type/gfx_obj.hpp"
#include "quorvane/dat/file_type/setup_model.hpp"

namespace quorvane {

// Each record below names its fields. On reading back, every named field must be present and any
// other key fails, so a field left out of a list cannot come back from JSON.
QUORVANE_JSON_RECORD(GfxObj, id, flags, surfaces, vertex_array, physics_polygons, physics_bsp, sort_center, polygons,
               drawing_bsp, trailing_id)

QUORVANE_JSON_RECORD(LocationType, part_id, frame)
QUORVANE_JSON_RECORD(CylSphere, origin, radius, height)
QUORVANE_JSON_RECORD(LightInfo, viewer_space_location, color, intensity, falloff, cone_angle)
QUORVANE_JSON_RECORD(SetupModel, id, flags, parts, part_values, part_vectors, location_map_1, location_map_2,
               placement_frames, cyl_spheres, spheres, height, radius, scalar_3, scalar_4, sorting_sphere,
               selection_sphere, lights, trailer_ids)

QUORVANE_JSON_RECORD(CellStruct, vertex_array, polygons, portals, physics_polygons, cell_bsp, physics_bsp, drawing_bsp)
QUORVANE_JSON_RECORD(Environment, id, cells)

QUORVANE_JSON_RECORD(CellPortal, flags, polygon_id, other_cell_id, other_portal_id)
QUORVANE_JSON_RECORD(Stab, stab_id, position)
QUORVANE_JSON_RECORD(EnvCell, surfaces, portals, visible_cells, static_objects, restriction_obj, id, flags, cell_id,
               position, environment_id, cell_structure)

std::vector<RecordDecoder> geometry_decoders() {
  // The fourth slot is left empty for these families; the singleton tables fill it with their
  // fixed file id instead. Each entry unpacks its record by its DatFileType.
  return {
      {"GfxObj", "gfx_obj", DatFileType::Model, {}, unpack_record<GfxObj>},
      {"SetupModel", "setup_model", DatFileType::Setup, {}, unpack_record<SetupModel>},
      {"Environment", "environment", DatFileType::Environment, {}, unpack_record<Environment>},
      {"EnvCell", "env_cell", DatFileType::EnvCell, {}, unpack_record<EnvCell>},
  };
}

// Environment has a decoder above but no entry here, so a dumped environment cannot be encoded
// again.
std::vector<RecordEncoder> geometry_encoders() {
  // Each entry runs from_json and then pack. A JSON value that fails to read returns a usage error
  // naming the path (for example "GfxObj.polygons.3.vertex_ids.1"), and nothing is packed.
  return {
      {"GfxObj", "gfx_obj", json_read::encode_record<GfxObj>},
      {"SetupModel", "setup_model", json_read::encode_record<SetupModel>},
      {"EnvCell", "env_cell", json_read::encode_record<EnvCell>},
  };
}

}  // namespace quorvane
