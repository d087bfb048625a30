// quorvane.World: the world queries (quorvane/export/world_query.hpp) for
// one query at a time, or for numpy arrays of N queries answered as arrays,
// without the GIL. Records that could not be read come out as warnings.

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "quorvane/export/world_query.hpp"
#include "quorvane/export/world_query_json.hpp"

namespace quorvane::python {

namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// source is declared before world, and members are destroyed in reverse order, so the World goes
// first while the Source it was created from is still held.
struct PyWorld {
  std::shared_ptr<Source> source;  ///< kept open for the world's life
  World world;
};

// Issues one warnings.warn per unread record, with text such as 0x0000002A: followed by the error
// for id 42; the warnings module is imported only when there is something to report. It needs the
// GIL, so callers run it after their released block.
void warn_unread(const std::vector<Unread>& unread) {
  if (unread.empty()) return;
  const auto warn = py::module_::import("warnings").attr("warn");
  for (const auto& u : unread) warn(fmt::format("{}: {}", hex_id(u.id), u.error));
}

// Warns for every answer in turn, so a record unread by several queries of one batch warns once
// per query, subject to Python's warning filters.
template <class Answer>
void warn_all(const std::vector<Answer>& answers) {
  for (const auto& a : answers) warn_unread(a.unread);
}

// Parses the `what` filter into hit bits, raising through value_or_raise on a bad filter; callers
// parse it before releasing the GIL, so a bad filter fails before any query runs.
std::uint8_t what_of(const std::string& text) { return value_or_raise(parse_hit_filter(text)); }

/// The rows of an (N, k) array of float64; ValueError for another shape.
const double* rows_of(const Doubles& array, py::ssize_t k, const char* name, py::ssize_t& n) {
  // Doubles carries c_style and forcecast, so pybind11 has already handed over a C-contiguous
  // float64 array, converting other input; row i then starts at element k * i. For shape (5, 3), n
  // is 5 and point 3 sits at elements 9 to 11. A 1-D array or a wrong column count raises
  // ValueError naming the argument.
  if (array.ndim() != 2 || array.shape(1) != k) {
    throw py::value_error(fmt::format("{} must be an array of shape (N, {})", name, k));
  }
  n = array.shape(0);
  return array.data();
}

// The owner of a hit or touched polygon as a dict; kind goes out by name here, while the array
// form of raycast stores its number.
py::dict owner_dict(const HitOwner& o) {
  py::dict d;
  d["kind"] = std::string(hit_kind_name(o.kind));
  d["landblock"] = o.landblock;
  d["cell"] = o.cell;
  d["object"] = o.object;
  d["object_index"] = o.object_index;
  d["part"] = o.part;
  d["mesh"] = o.mesh;
  d["polygon"] = o.polygon;
  return d;
}

// Allocates an array of the given shape without setting its contents, so every caller writes every
// element, misses included.
template <class T>
py::array_t<T> array_of(std::vector<py::ssize_t> shape) {
  return py::array_t<T>(shape);
}

// Marks a missing float result (no ground, no hit) in the array forms; integer columns use 0
// instead, and kind uses -1.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Only the query itself runs without the GIL; warnings and the dict are made once it is held
// again. cell_x, cell_y and triangle appear only in this single-point form.
py::object ground_one(const PyWorld& w, double x, double y) {
  GroundAnswer a;
  {
    py::gil_scoped_release released;
    a = w.world.ground(x, y);
  }
  warn_unread(a.unread);
  if (!a.ground) return py::none();
  const auto& g = *a.ground;
  py::dict d;
  d["z"] = g.z;
  d["normal"] = py::make_tuple(g.normal.x, g.normal.y, g.normal.z);
  d["terrain_type"] = g.terrain_type;
  d["road"] = g.road;
  d["scenery"] = g.scenery;
  d["landblock"] = g.landblock;
  d["cell_x"] = g.cell_x;
  d["cell_y"] = g.cell_y;
  d["outdoor_cell"] = g.outdoor_cell;
  d["triangle"] = g.triangle;
  return d;
}

py::dict ground_many(const PyWorld& w, const Doubles& points, unsigned threads) {
  py::ssize_t n = 0;
  const double* p = rows_of(points, 2, "points", n);
  std::vector<std::array<double, 2>> input(static_cast<std::size_t>(n));
  std::vector<GroundAnswer> answers;
  // The output arrays are made while the GIL is held, since creating numpy objects needs it;
  // inside the released block only their buffers are written.
  auto z = array_of<double>({n});
  auto normal = array_of<float>({n, 3});
  auto type = array_of<std::uint8_t>({n}), road = array_of<std::uint8_t>({n}), scenery = array_of<std::uint8_t>({n});
  auto landblock = array_of<std::uint32_t>({n}), outdoor = array_of<std::uint32_t>({n});
  {
    py::gil_scoped_release released;
    // Points are copied out of the numpy buffer into plain pairs before the batch call, two
    // doubles per row.
    for (py::ssize_t i = 0; i < n; ++i) input[i] = {p[2 * i], p[2 * i + 1]};
    answers = w.world.ground(input, threads);
    auto* zs = z.mutable_data();
    auto* ns = normal.mutable_data();
    // Answer i is written into row i of every array; a point without ground gets z NaN, a zero
    // normal and 0 in the integer columns.
    for (py::ssize_t i = 0; i < n; ++i) {
      const auto& g = answers[i].ground;
      zs[i] = g ? g->z : NaN;
      ns[3 * i] = g ? g->normal.x : 0.0f, ns[3 * i + 1] = g ? g->normal.y : 0.0f, ns[3 * i + 2] = g ? g->normal.z : 0.0f;
      type.mutable_data()[i] = g ? g->terrain_type : 0;
      road.mutable_data()[i] = g ? g->road : 0;
      scenery.mutable_data()[i] = g ? g->scenery : 0;
      landblock.mutable_data()[i] = g ? g->landblock : 0;
      outdoor.mutable_data()[i] = g ? g->outdoor_cell : 0;
    }
  }
  warn_all(answers);
  py::dict d;
  d["z"] = z, d["normal"] = normal, d["terrain_type"] = type, d["road"] = road, d["scenery"] = scenery;
  d["landblock"] = landblock, d["outdoor_cell"] = outdoor;
  return d;
}

py::object cell_one(const PyWorld& w, double x, double y, double z) {
  CellAnswer a;
  {
    py::gil_scoped_release released;
    a = w.world.cell_at(x, y, z);
  }
  warn_unread(a.unread);
  if (!a.cell) return py::none();
  return py::int_(*a.cell);
}

// A point with no interior cell, that is outdoors, is written as 0, so 0 stands for None of the
// single-point form.
py::array_t<std::uint32_t> cell_many(const PyWorld& w, const Doubles& points, unsigned threads) {
  py::ssize_t n = 0;
  const double* p = rows_of(points, 3, "points", n);
  auto out = array_of<std::uint32_t>({n});
  std::vector<CellAnswer> answers;
  {
    py::gil_scoped_release released;
    std::vector<WorldPoint> input(static_cast<std::size_t>(n));
    for (py::ssize_t i = 0; i < n; ++i) input[i] = {p[3 * i], p[3 * i + 1], p[3 * i + 2]};
    answers = w.world.cell_at(input, threads);
    for (py::ssize_t i = 0; i < n; ++i) out.mutable_data()[i] = answers[i].cell.value_or(0);
  }
  warn_all(answers);
  return out;
}

py::object ray_one(const PyWorld& w, std::array<double, 3> o, std::array<double, 3> d, double max_distance,
                   const std::string& what) {
  // The filter is parsed while the GIL is held, so a bad `what` raises before the ray is cast.
  const auto bits = what_of(what);
  RayAnswer a;
  {
    py::gil_scoped_release released;
    a = w.world.raycast({o[0], o[1], o[2]}, {d[0], d[1], d[2]}, max_distance, bits);
  }
  warn_unread(a.unread);
  if (!a.hit) return py::none();
  auto hit = owner_dict(a.hit->owner);
  hit["distance"] = a.hit->distance;
  hit["point"] = py::make_tuple(a.hit->point.x, a.hit->point.y, a.hit->point.z);
  hit["normal"] = py::make_tuple(a.hit->normal.x, a.hit->normal.y, a.hit->normal.z);
  return hit;
}

py::dict ray_many(const PyWorld& w, const Doubles& origins, const Doubles& directions, double max_distance,
                  const std::string& what, unsigned threads) {
  const auto bits = what_of(what);
  py::ssize_t n = 0, m = 0;
  const double* o = rows_of(origins, 3, "origins", n);
  const double* d = rows_of(directions, 3, "directions", m);
  // Both arrays must have the same number of rows; origins of shape (4, 3) with directions of
  // shape (3, 3) raise ValueError.
  if (n != m) throw py::value_error("origins and directions must have the same number of rows");
  auto distance = array_of<double>({n});
  auto point = array_of<double>({n, 3});
  auto normal = array_of<float>({n, 3});
  auto kind = array_of<std::int8_t>({n});
  auto landblock = array_of<std::uint32_t>({n}), cell = array_of<std::uint32_t>({n}), object = array_of<std::uint32_t>({n});
  auto part = array_of<std::uint32_t>({n}), mesh = array_of<std::uint32_t>({n}), polygon = array_of<std::uint32_t>({n});
  std::vector<RayAnswer> answers;
  {
    py::gil_scoped_release released;
    std::vector<WorldRay> rays(static_cast<std::size_t>(n));
    for (py::ssize_t i = 0; i < n; ++i) {
      // Every ray of the batch carries the same max_distance and filter bits; only origin and
      // direction vary per row.
      rays[i] = WorldRay{{o[3 * i], o[3 * i + 1], o[3 * i + 2]}, {d[3 * i], d[3 * i + 1], d[3 * i + 2]}, max_distance, bits};
    }
    answers = w.world.raycast(rays, threads);
    for (py::ssize_t i = 0; i < n; ++i) {
      const auto& h = answers[i].hit;
      distance.mutable_data()[i] = h ? h->distance : NaN;
      const double pt[3] = {h ? h->point.x : NaN, h ? h->point.y : NaN, h ? h->point.z : NaN};
      const float nm[3] = {h ? h->normal.x : 0.0f, h ? h->normal.y : 0.0f, h ? h->normal.z : 0.0f};
      for (int k = 0; k < 3; ++k) point.mutable_data()[3 * i + k] = pt[k], normal.mutable_data()[3 * i + k] = nm[k];
      // kind holds the hit kind's number, and -1 on a miss, so a miss shows in an integer column
      // where NaN cannot be stored.
      kind.mutable_data()[i] = h ? static_cast<std::int8_t>(h->owner.kind) : -1;
      landblock.mutable_data()[i] = h ? h->owner.landblock : 0;
      cell.mutable_data()[i] = h ? h->owner.cell : 0;
      object.mutable_data()[i] = h ? h->owner.object : 0;
      part.mutable_data()[i] = h ? h->owner.part : 0;
      mesh.mutable_data()[i] = h ? h->owner.mesh : 0;
      polygon.mutable_data()[i] = h ? h->owner.polygon : 0;
    }
  }
  warn_all(answers);
  py::dict out;
  out["distance"] = distance, out["point"] = point, out["normal"] = normal, out["kind"] = kind;
  out["landblock"] = landblock, out["cell"] = cell, out["object"] = object, out["part"] = part, out["mesh"] = mesh;
  out["polygon"] = polygon;
  return out;
}

// Returns the answer's clear flag; warnings for unread records come first, and the answer is made
// from the records that could be read.
bool sight_one(const PyWorld& w, std::array<double, 3> a, std::array<double, 3> b) {
  SightAnswer answer;
  {
    py::gil_scoped_release released;
    answer = w.world.line_of_sight({a[0], a[1], a[2]}, {b[0], b[1], b[2]});
  }
  warn_unread(answer.unread);
  return answer.clear;
}

py::array_t<bool> sight_many(const PyWorld& w, const Doubles& a, const Doubles& b, unsigned threads) {
  py::ssize_t n = 0, m = 0;
  const double* pa = rows_of(a, 3, "a", n);
  const double* pb = rows_of(b, 3, "b", m);
  if (n != m) throw py::value_error("a and b must have the same number of rows");
  auto out = array_of<bool>({n});
  std::vector<SightAnswer> answers;
  {
    py::gil_scoped_release released;
    // The point pairs are built without the GIL, row i of a paired with row i of b, and each
    // answer's clear flag fills row i of the bool array.
    std::vector<std::array<WorldPoint, 2>> input(static_cast<std::size_t>(n));
    for (py::ssize_t i = 0; i < n; ++i) {
      input[i] = {WorldPoint{pa[3 * i], pa[3 * i + 1], pa[3 * i + 2]}, WorldPoint{pb[3 * i], pb[3 * i + 1], pb[3 * i + 2]}};
    }
    answers = w.world.line_of_sight(input, threads);
    for (py::ssize_t i = 0; i < n; ++i) out.mutable_data()[i] = answers[i].clear;
  }
  warn_all(answers);
  return out;
}

// Gives every touched polygon's owner as a dict, or an empty list when nothing lies within radius;
// this query has no array form.
py::list sphere_one(const PyWorld& w, std::array<double, 3> c, double radius, const std::string& what) {
  const auto bits = what_of(what);
  OverlapAnswer a;
  {
    py::gil_scoped_release released;
    a = w.world.overlap_sphere({c[0], c[1], c[2]}, radius, bits);
  }
  warn_unread(a.unread);
  py::list out;
  for (const auto& o : a.touched) out.append(owner_dict(o));
  return out;
}

}  // namespace

