// Exports from Python through the export library: a resource as the files
// `qv export` writes (PNG, WAV, glTF by kind), written to disk or returned
// as bytes. Warnings of an export that went on despite problems (a surface
// left untextured) become Python warnings.

#include <fmt/format.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.hpp"
#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/output_file.hpp"
#include "quorvane/export/resource_export.hpp"

namespace quorvane::python {

namespace {

struct Exported {
  std::vector<ExportFile> files;
  std::vector<std::string> warnings;
};

/// Exports (ns, file_id) of `source` without the GIL; the files are named
/// `stem` plus their extensions.
Result<Exported> export_files(const ResourceSource& source, const std::optional<std::string>& ns,
                              std::uint32_t file_id, const std::string& stem, GltfContainer container,
                              std::size_t mip) {
  auto name = resolve_namespace(source, ns, file_id);
  if (!name) return std::unexpected(std::move(name.error()));
  const auto kind = kind_of(*name, file_id);
  if (!kind) {
    return std::unexpected(
        DatError::no_decoder(std::nullopt, fmt::format("{}:0x{:08X}: the id names no known resource kind", *name, file_id)));
  }
  Exported out;
  auto exporting = export_source_in(source, *name, *kind);
  exporting.warn = [&](const std::string& text) { out.warnings.push_back(text); };
  ExportOptions options{.container = container};
  options.image.mip = mip;
  auto files = export_resource(exporting, *kind, file_id, stem, options);
  if (!files) return std::unexpected(std::move(files.error()));
  out.files = std::move(*files);
  return out;
}

void give_warnings(const std::vector<std::string>& warnings) {
  for (const auto& text : warnings) {
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 2) != 0) throw py::error_already_set();
  }
}

/// glTF as one .glb file unless the path asks for .gltf, as in `qv export`.
GltfContainer container_for(const std::filesystem::path& path) {
  auto extension = path.extension().string();
  for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".gltf" ? GltfContainer::Gltf : GltfContainer::Glb;
}

std::vector<std::filesystem::path> export_to(const Source& self, const py::int_& id, const std::filesystem::path& path,
                                             const std::optional<std::string>& ns, std::size_t mip) {
  const auto file_id = file_id_of(id);
  auto source = self.get();
  std::vector<std::filesystem::path> inputs;
  for (const auto& layer : self.layers()) inputs.emplace_back(layer.path);
  std::vector<std::filesystem::path> written;
  std::vector<std::string> warnings;
  auto result = [&]() -> Result<void> {
    py::gil_scoped_release released;
    auto exported = export_files(*source, ns, file_id, path.stem().string(), container_for(path), mip);
    if (!exported) return std::unexpected(std::move(exported.error()));
    warnings = std::move(exported->warnings);
    // The main file takes the path's own name; a .gltf document's others sit beside it.
    auto& files = exported->files;
    for (std::size_t i = 0; i < files.size(); ++i) {
      written.push_back(i == 0 ? path : path.parent_path() / files[i].name);
    }
    // Every file is complete before the first is renamed into place; none
    // may replace a file the source reads.
    std::vector<OutputFile> outputs;
    for (std::size_t i = 0; i < files.size(); ++i) {
      QV_TRY(auto out, OutputFile::open(written[i], inputs));
      QV_CHECK(out.write(files[i].bytes));
      outputs.push_back(std::move(out));
    }
    return commit_all(outputs);
  }();
  value_or_raise(std::move(result));
  give_warnings(warnings);
  return written;
}

py::bytes export_bytes(const Source& self, const py::int_& id, const std::optional<std::string>& ns, std::size_t mip) {
  const auto file_id = file_id_of(id);
  auto source = self.get();
  Result<Exported> exported;
  {
    py::gil_scoped_release released;
    exported = export_files(*source, ns, file_id, "export", GltfContainer::Glb, mip);
  }
  auto files = value_or_raise(std::move(exported));
  give_warnings(files.warnings);
  return to_bytes(files.files.front().bytes);
}

}  // namespace

void register_export(py::module_& m) {
  auto source = py::reinterpret_borrow<py::class_<Source, std::shared_ptr<Source>>>(m.attr("Source"));
  source.def("export", &export_to, py::arg("file_id"), py::arg("path"), py::arg("ns") = py::none(), py::kw_only(),
             py::arg("mip") = 0,
             "Writes the resource as `qv export` does, by its kind: a texture or surface as PNG, a wave as WAV, a "
             "mesh, setup, interior cell or landblock as glTF (.glb unless `path` ends in .gltf, whose .bin and "
             "images are written beside it). `mip`: a surface's mip level. Every file goes through a temporary "
             "name renamed into place. Problems the export went on despite (a surface left untextured) are "
             "UserWarnings. Returns the paths written, the main file first.");
  source.def("export_bytes", &export_bytes, py::arg("file_id"), py::arg("ns") = py::none(), py::kw_only(),
             py::arg("mip") = 0,
             "As export, in memory: the bytes of the PNG, WAV or .glb file.");
}

}  // namespace quorvane::python
