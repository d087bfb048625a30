// Building a landblock's query structures from its records: the terrain
// grid, each interior cell's physics polygons and shell placed by its frame,
// and each static object's physics polygons placed by its parts' and its
// own frames, then one hierarchy over all of them.

#include "world_landblock.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "quorvane/dat/file_type/env_cell.hpp"
#include "quorvane/dat/file_type/environment.hpp"
#include "quorvane/dat/file_type/gfx_obj.hpp"
#include "quorvane/dat/file_type/setup_model.hpp"
#include "quorvane/dat/landblock.hpp"
#include "quorvane/dat/terrain_subdiv.hpp"

namespace quorvane::world_detail {

namespace {

/// Interior cells are numbered from 0x0100; 0xFFFE and 0xFFFF are the
/// landblock's information and terrain records.
constexpr std::uint32_t FIRST_INTERIOR_CELL = 0x0100;
constexpr std::uint32_t LAST_INTERIOR_CELL = 0xFFFD;
constexpr std::uint32_t ENVIRONMENT_PREFIX = 0x0D000000;

/// Applies a frame (rotation by a unit quaternion, then the origin) to a
/// point, in double precision so that chained frames lose nothing.
struct Placement {
  double w = 1, qx = 0, qy = 0, qz = 0;
  double ox = 0, oy = 0, oz = 0;

