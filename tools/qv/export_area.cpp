/*
 * Opens the stacked sources and has the workspace write the area's glTF scene. A failure ends the
 * run through fail. Each warning goes to stderr on one line.
 */
#include "export_area.hpp"

#include "output.hpp"
#include "qv.hpp"
#include "sources.hpp"

namespace qv {

using namespace quorvane;

void export_area(const AreaExport& request) {
  const auto stack = open_stack(request.file, request.sources, request.threads);
  auto written = stack.workspace->export_area(request.area, request.out, request.scene);
  if (!written) {
    const auto& error = written.error();
    // An Other error is shown by its text alone; any other kind is shown through to_string.
    fail(fmt::format("{}: {}", request.file, error.kind() == DatError::Kind::Other ? error.text() : error.to_string()));
  }
  for (const auto& text : written->warnings) {
    std::fprintf(stderr, "qv: warning: %s: %s\n", request.file.c_str(), one_line(text).c_str());
  }
}

}  // namespace qv
