// The `quorvane` Python module: the library's sources, records, media,
// derived assets and archives, built on the C++ library.

#include "bindings.hpp"

PYBIND11_MODULE(quorvane, m) {
  using namespace quorvane::python;
  m.doc() = "Resources of the retail DAT databases and .qva archives: sources, records, media, derived assets.";
  m.attr("__version__") = QUORVANE_VERSION;
  register_enums(m);
  register_errors(m);
  register_records(m);
  register_sources(m);
  register_media(m);
  register_editing(m);
  register_derived(m);
  register_archives(m);
  register_browse(m);
  register_export(m);
  register_workspace(m);
  register_references(m);
  register_strip(m);
  register_animation(m);
  register_world_map(m);
  register_world(m);
}
