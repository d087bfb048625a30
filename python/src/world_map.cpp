// The world map: render_map draws a rectangle of the landblock grid as an
// RGBA8 Image (quorvane/export/world_map.hpp describes the picture).

#include <pybind11/stl.h>

#include "bindings.hpp"
#include "quorvane/dat/file_type/surface.hpp"
#include "quorvane/export/world_map.hpp"

namespace quorvane::python {

namespace {

Rgba8Image render(const Source& source, const std::string& area_text, std::uint32_t px, unsigned threads) {
  const auto area = value_or_raise(parse_landblock_area(area_text));
  const auto resources = source.get();
  std::vector<std::string> warnings;
  auto image = [&] {
    py::gil_scoped_release released;
    ExportSource from{*resources};
    from.warn = [&](const std::string& text) { warnings.push_back(text); };
    return render_map(from, area, MapOptions{.px_per_landblock = px, .threads = threads});
  }();
  // Damaged landblocks are drawn in the error colour; each is also a Python warning.
  const auto warn = py::module_::import("warnings").attr("warn");
  for (const auto& text : warnings) warn(text);
  auto map = value_or_raise(std::move(image));
  return Rgba8Image{map.width, map.height, std::move(map.rgba)};
}

}  // namespace

void register_world_map(py::module_& m) {
  m.def("render_map", &render, py::arg("source"), py::arg("area") = to_string(WHOLE_WORLD), py::arg("px") = 8,
        py::arg("threads") = 1,
        "The map of the landblocks of `area` (\"XXYY:XXYY\", both corners included; default the whole grid) at "
        "`px` pixels per landblock (1 to 192), north up, from `source`'s eor/cell terrain: colour by terrain type, "
        "roads over it, hill shading lit from the north-west. Absent landblocks are transparent; a damaged one is "
        "magenta and a warning. Returns an Image; numpy.asarray(image) is (height, width, 4) bytes. Runs without "
        "the GIL, on `threads` threads.");
}

}  // namespace quorvane::python
