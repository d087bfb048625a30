#include "quorvane/testing/retail_world.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <stdexcept>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/file_type/env_cell.hpp"
#include "quorvane/dat/file_type/environment.hpp"
#include "quorvane/dat/file_type/gfx_obj.hpp"
#include "quorvane/dat/file_type/setup_model.hpp"
#include "quorvane/dat/file_type/surface.hpp"
#include "quorvane/dat/file_type/surface_texture.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/dat/file_type/wave.hpp"
#include "quorvane/dat/landblock.hpp"
#include "quorvane/testing/dat_writer.hpp"
#include "quorvane/testing/geometry.hpp"
#include "quorvane/testing/media.hpp"
#include "quorvane/testing/tables.hpp"
#include "quorvane/testing/world.hpp"
#include "kit_values.hpp"

namespace quorvane::testing {

namespace {

using Kind = SurfacePixelFormat::Kind;
using Bytes = std::vector<std::uint8_t>;

float unit(std::mt19937& rng) { return static_cast<float>(rng() >> 8) / 16777216.0f; }
/// Log-uniform between lo and hi: most values small, a long tail of large ones.
std::uint32_t log_between(std::mt19937& rng, std::uint32_t lo, std::uint32_t hi) {
  return static_cast<std::uint32_t>(lo * std::pow(static_cast<double>(hi) / lo, unit(rng)));
}

// ---- Portal ---------------------------------------------------------------------

/// The kinds of portal resource, their id prefix and their share of the
/// database in parts per thousand (meshes take the remainder).
enum class Resource { Mesh, Setup, Animation, Palette, SurfaceTexture, Texture, Surface, MotionTable, Wave,
                      Environment, Scene, SoundTable, ParticleEmitter, PhysicsScript };
struct Share {
  Resource kind;
  std::uint32_t prefix;
  std::uint32_t per_mille;
};
constexpr std::array SHARES{
    Share{Resource::Setup, 0x02, 110},          Share{Resource::Animation, 0x03, 70},
    Share{Resource::Palette, 0x04, 20},         Share{Resource::SurfaceTexture, 0x05, 110},
    Share{Resource::Texture, 0x06, 120},        Share{Resource::Surface, 0x08, 110},
    Share{Resource::MotionTable, 0x09, 10},     Share{Resource::Wave, 0x0A, 50},
    Share{Resource::Environment, 0x0D, 25},     Share{Resource::Scene, 0x12, 5},
    Share{Resource::SoundTable, 0x20, 5},       Share{Resource::ParticleEmitter, 0x32, 10},
    Share{Resource::PhysicsScript, 0x33, 10},
};
constexpr std::uint32_t MESH_PREFIX = 0x01;
/// Cell structures (rooms) each environment holds, numbered from 0.
constexpr std::uint32_t CELL_STRUCTURES = 4;

/// How many resources of each kind a portal of `total` resources holds.
struct PortalCounts {
  std::array<std::uint32_t, SHARES.size()> of{};
  std::uint32_t meshes = 0;