  static Placement of(const Frame& f) {
    Placement p{f.orientation.w, f.orientation.x, f.orientation.y, f.orientation.z,
                f.origin.x,      f.origin.y,      f.origin.z};
    // Stored quaternions are unit up to rounding; a zero one means no turn.
    const double n = std::sqrt(p.w * p.w + p.qx * p.qx + p.qy * p.qy + p.qz * p.qz);
    if (n > 0) p.w /= n, p.qx /= n, p.qy /= n, p.qz /= n;
    else p.w = 1;
    return p;
  }
  std::array<double, 3> rotate(double x, double y, double z) const {
    // v + 2w (q x v) + 2 q x (q x v)
    const double cx = qy * z - qz * y, cy = qz * x - qx * z, cz = qx * y - qy * x;
    const double dx = qy * cz - qz * cy, dy = qz * cx - qx * cz, dz = qx * cy - qy * cx;
    return {x + 2 * (w * cx + dx), y + 2 * (w * cy + dy), z + 2 * (w * cz + dz)};
  }
  std::array<double, 3> apply(double x, double y, double z) const {
    const auto r = rotate(x, y, z);
    return {r[0] + ox, r[1] + oy, r[2] + oz};
  }
  /// This frame within `outer`: outer(this(v)).
  Placement within(const Placement& outer) const {
    Placement p;
    p.w = outer.w * w - outer.qx * qx - outer.qy * qy - outer.qz * qz;
    p.qx = outer.w * qx + outer.qx * w + outer.qy * qz - outer.qz * qy;
    p.qy = outer.w * qy - outer.qx * qz + outer.qy * w + outer.qz * qx;
    p.qz = outer.w * qz + outer.qx * qy - outer.qy * qx + outer.qz * w;
    const auto o = outer.apply(ox, oy, oz);
    p.ox = o[0], p.oy = o[1], p.oz = o[2];
    return p;
  }
};

Vec3f to_f(const std::array<double, 3>& v) {
  return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

/// Calls emit(polygon id, a, b, c) for each triangle of the fans of
/// `polygons` over `vertices`, placed by `at`. Corners that name no stored
/// vertex are skipped.
template <class Emit>
void place_polygons(const CVertexArray& vertices, const std::map<std::uint16_t, Polygon>& polygons,
                    const Placement& at, Emit&& emit) {
  std::vector<Vec3f> corners;
  for (const auto& [id, polygon] : polygons) {
    corners.clear();
    for (const auto vertex_id : polygon.vertex_ids) {
      if (vertex_id < 0) continue;
      const auto it = vertices.vertices.find(static_cast<std::uint16_t>(vertex_id));
      if (it == vertices.vertices.end()) continue;
      const auto& o = it->second.origin;
      corners.push_back(to_f(at.apply(o.x, o.y, o.z)));
    }
    for (std::size_t k = 2; k < corners.size(); ++k) emit(id, corners[0], corners[k - 1], corners[k]);
  }
}

class LandblockBuilder {
 public:
  LandblockBuilder(const WorldSource& source, std::uint32_t x, std::uint32_t y) : source_(source) {
    out_.x = x;
    out_.y = y;
    out_.terrain_id = (x << 24) | (y << 16) | 0xFFFFu;
  }

  LandblockWorld build() {
    add_terrain();
    add_cells();
    index_cells();
    out_.bvh = Bvh(std::move(triangles_));
    // What each triangle is, beside it in the hierarchy's order, so a hit
    // finds its owner with one read.
    {
      const auto order = out_.bvh.take_tags();
      std::vector<TriangleInfo> infos(order.size());
      for (std::size_t i = 0; i < order.size(); ++i) infos[i] = out_.infos[order[i]];
      out_.infos = std::move(infos);
    }
    out_.owners.shrink_to_fit();
    out_.bytes = sizeof(LandblockWorld) + out_.bvh.bytes() + out_.heights.capacity() * sizeof(float) +
                 out_.normals.capacity() * sizeof(Vec3f) +
                 out_.infos.capacity() * sizeof(TriangleInfo) + out_.owners.capacity() * sizeof(HitOwner) +
                 (out_.cell_bins.capacity() + out_.cell_items.capacity()) * sizeof(std::uint32_t);
    for (const auto& cell : out_.cells) out_.bytes += sizeof(CellShell) + cell.triangles.capacity() * sizeof(BvhTriangle);
    for (const auto& u : out_.unread) out_.bytes += sizeof(Unread) + u.error.capacity();
    return std::move(out_);
  }

 private:
  Result<std::vector<std::uint8_t>> fetch(const std::string& ns, std::uint32_t id) const {
    return source_.resources.get_file_by_key(ResourceKey{ns, id});
  }

  void note(std::uint32_t id, std::string error, std::uint8_t kinds) {
    out_.unread.push_back(Unread{id, std::move(error)});
    out_.unread_kinds.push_back(kinds);
  }

  std::uint32_t add_owner(const HitOwner& owner) {
    out_.owners.push_back(owner);
    return static_cast<std::uint32_t>(out_.owners.size() - 1);
  }

  void add_triangle(std::uint32_t owner, std::uint32_t polygon, std::uint8_t kind_bit, Vec3f a, Vec3f b, Vec3f c) {
    const auto tag = static_cast<std::uint32_t>(out_.infos.size());
    out_.infos.push_back(TriangleInfo{owner, static_cast<std::uint16_t>(polygon), kind_bit});
    triangles_.push_back(BuildTriangle{a, b, c, tag});
  }

  // ---- Terrain ------------------------------------------------------------------

  std::optional<CellLandblock> load_landblock(std::uint32_t id) const {
    auto bytes = fetch(source_.options.cell_ns, id);
    if (!bytes) return std::nullopt;
    auto landblock = CellLandblock::unpack(*bytes);
    if (!landblock) return std::nullopt;
    return std::move(*landblock);
  }

  void add_terrain() {
    const auto id = out_.terrain_id;
    auto bytes = fetch(source_.options.cell_ns, id);
    if (!bytes) {
      if (bytes.error().kind() != DatError::Kind::NotFound) note(id, bytes.error().to_string(), hits::TERRAIN);
      return;
    }
    auto landblock = CellLandblock::unpack(*bytes);
    if (!landblock) {
      note(id, landblock.error().to_string(), hits::TERRAIN);
      return;
    }
    out_.words = landblock->terrain;
    const auto factor = source_.options.terrain_factor;
    if (factor <= 1) {
      const auto inputs = terrain_subdiv_inputs(*landblock, source_.options.height_scale);
      out_.grid = 9;
      out_.spacing = 24.0f;
      out_.heights.resize(81);
      for (std::size_t a = 0; a < 9; ++a) {
        for (std::size_t b = 0; b < 9; ++b) out_.heights[a * 9 + b] = inputs.heights[a][b];
      }
    } else {
      // The subdivided surface continues into the neighbours the source
      // holds; one that is absent or unreadable is mirrored, as the
      // subdivision does at the world's edge.
      NeighbourLandblocks around;
      for (std::size_t i = 0; i < around.sides.size(); ++i) {
        if (auto n = neighbour_landblock_id(id, NEIGHBOUR_STEPS[i])) around.sides[i] = load_landblock(*n);
      }
      const auto inputs = terrain_subdiv_inputs(*landblock, source_.options.height_scale, around.view());
      auto mesh = subdivide_landblock(inputs, factor, source_.options.seed);
      if (!mesh) {
        note(id, mesh.error().to_string(), hits::TERRAIN);
        return;
      }
      out_.grid = mesh->grid_size;
      out_.spacing = 24.0f / static_cast<float>(factor);
      out_.heights.resize(std::size_t{mesh->vertex_count});
      for (std::size_t v = 0; v < out_.heights.size(); ++v) out_.heights[v] = mesh->positions[3 * v + 2];
    }
    out_.has_terrain = true;

    const auto g = out_.grid;
    const auto owner = add_owner(HitOwner{.kind = HitKind::Terrain, .landblock = id});
    // The outer rows sit at exactly 0 and 192 m, where the neighbour's begin.
    const auto at = [&](std::uint32_t a, std::uint32_t b) {
      const float px = a + 1 == g ? LANDBLOCK_M : static_cast<float>(a) * out_.spacing;
      const float py = b + 1 == g ? LANDBLOCK_M : static_cast<float>(b) * out_.spacing;
      return Vec3f{px, py, out_.heights[a * g + b]};
    };
    // Triangles in the subdivision's own order: per sub-cell (a, b), first
    // (a, b+1), (a+1, b+1), (a, b), then (a+1, b+1), (a+1, b), (a, b).
    // Each with its upward normal, which ground answers with: the plane
    // z = h00 + fu dx + fv dy, fu and fv in steps of the grid.
    std::uint32_t triangle = 0;
    out_.normals.reserve(2 * (g - 1) * (g - 1));
    const auto normal = [&](double dx, double dy) {
      const double nx = -dx / out_.spacing, ny = -dy / out_.spacing;
      const double n = std::sqrt(nx * nx + ny * ny + 1.0);
      out_.normals.push_back(Vec3f{static_cast<float>(nx / n), static_cast<float>(ny / n), static_cast<float>(1.0 / n)});
    };
    const auto h = [&](std::uint32_t a, std::uint32_t b) { return double{out_.heights[a * g + b]}; };
    for (std::uint32_t a = 0; a + 1 < g; ++a) {
      for (std::uint32_t b = 0; b + 1 < g; ++b) {
        add_triangle(owner, triangle++, hits::TERRAIN, at(a, b + 1), at(a + 1, b + 1), at(a, b));
        normal(h(a + 1, b + 1) - h(a, b + 1), h(a, b + 1) - h(a, b));
        add_triangle(owner, triangle++, hits::TERRAIN, at(a + 1, b + 1), at(a + 1, b), at(a, b));
        normal(h(a + 1, b) - h(a, b), h(a + 1, b + 1) - h(a + 1, b));
      }
    }
  }

  // ---- Cells and their objects ------------------------------------------------------

  template <class T>
  const Result<T>& cached(std::map<std::uint32_t, std::unique_ptr<Result<T>>>& cache, std::uint32_t id) {
    auto& slot = cache[id];
    if (!slot) {
      auto bytes = fetch(source_.options.portal_ns, id);
      slot = std::make_unique<Result<T>>(bytes ? T::unpack(*bytes) : Result<T>(std::unexpected(bytes.error())));
    }
    return *slot;
  }

  void add_cells() {
    const auto base = (out_.x << 24) | (out_.y << 16);
    for (auto number = FIRST_INTERIOR_CELL; number <= LAST_INTERIOR_CELL; ++number) {
      const auto id = base | number;
      if (!source_.resources.exists_by_key(ResourceKey{source_.options.cell_ns, id})) break;
      add_cell(id);
    }
  }

  void add_cell(std::uint32_t id) {
    constexpr std::uint8_t CELL_AND_OBJECTS = hits::CELLS | hits::OBJECTS;
    auto bytes = fetch(source_.options.cell_ns, id);
    if (!bytes) return note(id, bytes.error().to_string(), CELL_AND_OBJECTS);
    auto cell = EnvCell::unpack(*bytes);
    if (!cell) return note(id, cell.error().to_string(), CELL_AND_OBJECTS);
    const auto environment_id = ENVIRONMENT_PREFIX | cell->environment_id;
    const auto& environment = cached(environments_, environment_id);
    if (!environment) {
      note(id, fmt::format("environment 0x{:08X}: {}", environment_id, environment.error().to_string()), hits::CELLS);
    } else if (auto it = environment->cells.find(cell->cell_structure); it == environment->cells.end()) {
      note(id, fmt::format("environment 0x{:08X} holds no cell structure {}", environment_id, cell->cell_structure),
           hits::CELLS);
    } else {
      const auto& structure = it->second;
      const auto at = Placement::of(cell->position);
      const auto owner = add_owner(HitOwner{.kind = HitKind::Cell, .landblock = out_.terrain_id, .cell = id});
      place_polygons(structure.vertex_array, structure.physics_polygons, at,
                     [&](std::uint16_t polygon, Vec3f a, Vec3f b, Vec3f c) {
                       add_triangle(owner, polygon, hits::CELLS, a, b, c);
                     });
      CellShell shell;
      shell.id = id;
      const auto& walls = structure.polygons.empty() ? structure.physics_polygons : structure.polygons;
      place_polygons(structure.vertex_array, walls, at, [&](std::uint16_t, Vec3f a, Vec3f b, Vec3f c) {
        shell.triangles.push_back(BvhTriangle{a, b - a, c - a});
      });
      if (!shell.triangles.empty()) {
        shell.lo = shell.hi = shell.triangles.front().a;
        for (const auto& t : shell.triangles) {
          for (const auto p : {t.a, t.a + t.e1, t.a + t.e2}) {
            shell.lo = {std::min(shell.lo.x, p.x), std::min(shell.lo.y, p.y), std::min(shell.lo.z, p.z)};
            shell.hi = {std::max(shell.hi.x, p.x), std::max(shell.hi.y, p.y), std::max(shell.hi.z, p.z)};
          }
        }
        out_.cells.push_back(std::move(shell));
      }
    }
    for (std::size_t i = 0; i < cell->static_objects.size(); ++i) add_object(id, i, cell->static_objects[i]);
  }

  void add_object(std::uint32_t cell, std::size_t index, const Stab& stab) {
    const auto at = Placement::of(stab.position);
    HitOwner owner{.kind = HitKind::Object,
                   .landblock = out_.terrain_id,
                   .cell = cell,
                   .object = stab.stab_id,
                   .object_index = static_cast<std::uint32_t>(index)};
    const auto fail = [&](const std::string& why) {
      note(cell, fmt::format("static {} (0x{:08X}): {}", index, stab.stab_id, why), hits::OBJECTS);
    };
    switch (stab.stab_id >> 24) {
      case 0x01:
        if (auto error = add_mesh(owner, stab.stab_id, at)) fail(*error);
        return;
      case 0x02: {
        const auto& setup = cached(setups_, stab.stab_id);
        if (!setup) return fail(setup.error().to_string());
        // The default pose: placement key 0, else the lowest key.
        const AnimationFrame* pose = nullptr;
        if (auto it = setup->placement_frames.find(0); it != setup->placement_frames.end()) {
          pose = &it->second;
        } else if (!setup->placement_frames.empty()) {
          pose = &setup->placement_frames.begin()->second;
        }
        for (std::size_t part = 0; part < setup->parts.size(); ++part) {
          const auto frame = pose != nullptr && part < pose->frames.size() ? Placement::of(pose->frames[part]) : Placement{};
          owner.part = static_cast<std::uint32_t>(part);
          if (auto error = add_mesh(owner, setup->parts[part], frame.within(at))) {
            fail(fmt::format("part {}: {}", part, *error));
          }
        }
        return;
      }
      default:
        fail("neither a mesh nor a setup");
    }
  }

  /// Adds a mesh's physics polygons; the reason when it cannot be read.
  std::optional<std::string> add_mesh(HitOwner owner, std::uint32_t mesh_id, const Placement& at) {
    const auto& mesh = cached(meshes_, mesh_id);
    if (!mesh) return fmt::format("mesh 0x{:08X}: {}", mesh_id, mesh.error().to_string());
    if (mesh->physics_polygons.empty()) return std::nullopt;
    owner.mesh = mesh_id;
    const auto index = add_owner(owner);
    place_polygons(mesh->vertex_array, mesh->physics_polygons, at, [&](std::uint16_t polygon, Vec3f a, Vec3f b, Vec3f c) {
      add_triangle(index, polygon, hits::OBJECTS, a, b, c);
    });
    return std::nullopt;
  }

  /// Lists each cell in the bins of the landblock its box meets (a cell
  /// reaching past the landblock is listed in the edge bins).
  void index_cells() {
    constexpr float bin = LANDBLOCK_M / CELL_BINS;
    const auto range = [&](float lo, float hi) {
      const auto clamp = [](float v) { return std::clamp(static_cast<int>(std::floor(v / bin)), 0, int{CELL_BINS} - 1); };
      return std::pair{clamp(lo), clamp(hi)};
    };
    std::vector<std::vector<std::uint32_t>> bins(CELL_BINS * CELL_BINS);
    for (std::uint32_t c = 0; c < out_.cells.size(); ++c) {
      const auto& cell = out_.cells[c];
      const auto [x0, x1] = range(cell.lo.x, cell.hi.x);
      const auto [y0, y1] = range(cell.lo.y, cell.hi.y);
      for (int bx = x0; bx <= x1; ++bx) {
        for (int by = y0; by <= y1; ++by) bins[bx * CELL_BINS + by].push_back(c);
      }
    }
    out_.cell_bins.push_back(0);
    for (const auto& b : bins) {
      out_.cell_items.insert(out_.cell_items.end(), b.begin(), b.end());
      out_.cell_bins.push_back(static_cast<std::uint32_t>(out_.cell_items.size()));
    }
  }

  const WorldSource& source_;
  LandblockWorld out_;
  std::vector<BuildTriangle> triangles_;
  std::map<std::uint32_t, std::unique_ptr<Result<Environment>>> environments_;
  std::map<std::uint32_t, std::unique_ptr<Result<SetupModel>>> setups_;
  std::map<std::uint32_t, std::unique_ptr<Result<GfxObj>>> meshes_;
};

}  // namespace

LandblockWorld build_landblock(const WorldSource& source, std::uint32_t x, std::uint32_t y) {
  return LandblockBuilder(source, x, y).build();
}

bool inside_shell(const CellShell& shell, Vec3f p) {
  if (p.x < shell.lo.x || p.y < shell.lo.y || p.z < shell.lo.z || p.x > shell.hi.x || p.y > shell.hi.y ||
      p.z > shell.hi.z) {
    return false;
  }
  // A direction no wall of a room runs along, so crossings through edges
  // and corners are as rare as they can be.
  const Vec3f direction{0.5773503f, 0.5773402f, 0.5773604f};
  bool inside = false;
  for (const auto& t : shell.triangles) {
    if (ray_triangle(p, direction, t) > 0.0f) inside = !inside;
  }
  return inside;
}

}  // namespace quorvane::world_detail
