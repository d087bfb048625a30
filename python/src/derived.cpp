// Derived assets: terrain meshes from landblocks, height and normal maps
// from brightness, colour statistics and material classes of images. Arrays
// come back as objects with the buffer protocol (numpy.asarray shares them).

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "quorvane/dat/landblock.hpp"
#include "quorvane/dat/normal_gen.hpp"
#include "quorvane/dat/surface_classify.hpp"
#include "quorvane/dat/terrain_subdiv.hpp"
#include "quorvane/export/mesh_geometry.hpp"

namespace quorvane::python {

namespace {

/// An array owned by the object it came from: a view of one of its vectors
/// with a shape, exposed through the buffer protocol.
struct Array {
  // Keeps alive whatever `data` points into; the array owns no memory of its own.
  std::shared_ptr<const void> owner;
  const void* data = nullptr;
  std::string format;
  py::ssize_t itemsize = 0;
  std::vector<py::ssize_t> shape;

  // `values` must be held by `owner`, or `data` dangles once the caller's vector goes away.
  template <class T>
  static Array of(std::shared_ptr<const void> owner, const std::vector<T>& values, std::vector<py::ssize_t> shape) {
    return {std::move(owner), values.data(), py::format_descriptor<T>::format(), sizeof(T), std::move(shape)};
  }
  /// An array that owns its values.
  template <class T>
  static Array owning(std::vector<T> values, std::vector<py::ssize_t> shape) {
    // The vector is moved into a shared_ptr that serves as its own owner, so the array alone keeps
    // the values alive.
    auto held = std::make_shared<const std::vector<T>>(std::move(values));
    return of(held, *held, std::move(shape));
  }
};

/// Everything the derived functions take as an image: any buffer of
/// RGBA8 bytes, with its size; an Image or a (height, width, 4) array gives
/// its own size.
struct RgbaInput {
  ByteView view;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// For a (height, width, 4) buffer the shape gives the size: a numpy array of (256, 128, 4) gives
// width 128 and height 256. An explicit width or height overrides it. The error arises only when
// both are omitted and the buffer is not three-dimensional.
RgbaInput rgba_input(const py::buffer& image, std::optional<std::uint32_t> width, std::optional<std::uint32_t> height) {
  RgbaInput in{byte_view(image)};
  const auto& shape = in.view.info.shape;
  if (shape.size() == 3 && shape[2] == 4) {
    in.height = static_cast<std::uint32_t>(shape[0]);
    in.width = static_cast<std::uint32_t>(shape[1]);
  }
  if (width) in.width = *width;
  if (height) in.height = *height;
  if (!width && !height && shape.size() != 3) throw py::type_error("give width and height with flat RGBA8 bytes");
  return in;
}

/// A map made from an image's luminance without the GIL, as an array of
/// (height, width) or (height, width, channels) bytes; (0,) when the input
/// cannot be used.
template <class MakeMap>
Array luminance_map(const RgbaInput& in, float strength, py::ssize_t channels, MakeMap&& make) {
  // `make` runs with the GIL released; the span it reads stays valid because `in` holds the buffer
  // view.
  auto map = [&] {
    py::gil_scoped_release released;
    return make(in.view.bytes(), in.width, in.height, strength);
  }();
  // The shape is (height, width) for one channel and (height, width, 3) for three, so a 64 × 32
  // normal map comes out as (32, 64, 3).
  std::vector<py::ssize_t> shape{in.height, in.width};
  if (channels > 1) shape.push_back(channels);
  // An empty result becomes shape (0,), so the Array reports no elements and tobytes gives b"".
  if (map.empty()) shape = {0};
  return Array::owning(std::move(map), std::move(shape));
}

std::shared_ptr<SubdividedLandblock> subdivide(const py::buffer& landblock, std::uint32_t subdiv_factor,
                                                     float height_scale, std::uint64_t seed,
                                                     const std::optional<py::buffer>& east,
                                                     const std::optional<py::buffer>& west,
                                                     const std::optional<py::buffer>& north,
                                                     const std::optional<py::buffer>& south) {
  auto view = byte_view(landblock);
  // Slots are east 0, west 1, north 2, south 3. The views are taken with the GIL held, and an
  // absent neighbour leaves its slot empty.
  std::array<std::optional<ByteView>, 4> sides;
  for (auto [index, side] : {std::pair{0, &east}, {1, &west}, {2, &north}, {3, &south}}) {
    if (*side) sides[index] = byte_view(**side);
  }
  auto result = [&]() -> Result<SubdividedLandblock> {
    py::gil_scoped_release released;
    // Decoding and subdividing both run without the GIL. Any failure comes back as a Result and is
    // only raised after the GIL is held again.
    auto centre = CellLandblock::unpack(view.bytes());
    if (!centre) return std::unexpected(std::move(centre.error()));
    std::array<std::optional<std::span<const std::uint8_t>>, 4> bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (sides[i]) bytes[i] = sides[i]->bytes();
    }
    auto neighbours = NeighbourLandblocks::decode(bytes);
    if (!neighbours) return std::unexpected(std::move(neighbours.error()));
    return subdivide_landblock(terrain_subdiv_inputs(*centre, height_scale, neighbours->view()), subdiv_factor, seed);
  }();
  // The mesh goes into a shared_ptr so each array taken from it can share ownership of its
  // vectors.
  return std::make_shared<SubdividedLandblock>(value_or_raise(std::move(result)));
}

}  // namespace

py::object float_array(std::shared_ptr<const void> owner, const std::vector<float>& values,
                       std::vector<py::ssize_t> shape) {
  // Lets other files hand out float arrays whose memory stays owned by `owner`.
  return py::cast(Array::of(std::move(owner), values, std::move(shape)));
}

void register_derived(py::module_& m) {
  py::class_<Array>(m, "Array", py::buffer_protocol(),
                    "A read-only array of numbers; numpy.asarray(array) shares its memory.")
      .def_property_readonly("shape", [](const Array& a) { return py::tuple(py::cast(a.shape)); },
                             "The length of each dimension.")
      .def_property_readonly("dtype", [](const Array& a) { return a.format; },
                             "The element type as a struct format character (\"f\", \"I\", \"h\", \"B\").")
      .def("__len__", [](const Array& a) { return a.shape.empty() ? 0 : a.shape[0]; }, "The first dimension.")
      .def("tobytes", [](const Array& a) {
        // The length is itemsize times the product of the shape: float32 of (10, 3) gives 4 × 10 ×
        // 3 = 120 bytes, and shape (0,) gives 0.
        py::ssize_t count = a.itemsize;
        for (auto n : a.shape) count *= n;
        return py::bytes(static_cast<const char*>(a.data), count);
      }, "The elements as bytes, in row-major order.")
      .def("__repr__", [](const Array& a) {
        return fmt::format("<Array {} of {}>", a.format, fmt::join(a.shape, " x "));
      })
      .def_buffer([](Array& a) {
        // The strides are row-major, the last dimension stepping by one item. Float32 of (10, 3)
        // gives strides (12, 4).
        std::vector<py::ssize_t> strides(a.shape.size());
        py::ssize_t stride = a.itemsize;
        for (std::size_t i = a.shape.size(); i-- > 0;) {
          strides[i] = stride;
          stride *= a.shape[i];
        }
        // The const_cast only satisfies buffer_info's `void*`; the buffer is exported read-only,
        // so numpy views of it cannot write.
        return py::buffer_info(const_cast<void*>(a.data), a.itemsize, a.format, static_cast<py::ssize_t>(a.shape.size()),
                               a.shape, strides, /*readonly=*/true);
      });

  using Mesh = SubdividedLandblock;
  py::class_<Mesh, std::shared_ptr<Mesh>>(m, "SubdividedLandblock",
                                          "A landblock's dense terrain mesh. G = grid_size vertices per side, "
                                          "vertex a * G + b stands at x index a, y index b.")
      .def_property_readonly("positions", [](const std::shared_ptr<Mesh>& t) {
        // The shared_ptr to the mesh is the owner, so an array keeps the mesh alive after Python
        // drops the SubdividedLandblock itself.
        return Array::of(t, t->positions, {t->vertex_count, 3});
      }, "(N, 3) float32: x, y, z in landblock-local metres.")
      .def_property_readonly("normals", [](const std::shared_ptr<Mesh>& t) {
        return Array::of(t, t->normals, {t->vertex_count, 3});
      }, "(N, 3) float32 unit normals.")
      .def_property_readonly("indices", [](const std::shared_ptr<Mesh>& t) {
        // Triangles are counted as the index count divided by three, giving rows of three vertex
        // indices.
        return Array::of(t, t->indices, {static_cast<py::ssize_t>(t->indices.size() / 3), 3});
      }, "(T, 3) uint32 triangles, clockwise seen from +z.")
      .def_property_readonly("terrain_types", [](const std::shared_ptr<Mesh>& t) {
        return Array::of(t, t->terrain_types, {t->vertex_count});
      }, "(N,) uint8: each vertex's terrain type, from the nearest corner of the landblock's grid.")
      .def_property_readonly("road_codes", [](const std::shared_ptr<Mesh>& t) {
        return Array::of(t, t->road_codes, {t->vertex_count});
      }, "(N,) uint8: each vertex's road code, from the nearest corner of the landblock's grid.")
      .def_readonly("vertex_count", &Mesh::vertex_count, "N, grid_size squared.")
      .def_readonly("grid_size", &Mesh::grid_size, "Vertices per side.")
      .def_readonly("min_z", &Mesh::min_z, "The lowest height, in metres.")
      .def_readonly("max_z", &Mesh::max_z, "The highest height, in metres.")
      .def("__repr__", [](const Mesh& t) {
        return fmt::format("<SubdividedLandblock {} x {} vertices, z {:g} to {:g}>", t.grid_size, t.grid_size, t.min_z,
                           t.max_z);
      });

  // The neighbour arguments default to None and only take part when given; the `seed` defaults to
  // 0.
  m.def("subdivide_landblock", &subdivide, py::arg("landblock"), py::arg("subdiv_factor") = 4,
        py::arg("height_scale") = 2.0f, py::arg("seed") = 0, py::arg("east") = py::none(),
        py::arg("west") = py::none(), py::arg("north") = py::none(), py::arg("south") = py::none(),
        "Subdivides a landblock (its resource bytes) `subdiv_factor` times along each axis, heights being the "
        "height bytes times `height_scale` metres. Neighbouring landblocks' bytes, when given, continue the "
        "surface across the seams.");

  using Geometry = MeshGeometry;
  py::class_<Geometry, std::shared_ptr<Geometry>>(
      m, "MeshGeometry",
      "A mesh's polygons as indexed triangles (fans over each polygon's corners; a vertex per position, "
      "normal and UV in use; back sides as triangles of their own with reversed normals).")
      .def_property_readonly("positions", [](const std::shared_ptr<Geometry>& g) {
        return Array::of(g, g->positions, {static_cast<py::ssize_t>(g->vertex_count()), 3});
      }, "(N, 3) float32 vertex positions.")
      .def_property_readonly("normals", [](const std::shared_ptr<Geometry>& g) {
        return Array::of(g, g->normals, {static_cast<py::ssize_t>(g->vertex_count()), 3});
      }, "(N, 3) float32 vertex normals.")
      .def_property_readonly("uvs", [](const std::shared_ptr<Geometry>& g) {
        return Array::of(g, g->uvs, {static_cast<py::ssize_t>(g->vertex_count()), 2});
      }, "(N, 2) float32 texture coordinates (0, 0 where a corner has none).")
      .def_property_readonly("indices", [](const std::shared_ptr<Geometry>& g) {
        return Array::of(g, g->indices, {static_cast<py::ssize_t>(g->triangle_count()), 3});
      }, "(T, 3) uint32 triangles, counter-clockwise seen from the front.")
      .def_property_readonly("triangle_surfaces", [](const std::shared_ptr<Geometry>& g) {
        return Array::of(g, g->triangle_surfaces, {static_cast<py::ssize_t>(g->triangle_count())});
      }, "(T,) int16: each triangle's surface index into the mesh's surfaces.")
      .def_property_readonly("triangle_double_sided", [](const std::shared_ptr<Geometry>& g) {
        return Array::of(g, g->triangle_double_sided, {static_cast<py::ssize_t>(g->triangle_count())});
      }, "(T,) uint8: 1 where the triangle is seen from both sides.")
      .def_property_readonly("vertex_count", &Geometry::vertex_count, "N, the number of vertices.")
      .def_property_readonly("triangle_count", &Geometry::triangle_count, "T, the number of triangles.")
      .def("__repr__", [](const Geometry& g) {
        return fmt::format("<MeshGeometry {} vertices, {} triangles>", g.vertex_count(), g.triangle_count());
      });

  m.def(
      "mesh_geometry",
      [](const py::buffer& gfx_obj) {
        auto view = byte_view(gfx_obj);
        auto geometry = [&]() -> Result<MeshGeometry> {
          py::gil_scoped_release released;
          // The bytes are first checked to be a Model record, so another kind raises a DatError
          // naming it before geometry extraction is attempted.
          if (auto kind = expect_record_kind(view.bytes(), DatFileType::Model); !kind) {
            return std::unexpected(std::move(kind.error()));
          }
          return gfx_obj_geometry(view.bytes());
        }();
        // Raised only after the GIL is held again; success is wrapped in a shared_ptr that the
        // arrays above share.
        return std::make_shared<Geometry>(value_or_raise(std::move(geometry)));
      },
      py::arg("gfx_obj"),
      "The triangles of a mesh (a GfxObj resource's bytes) as arrays: its drawing polygons, or its physics "
      "polygons when it has none. The fast way from a mesh to numpy. Bytes of another kind are a DatError naming "
      "it.");

  m.def(
      "normal_from_luminance",
      [](const py::buffer& image, float strength, std::optional<std::uint32_t> width,
         std::optional<std::uint32_t> height) {
        // Three channels give the (height, width, 3) shape of x, y, z bytes.
        return luminance_map(rgba_input(image, width, height), strength, 3, normal_from_luminance);
      },
      py::arg("image"), py::arg("strength") = 1.0f, py::arg("width") = py::none(), py::arg("height") = py::none(),
      "Normal map of an RGBA8 image: (height, width, 3) bytes x, y, z; empty for unusable input.");
  m.def(
      "height_from_luminance",
      [](const py::buffer& image, float strength, std::optional<std::uint32_t> width,
         std::optional<std::uint32_t> height) {
        // One channel leaves the shape as (height, width).
        return luminance_map(rgba_input(image, width, height), strength, 1, height_from_luminance);
      },
      py::arg("image"), py::arg("strength") = 1.0f, py::arg("width") = py::none(), py::arg("height") = py::none(),
      "Height map of an RGBA8 image: (height, width) bytes, 0 lowest, 255 highest; empty for unusable input.");

  py::class_<SurfaceStats>(m, "SurfaceStats", "Colour statistics of an RGBA8 image; channels are byte / 255.")
      .def(py::init<>())
      .def_readwrite("mean", &SurfaceStats::mean, "Mean red, green, blue, 0 to 1.")
      .def_readwrite("std_dev", &SurfaceStats::std_dev, "Population standard deviation of red, green, blue.")
      .def_readwrite("luminance", &SurfaceStats::luminance, "Mean of 0.299 R + 0.587 G + 0.114 B.")
      .def_readwrite("variance", &SurfaceStats::variance, "Population variance of that luminance.")
      .def_readwrite("dominant_hue", &SurfaceStats::dominant_hue, "Hue of the mean colour in degrees, 0 to 360.")
      .def_readwrite("saturation", &SurfaceStats::saturation, "(max - min) / max of the mean colour, 0 to 1.")
      .def("__eq__", [](const SurfaceStats& a, const SurfaceStats& b) { return a == b; })
      .def("__repr__", [](const SurfaceStats& st) {
        return fmt::format("SurfaceStats(mean=[{:.3f}], luminance={:.3f}, variance={:.3f}, dominant_hue={:.1f}, "
                           "saturation={:.3f})",
                           fmt::join(st.mean, ", "), st.luminance, st.variance, st.dominant_hue, st.saturation);
      });
  m.def(
      "compute_stats",
      [](const py::buffer& image, std::optional<std::uint32_t> width, std::optional<std::uint32_t> height) {
        // The input is read with the GIL held, since rgba_input may raise TypeError; only the
        // measuring runs without it. The result is converted after `released` has ended.
        auto in = rgba_input(image, width, height);
        py::gil_scoped_release released;
        return compute_stats(in.view.bytes(), in.width, in.height);
      },
      py::arg("image"), py::arg("width") = py::none(), py::arg("height") = py::none(),
      "Colour statistics of an RGBA8 image (all zero when it cannot be measured).");

  // Bound directly, with no GIL release, taking a SurfaceStats such as compute_stats returns.
  m.def("classify", &classify, py::arg("stats"), py::arg("surface_type"),
        "The material category of a surface from its statistics and its surface type flags.");
}

}  // namespace quorvane::python