// Each query's single-point form is registered before its array form, so pybind11 tries it first
// and falls through to the array form when the arguments do not convert to plain numbers.
void register_world(py::module_& m) {
  py::class_<PyWorld, std::shared_ptr<PyWorld>>(
      m, "World",
      "The world queries over a source that holds the cell database and the portal (a stack, or a logic-only "
      "archive): ground height, the interior cell holding a point, what a ray hits, whether two points see each "
      "other, what a sphere touches. Positions are world metres (landblock XXYY spans x from 0xXX * 192 and y from "
      "0xYY * 192; z up). Each query takes one point, or numpy arrays of N and answers with arrays, without the GIL "
      "(on a pool of `threads` workers, 0 for one per core). Records that cannot be read are Python warnings; the answer is made from the rest.")
      .def(py::init([](std::shared_ptr<Source> source, std::uint32_t terrain_factor, std::uint64_t cache_bytes) {
             // World::create reads through source->get(), which raises once the source is closed;
             // a failure to create the world raises through value_or_raise.
             auto world = value_or_raise(World::create(
                 source->get(), WorldOptions{.terrain_factor = terrain_factor, .cache_bytes = cache_bytes}));
             // The shared source is moved into PyWorld, so the source stays open as long as the
             // Python World object lives.
             return std::make_shared<PyWorld>(PyWorld{std::move(source), std::move(world)});
           }),
           py::arg("source"), py::arg("terrain_factor") = 1, py::arg("cache_bytes") = DEFAULT_WORLD_CACHE_BYTES,
           "terrain_factor 1 is the control grid (two triangles per 24 m cell); up to 16 the subdivided mesh. "
           "cache_bytes bounds the landblock structures kept (default 512 MiB).")
      .def("ground", &ground_one, py::arg("x"), py::arg("y"),
           "The ground at (x, y) as a dict (z, normal, terrain_type, road, scenery, landblock, cell_x, cell_y, "
           "outdoor_cell, triangle), or None outside the grid or where no terrain is held.")
      .def("ground", &ground_many, py::arg("points"), py::arg("threads") = 0,
           "For an (N, 2) array: a dict of arrays (z is NaN and the rest 0 where there is no ground).")
      .def("cell_at", &cell_one, py::arg("x"), py::arg("y"), py::arg("z"),
           "The id of the interior cell holding the point, or None (outdoors).")
      .def("cell_at", &cell_many, py::arg("points"), py::arg("threads") = 0,
           "For an (N, 3) array: the cell ids, 0 where outdoors.")
      .def("raycast", &ray_one, py::arg("origin"), py::arg("direction"), py::arg("max_distance") = 1000.0,
           py::arg("what") = "all",
           "The first hit within max_distance as a dict (distance, point, normal, kind, landblock, cell, object, "
           "object_index, part, mesh, polygon), or None. `what`: 'all' or a comma list of terrain, cells, objects.")
      .def("raycast", &ray_many, py::arg("origins"), py::arg("directions"), py::arg("max_distance") = 1000.0,
           py::arg("what") = "all", py::arg("threads") = 0,
           "For (N, 3) arrays: a dict of arrays; distance is NaN and kind -1 (0 terrain, 1 cell, 2 object) on a miss.")
      .def("line_of_sight", &sight_one, py::arg("a"), py::arg("b"),
           "True when nothing lies strictly between the two points.")
      .def("line_of_sight", &sight_many, py::arg("a"), py::arg("b"), py::arg("threads") = 0,
           "For (N, 3) arrays: a bool array.")
      .def("overlap_sphere", &sphere_one, py::arg("centre"), py::arg("radius"), py::arg("what") = "all",
           "The polygons within radius of centre, each a dict naming its owner.");
}

}  // namespace quorvane::python
