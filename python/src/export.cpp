// Exports from Python through the export library: a resource as the files
// `qv export` writes (PNG, WAV, glTF by kind), written to disk or returned
// as bytes. Warnings of an export that went on despite problems (a surface
// left untextured) become Python warnings.

#include <fmt/format.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.hpp"
#include "quorvane/workspace/workspace.hpp"

namespace quorvane::python {

namespace {

// Each text is issued as a UserWarning with stacklevel 2, so Python reports it at the caller of
// export; if a filter turns warnings into errors, PyErr_WarnEx returns nonzero, that exception is
// raised, and later warnings are not issued.
void give_warnings(const std::vector<std::string>& warnings) {
  for (const auto& text : warnings) {
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 2) != 0) throw py::error_already_set();
  }
}

/// The export options of Python's keywords.
ExportOptions export_options(std::size_t mip, bool animations, const std::optional<std::uint32_t>& setup,
                             const std::optional<float>& fps) {
  // A setup or fps left unset keeps the value ExportOptions starts with.
  ExportOptions options;
  options.image.mip = mip;
  options.animation.include = animations;
  if (setup) options.animation.setup = *setup;
  if (fps) options.animation.key_frames_per_second = *fps;
  return options;
}

/// The resource (ns, file_id) names, by the front door's namespace rule.
ResourceRef resolve(const Workspace& ws, const std::optional<std::string>& ns, std::uint32_t file_id) {
  return value_or_raise(ws.resolve(ns, file_id));
}

std::vector<std::filesystem::path> export_to(const Source& self, const py::int_& id, const std::filesystem::path& path,
                                             const std::optional<std::string>& ns, std::size_t mip, bool animations,
                                             const std::optional<std::uint32_t>& setup,
                                             const std::optional<float>& fps) {
  const auto file_id = file_id_of(id);
  self.get();  // raises once closed
  // A workspace is built over the source's layers on every call, so an export sees the layers as
  // they are at that moment.
  const auto ws = value_or_raise(Workspace::over(self.layers()));
  const auto ref = resolve(ws, ns, file_id);
  Result<ExportWritten> written;
  {
    py::gil_scoped_release released;
    // Only the export itself runs without the GIL; its result is stored and checked after the
    // block, once the GIL is held again.
    written = ws.export_to(ref, path, export_options(mip, animations, setup, fps));
  }
  auto done = value_or_raise(std::move(written));
  // Warnings are issued only after a successful export, and before the paths, main file first, are
  // returned.
  give_warnings(done.warnings);
  return done.paths;
}

py::bytes export_bytes(const Source& self, const py::int_& id, const std::optional<std::string>& ns, std::size_t mip,
                       bool animations, const std::optional<std::uint32_t>& setup, const std::optional<float>& fps) {
  const auto file_id = file_id_of(id);
  self.get();
  const auto ws = value_or_raise(Workspace::over(self.layers()));
  const auto ref = resolve(ws, ns, file_id);
  Result<ExportResult> exported;
  {
    py::gil_scoped_release released;
    // Building the files in memory needs no output path, so nothing is written to disk on this
    // path.
    exported = ws.export_resource(ref, "export", export_options(mip, animations, setup, fps));
  }
  auto files = value_or_raise(std::move(exported));
  give_warnings(files.warnings);
  // Only the first exported file's bytes are returned, and any other file the export produced is
  // dropped.
  return to_bytes(files.files.front().bytes);
}

}  // namespace

// Source is looked up on the module rather than created, so its class must be registered before
// this runs; export and export_bytes are added to it.
void register_export(py::module_& m) {
  auto source = py::reinterpret_borrow<py::class_<Source, std::shared_ptr<Source>>>(m.attr("Source"));
  source.def("export", &export_to, py::arg("file_id"), py::arg("path"), py::arg("ns") = py::none(), py::kw_only(),
             py::arg("mip") = 0, py::arg("animations") = true, py::arg("setup") = py::none(), py::arg("fps") = py::none(),
             "Writes the resource as `qv export` does, by its kind: a texture or surface as PNG, a wave as WAV, a "
             "mesh, setup, interior cell or landblock as glTF (.glb unless `path` ends in .gltf, whose .bin and "
             "images are written beside it), an animation as glTF playing on `setup`. `mip`: a surface's mip "
             "level; `animations`: a setup's animations (False: its resting pose); `fps`: key frames a second. Every file goes through a temporary "
             "name renamed into place. Problems the export went on despite (a surface left untextured) are "
             "UserWarnings. Returns the paths written, the main file first.");
  source.def("export_bytes", &export_bytes, py::arg("file_id"), py::arg("ns") = py::none(), py::kw_only(),
             py::arg("mip") = 0, py::arg("animations") = true, py::arg("setup") = py::none(), py::arg("fps") = py::none(),
             "As export, in memory: the bytes of the PNG, WAV or .glb file.");
}

}  // namespace quorvane::python