  explicit PortalCounts(std::uint32_t total) {
    std::uint32_t others = 0;
    for (std::size_t k = 0; k < SHARES.size(); ++k) {
      of[k] = std::max(1u, static_cast<std::uint32_t>(std::uint64_t{total} * SHARES[k].per_mille / 1000));
      others += of[k];
    }
    meshes = total - others;
  }
  std::uint32_t count(Resource kind) const {
    for (std::size_t k = 0; k < SHARES.size(); ++k) {
      if (SHARES[k].kind == kind) return of[k];
    }
    return meshes;
  }
};

std::uint32_t id_of(std::uint32_t prefix, std::uint32_t index) { return (prefix << 24) | (index + 1); }

/// A rolling sheet of side x side vertices: (side - 1)^2 quads, from a few
/// polygons up to several hundred, on one to four surfaces.
Bytes mesh(std::mt19937& rng, std::uint32_t id, const PortalCounts& counts) {
  const auto side = static_cast<std::uint16_t>(log_between(rng, 3, 24));
  GfxObj mesh;
  mesh.id = id;
  mesh.flags = GfxObj::HAS_PHYSICS | GfxObj::HAS_DRAWING;
  const auto surfaces = between(rng, 1, 4);
  for (std::uint32_t s = 0; s < surfaces; ++s) {
    mesh.surfaces.push_back(id_of(0x08, below(rng, counts.count(Resource::Surface))));
  }
  const float phase = unit(rng) * 6.0f, scale = 0.5f + unit(rng) * 4.0f;
  add_rolling_sheet(mesh, side, scale, phase, surfaces, side);
  BspLeaf leaf;
  leaf.leaf_flag = 1;
  leaf.sphere = Sphere{Vector3{side * scale / 2, side * scale / 2, 0}, side * scale};
  for (const auto& [polygon_id, polygon] : mesh.polygons) leaf.polygons.push_back(polygon_id);
  mesh.physics_bsp = BspTree{{BspNode{leaf}}};
  mesh.sort_center = leaf.sphere->center;
  mesh.drawing_bsp = BspTree{{BspNode{BspLeaf{}}}};
  return build_gfx_obj(mesh);
}

/// A model of one to twenty meshes with a resting pose.
Bytes setup(std::mt19937& rng, std::uint32_t id, const PortalCounts& counts) {
  SetupModel setup;
  setup.id = id;
  AnimationFrame resting;
  for (std::uint32_t p = log_between(rng, 1, 21); p > 0; --p) {
    setup.parts.push_back(id_of(MESH_PREFIX, below(rng, counts.meshes)));
    resting.frames.push_back(at(0, 0, static_cast<float>(p) * 0.5f));
  }
  setup.placement_frames[0] = resting;
  setup.cyl_spheres = {CylSphere{Vector3{0, 0, 0}, 1.0f, 2.0f}};
  setup.spheres = {Sphere{Vector3{0, 0, 1.0f}, 1.5f}};
  setup.height = 2.0f;
  setup.radius = 1.5f;
  setup.sorting_sphere = setup.selection_sphere = Sphere{Vector3{0, 0, 1.0f}, 1.5f};
  if (rng() % 3 == 0) setup.trailer_ids[4] = id_of(0x09, below(rng, counts.count(Resource::MotionTable)));
  return build_setup_model(setup);
}

/// Pixel bytes: smooth ramps along the rows with a little noise, as in
/// painted textures, so that they compress as such.
Bytes pixels(std::mt19937& rng, std::size_t size) {
  Bytes out(size);
  std::uint32_t noise = rng() | 1;
  const auto base = static_cast<std::uint8_t>(rng());
  for (std::size_t i = 0; i < size; ++i) {
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    out[i] = static_cast<std::uint8_t>(base + (i / 64) + (i % 4) * 40 + ((noise & 7) == 0 ? noise >> 29 : 0));
  }
  return out;
}

/// A square texture of 32 to 512 pixels a side, mostly DXT, the rest
/// palettized and true colour.
Bytes texture(std::mt19937& rng, std::uint32_t id, const PortalCounts& counts) {
  static constexpr std::array<Kind, 10> formats{Kind::Dxt1, Kind::Dxt1, Kind::Dxt1, Kind::Dxt5, Kind::Dxt5,
                                                Kind::Dxt3, Kind::P8,   Kind::P8,   Kind::R8G8B8, Kind::A8R8G8B8};
  static constexpr std::array<std::uint32_t, 8> sides{32, 64, 64, 128, 128, 128, 256, 512};
  const Kind format = formats[below(rng, formats.size())];
  const std::uint32_t side = sides[below(rng, sides.size())];
  auto t = texture_of(format, side, side, pixels(rng, source_size(format, side, side)),
                      id_of(0x04, below(rng, counts.count(Resource::Palette))));
  t.id = id;
  return build_texture(t);
}

/// 16-bit mono PCM of a tenth of a second to a few seconds.
Bytes wave(std::mt19937& rng, std::uint32_t id) {
  Wave w;
  w.id = id;
  BinWriter header;
  header.write_u16(1);
  header.write_u16(1);
  header.write_u32(22050);
  header.write_u32(44100);
  header.write_u16(2);
  header.write_u16(16);
  header.write_u16(0);
  w.header = std::move(header).take();
  w.data = pixels(rng, log_between(rng, 4096, 160'000) & ~1u);
  w.header_size = static_cast<std::int32_t>(w.header.size());
  w.data_size = static_cast<std::int32_t>(w.data.size());
  return build_wave(w);
}

Bytes portal_resource(std::mt19937& rng, Resource kind, std::uint32_t id, const PortalCounts& counts) {
  switch (kind) {
    case Resource::Mesh: return mesh(rng, id, counts);
    case Resource::Setup: return setup(rng, id, counts);
    case Resource::Texture: return texture(rng, id, counts);
    case Resource::Wave: return wave(rng, id);
    case Resource::Palette: {
      Palette p{id, {}};
      for (std::uint32_t c = 0; c < 2048; ++c) p.colors.push_back(0xFF000000u | (c * 0x010203u));
      return build_palette(p);
    }
    case Resource::SurfaceTexture: {
      SurfaceTexture st;
      st.id = id;
      st.textures = {id_of(0x06, below(rng, counts.count(Resource::Texture)))};
      return build_surface_texture(st);
    }
    case Resource::Surface: {
      Surface s;
      s.surface_type = Surface::Base1Image;
      s.texture_refs = TextureRefs{id_of(0x05, below(rng, counts.count(Resource::SurfaceTexture))), 0u};
      s.diffuse = 1.0f;
      return build_surface(s);
    }
    case Resource::Animation: {
      auto a = random_animation(rng);
      a.id = id;
      return build_animation(a);
    }
    case Resource::MotionTable: {
      auto m = random_motion_table(rng);
      m.id = id;
      return build_motion_table(m);
    }
    case Resource::Environment: {
      // Rooms of four sizes, one for each cell structure an interior cell may name.
      Environment e;
      e.id = id;
      for (std::uint32_t structure = 0; structure < CELL_STRUCTURES; ++structure) {
        const float half_x = 2.0f + unit(rng) * 8.0f, half_y = 2.0f + unit(rng) * 8.0f, height = 3.0f + unit(rng) * 3.0f;
        e.cells[structure] = box_room(half_x, half_y, height, half_x + half_y + height);
      }
      return build_environment(e);
    }
    case Resource::Scene: {
      auto s = random_scene(rng);
      s.id = id;
      return build_scene(s);
    }
    case Resource::SoundTable: {
      auto s = random_sound_table(rng);
      s.id = id;
      return build_sound_table(s);
    }
    case Resource::ParticleEmitter: {
      auto p = random_particle_emitter(rng);
      p.id = id;
      return build_particle_emitter(p);
    }
    case Resource::PhysicsScript: {
      auto p = random_physics_script(rng);
      p.id = id;
      return build_physics_script(p);
    }
  }
  return {};
}

/// The portal database: every kind's resources, then the region and the
/// game tables. One in four resources under 64 KiB is stored LRS-compressed.
void write_portal(DatFileWriter& out, std::mt19937& rng, std::uint32_t total) {
  const PortalCounts counts(total);
  const auto add = [&](std::uint32_t id, const Bytes& bytes) {
    out.add(id, bytes, bytes.size() < (64u << 10) && rng() % 4 == 0);
  };
  for (std::uint32_t i = 0; i < counts.meshes; ++i) {
    add(id_of(MESH_PREFIX, i), portal_resource(rng, Resource::Mesh, id_of(MESH_PREFIX, i), counts));
  }
  for (std::size_t k = 0; k < SHARES.size(); ++k) {
    for (std::uint32_t i = 0; i < counts.of[k]; ++i) {
      const auto id = id_of(SHARES[k].prefix, i);
      add(id, portal_resource(rng, SHARES[k].kind, id, counts));
    }
  }
  auto region = random_region(rng);
  region.id = 0x13000000;
  add(region.id, build_region(region));
  auto spells = random_spell_table(rng);
  spells.id = SPELL_TABLE_FILE_ID;
  add(spells.id, build_spell_table(spells));
  auto skills = random_skill_table(rng);
  skills.id = SKILL_TABLE_FILE_ID;
  add(skills.id, build_skill_table(skills));
  auto xp = random_xp_table(rng);
  xp.id = XP_TABLE_FILE_ID;
  add(xp.id, build_xp_table(xp));
  auto poses = random_chat_pose_table(rng);
  poses.id = CHAT_POSE_TABLE_FILE_ID;
  add(poses.id, build_chat_pose_table(poses));
  auto char_gen = random_char_gen(rng);
  char_gen.id = CHAR_GEN_FILE_ID;
  add(char_gen.id, build_char_gen(char_gen));
}

// ---- Cells ----------------------------------------------------------------------

/// Interior cell numbers start at 0x0100 in each landblock; 0xFFFE and
/// 0xFFFF are the information and terrain records.
constexpr std::uint32_t FIRST_CELL = 0x0100;
constexpr std::uint32_t MAX_CELLS_PER_LANDBLOCK = 0xFFFE - FIRST_CELL;

/// Interior cells per landblock: most landblocks have none, one in sixteen
/// a few buildings, one in a hundred and twenty a dungeon of hundreds;
/// scaled so that the total is exactly `target`.
std::vector<std::uint32_t> cells_per_landblock(std::mt19937& rng, std::uint32_t landblocks, std::uint32_t target) {
  std::vector<std::uint32_t> counts(landblocks, 0);
  std::uint64_t drawn = 0;
  for (auto& c : counts) {
    const auto roll = below(rng, 1000);
    c = roll < 8 ? log_between(rng, 40, 900) : roll < 70 ? between(rng, 1, 20) : 0;
    drawn += c;
  }
  if (drawn == 0) counts[0] = 1, drawn = 1;
  std::uint64_t total = 0;
  for (auto& c : counts) {
    c = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{c} * target / drawn, MAX_CELLS_PER_LANDBLOCK));
    total += c;
  }
  // The rounding remainder goes to landblocks in turn, one cell each.
  for (std::size_t k = 0; total < target; k = (k + 1) % counts.size()) {
    if (counts[k] < MAX_CELLS_PER_LANDBLOCK) ++counts[k], ++total;
  }
  return counts;
}

/// A smooth height field over the whole world, in vertex units: vertex
/// (x, y) of landblock (bx, by) lies at (8 bx + x, 8 by + y), so the edge
/// vertices two neighbours share get the same height.
struct HeightField {
  std::array<double, 6> phase{};
  explicit HeightField(std::mt19937& rng) {
    for (auto& p : phase) p = unit(rng) * 6.283;
  }
  std::uint8_t at(double wx, double wy) const {
    const double h = 110 + 60 * std::sin(wx / 97.0 + phase[0]) * std::cos(wy / 131.0 + phase[1]) +
                     30 * std::sin(wx / 23.0 + phase[2]) * std::sin(wy / 29.0 + phase[3]) +
                     8 * std::sin(wx / 5.0 + phase[4]) * std::cos(wy / 7.0 + phase[5]);
    return static_cast<std::uint8_t>(std::clamp(h, 0.0, 255.0));
  }
};

CellLandblock terrain(const HeightField& field, std::uint32_t bx, std::uint32_t by, bool has_objects) {
  CellLandblock lb;
  lb.id = (bx << 24) | (by << 16) | 0xFFFF;
  lb.has_objects = has_objects ? 1 : 0;
  for (std::uint32_t x = 0; x < CellLandblock::GRID_SIDE; ++x) {
    for (std::uint32_t y = 0; y < CellLandblock::GRID_SIDE; ++y) {
      const std::uint32_t wx = bx * 8 + x, wy = by * 8 + y;
      const std::uint8_t h = field.at(wx, wy);
      const auto type = static_cast<std::uint16_t>(h > 170 ? 3 : h > 120 ? 2 : h > 60 ? 0 : 1);
      const auto road = static_cast<std::uint16_t>(wx % 64 == 0 || wy % 64 == 0 ? 1 : 0);
      lb.terrain[x * 9 + y] = static_cast<std::uint16_t>(road | (type << 2) | (((wx * 7 + wy * 3) % 32) << 11));
      lb.height[x * 9 + y] = h;
    }
  }
  return lb;
}

/// A room of a town house or a dungeon: portals to the cells before and
/// after it, a view of the cells around it, and a few objects.
Bytes env_cell(std::mt19937& rng, std::uint32_t landblock, std::uint32_t index, std::uint32_t count,
               const PortalCounts& portal) {
  EnvCell cell;
  cell.id = landblock | (FIRST_CELL + index);
  cell.cell_id = cell.id;
  for (std::uint32_t s = between(rng, 2, 6); s > 0; --s) {
    cell.surfaces.push_back(static_cast<std::uint16_t>(1 + below(rng, portal.count(Resource::Surface))));
  }
  cell.environment_id = static_cast<std::uint16_t>(1 + below(rng, portal.count(Resource::Environment)));
  cell.cell_structure = static_cast<std::uint16_t>(below(rng, CELL_STRUCTURES));
  cell.position = at(unit(rng) * 192.0f, unit(rng) * 192.0f, -20.0f * static_cast<float>(index / 50));
  const auto low = [&](std::uint32_t k) { return static_cast<std::uint16_t>(FIRST_CELL + k); };
  if (index > 0) cell.portals.push_back(CellPortal{0, 0, low(index - 1), 1});
  if (index + 1 < count) cell.portals.push_back(CellPortal{0, 1, low(index + 1), 0});
  if (count > 4 && rng() % 3 == 0) cell.portals.push_back(CellPortal{0, 2, low(below(rng, count)), 2});
  const std::uint32_t from = index > 20 ? index - 20 : 0, to = std::min(count, index + 21);
  for (std::uint32_t k = from; k < to; ++k) {
    if (k != index && rng() % 2 == 0) cell.visible_cells.push_back(low(k));
  }
  if (rng() % 2 == 0) {
    cell.flags |= EnvCell::HAS_STATIC_OBJS;
    for (std::uint32_t o = between(rng, 1, 6); o > 0; --o) {
      cell.static_objects.push_back(Stab{id_of(0x02, below(rng, portal.count(Resource::Setup))),
                                         at(unit(rng) * 10, unit(rng) * 10, 0)});
    }
  }
  return build_env_cell(cell);
}

/// The cell database, landblock by landblock in id order: its interior
/// cells, its information record, its terrain.
void write_cells(DatFileWriter& out, std::mt19937& rng, const RetailWorldCounts& counts) {
  const std::uint32_t side = counts.landblock_side;
  const auto cells = cells_per_landblock(rng, side * side, counts.interior_cells);
  const PortalCounts portal(counts.portal_resources);
  const HeightField field(rng);
  std::vector<Stab> objects;
  for (std::uint32_t bx = 0; bx < side; ++bx) {
    for (std::uint32_t by = 0; by < side; ++by) {
      const std::uint32_t landblock = (bx << 24) | (by << 16);
      const std::uint32_t count = cells[bx * side + by];
      for (std::uint32_t k = 0; k < count; ++k) out.add(landblock | (FIRST_CELL + k), env_cell(rng, landblock, k, count, portal));
      // Trees, rocks and buildings standing on the terrain.
      objects.clear();
      for (std::uint32_t o = rng() % 4 == 0 ? 0 : log_between(rng, 1, 60); o > 0; --o) {
        objects.push_back(Stab{id_of(0x02, below(rng, portal.count(Resource::Setup))),
                               at(unit(rng) * 192.0f, unit(rng) * 192.0f, 0)});
      }
      out.add(landblock | 0xFFFE, build_landblock_info(landblock | 0xFFFE, count, objects));
      out.add(landblock | 0xFFFF, build_cell_landblock(terrain(field, bx, by, count > 0 || !objects.empty())));
    }
  }
}

}  // namespace

RetailWorldFiles write_retail_world(const std::filesystem::path& portal_path,
                                    const std::filesystem::path& cell_path, std::uint32_t seed,
                                    const RetailWorldCounts& counts) {
  if (counts.landblock_side == 0 || counts.landblock_side > 256) {
    throw std::invalid_argument("landblock side must be 1 to 256");
  }
  if (std::uint64_t{counts.interior_cells} >
      std::uint64_t{counts.landblock_side} * counts.landblock_side * MAX_CELLS_PER_LANDBLOCK) {
    throw std::invalid_argument("more interior cells than the landblocks hold");
  }
  if (counts.portal_resources < 100) throw std::invalid_argument("at least 100 portal resources");
  RetailWorldFiles files{portal_path, cell_path};
  // The two databases draw from generators of their own, so that changing
  // one's counts leaves the other's bytes alone.
  std::seed_seq portal_seed{seed, 1u}, cell_seed{seed, 2u};
  std::mt19937 portal_rng(portal_seed), cell_rng(cell_seed);
  {
    DatFileWriter portal(files.portal, 1024, DatFlavour::Portal);
    write_portal(portal, portal_rng, counts.portal_resources);
    files.portal_entries = portal.size();
    files.portal_bytes = portal.finish().file_size;
  }
  {
    DatFileWriter cell(files.cell, 256, DatFlavour::Cell);
    write_cells(cell, cell_rng, counts);
    files.cell_entries = cell.size();
    files.cell_bytes = cell.finish().file_size;
  }
  return files;
}

RetailWorldFiles write_retail_world(const std::filesystem::path& dir, std::uint32_t seed,
                                    const RetailWorldCounts& counts) {
  std::filesystem::create_directories(dir);
  return write_retail_world(dir / "client_portal.dat", dir / "client_cell_1.dat", seed, counts);
}

}  // namespace quorvane::testing
