// FileType and SurfaceCategory as real enum.IntEnum classes: members equal
// their numbers, iterate, look up by name and by value (an unknown value is
// a ValueError), format as numbers and serialise as numbers.

#include "bindings.hpp"

namespace quorvane::python {

namespace {

// Created once at import and never destroyed, so no Python call runs at exit.
py::object* file_type_class = nullptr;
py::object* surface_category_class = nullptr;

py::object* make_int_enum(py::module_& m, const char* name, const char* doc, const py::list& members) {
  auto cls = py::module_::import("enum").attr("IntEnum")(name, members, py::arg("module") = m.attr("__name__"));
  cls.attr("__doc__") = doc;
  m.attr(name) = cls;
  return new py::object(std::move(cls));
}

}  // namespace

py::object file_type_object(DatFileType kind) {
  if (to_string(kind) == "Unknown") return py::int_(value_of(kind));
  return (*file_type_class)(value_of(kind));
}

py::object surface_category_object(SurfaceCategory category) {
  return (*surface_category_class)(to_code(category));
}

void register_enums(py::module_& m) {
  py::list kinds;
  for (auto kind : named_kinds()) kinds.append(py::make_tuple(std::string(to_string(kind)), value_of(kind)));
  file_type_class = make_int_enum(m, "FileType",
                                  "Resource kinds (an enum.IntEnum): the top byte of a portal id, the low 16 bits "
                                  "of a cell id.",
                                  kinds);

  py::list categories;
  for (std::uint8_t code = 0; code <= to_code(SurfaceCategory::Generic); ++code) {
    categories.append(py::make_tuple(std::string(to_string(*surface_category_from_code(code))), code));
  }
  surface_category_class = make_int_enum(m, "SurfaceCategory",
                                         "Material categories with their u8 codes (an enum.IntEnum).", categories);
}

}  // namespace quorvane::python
