// The front door's passes from Python: verify, bulk and area export, tiles,
// diff and SQLite, each one call of the library's Workspace over the
// source's files, with the GIL released while it runs. Every pass returns
// the entries it could not read or decode (`damaged`, `failed`).

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.hpp"
#include "quorvane/workspace/workspace.hpp"

namespace quorvane::python {

namespace {

// Makes a collections.namedtuple type from space-separated field names; setting __module__ to
// quorvane, where register_workspace also stores each type under its own name, lets pickle find
// the type by module and name and makes its repr read quorvane.Name.
py::object named_tuple(const char* name, const char* fields, const char* doc) {
  auto type = py::module_::import("collections").attr("namedtuple")(name, fields);
  type.attr("__module__") = "quorvane";
  type.attr("__doc__") = doc;
  return type;
}

// Created once at import; never destroyed, so no Python call runs at exit.
py::object* damaged_entry_type = nullptr;
py::object* damage_type = nullptr;
py::object* verify_type = nullptr;
py::object* bulk_type = nullptr;
py::object* tiles_type = nullptr;

// Each call builds a fresh Workspace over the source's layers; value_or_raise turns a failure to
// build it into a raised exception. The GIL is still held here, so a closed source raises before
// any work starts.
Workspace workspace_of(const Source& self, unsigned threads) {
  self.get();  // raises once closed
  return value_or_raise(Workspace::over(self.layers(), {.threads = threads}));
}

/// `fn` run without the GIL, its result or the raised DatError.
template <class Fn>
auto released(Fn&& fn) {
  // The result is default-constructed and then assigned inside the released scope, so the
  // callable's result type must be default-constructible and the callable must not touch Python
  // objects; value_or_raise runs only after the GIL is taken back, since raising a Python
  // exception needs it.
  decltype(fn()) result;
  {
    py::gil_scoped_release unlocked;
    result = fn();
  }
  return value_or_raise(std::move(result));
}

// None gives an empty list. A str is looked up by kind name and an unknown one raises ValueError
// listing the known names; anything else is cast to the bound DatFileType and raises pybind11's
// cast error when it is not one. Order and duplicates are kept as given.
std::vector<DatFileType> kinds_of(const std::optional<std::vector<py::object>>& kinds) {
  std::vector<DatFileType> out;
  if (!kinds) return out;
  for (const auto& kind : *kinds) {
    if (py::isinstance<py::str>(kind)) {
      const auto name = kind.cast<std::string>();
      const auto named = file_type_from_name(name);
      if (!named) throw py::value_error("unknown kind '" + name + "' (kinds: " + kind_names() + ")");
      out.push_back(*named);
    } else {
      out.push_back(kind.cast<DatFileType>());
    }
  }
  return out;
}

// A malformed area text raises ValueError with the parser's own message.
LandblockArea area_of(const std::string& text) {
  auto area = parse_landblock_area(text);
  if (!area) throw py::value_error(area.error().text());
  return *area;
}

}  // namespace

// The first entries are each turned into a DamagedEntry with the error reduced to its text, and
// count is passed through as given. It dereferences the types made in register_workspace, so it
// can only run after that.
py::object damage_object(const Damage& damage) {
  py::list first;
  for (const auto& e : damage.first) first.append((*damaged_entry_type)(e.file, e.ns, e.id, e.error.to_string()));
  return (*damage_type)(damage.count, first);
}

void register_workspace(py::module_& m) {
  // The namedtuple types exist only once this runs; damage_object and every pass below depend on
  // it having run first.
  damaged_entry_type = new py::object(named_tuple(
      "DamagedEntry", "file namespace id error",
      "An entry a pass could not read or decode: the file serving it, its namespace and id, and the error's text."));
  damage_type = new py::object(named_tuple(
      "Damage", "count first",
      "What a pass could not read or decode: how many entries, and the first of them (DamagedEntry)."));
  verify_type = new py::object(named_tuple("VerifyReport", "entries bytes damaged",
                                           "Entries read back, their bytes, and the Damage met."));
  bulk_type = new py::object(named_tuple(
      "BulkExport", "resources written files bytes skipped failed",
      "A bulk export: resources chosen, written, files and bytes written, entries skipped by kind, and the "
      "Damage of the resources that failed."));
  tiles_type = new py::object(named_tuple("Tiles", "tiles bytes deepest_zoom damaged",
                                          "A tile pyramid written: tiles, bytes, its deepest zoom, and the Damage "
                                          "of the landblocks drawn in magenta."));
  // Each type is published on the module under its namedtuple name, for example
  // quorvane.VerifyReport.
  for (auto* type : {damaged_entry_type, damage_type, verify_type, bulk_type, tiles_type})
    m.attr(type->attr("__name__").cast<std::string>().c_str()) = *type;

  // Source must already be an attribute of m, bound with a shared_ptr holder; borrowing its class
  // object adds the methods below to it.
  auto source = py::reinterpret_borrow<py::class_<Source, std::shared_ptr<Source>>>(m.attr("Source"));
  source.def(
      "verify",
      [](const Source& self, unsigned threads) {
        const auto ws = workspace_of(self, threads);
        const auto report = released([&] { return ws.verify(); });
        return (*verify_type)(report.entries, report.bytes, damage_object(report.damaged));
      },
      py::kw_only(), py::arg("threads") = 0,
      "Reads every entry of every file back, as `qv verify` does: VerifyReport(entries, bytes, damaged).");
  source.def(
      "diff",
      [](const Source& self, const Source& newer, const std::optional<std::vector<py::object>>& kinds,
         std::size_t max_fields, unsigned threads) {
        // Both workspaces are built with the GIL held and share one thread count, so a closed
        // `newer` raises before the diff starts.
        const auto old_ws = workspace_of(self, threads);
        const auto new_ws = workspace_of(newer, threads);
        DiffOptions options;
        options.kinds = kinds_of(kinds);
        options.max_fields = max_fields;
        const auto diff = released([&] { return old_ws.diff(new_ws, options); });
        // The diff is rendered to compact JSON text, with invalid UTF-8 replaced rather than
        // throwing, then parsed by Python's json module, so the caller gets plain dicts and lists
        // shaped exactly as that text is.
        return py::module_::import("json").attr("loads")(
            diff_json(diff).dump(-1, ' ', false, Json::error_handler_t::replace));
      },
      py::arg("newer"), py::kw_only(), py::arg("kinds") = py::none(), py::arg("max_fields") = 100,
      py::arg("threads") = 0,
      "What changed from this source to `newer`, as the dict `qv diff --json` prints (keys equal, kinds, entries, "
      "damaged).");
  source.def(
      "to_sql",
      [](const Source& self, const std::filesystem::path& path, unsigned threads) {
        const auto ws = workspace_of(self, threads);
        return damage_object(released([&] { return ws.to_sql(path); }));
      },
      py::arg("path"), py::kw_only(), py::arg("threads") = 0,
      "Writes the source as a new SQLite database, as `qv sql` does; returns the Damage of entries it could not "
      "read or decode.");
  source.def(
      "export_many",
      [](const Source& self, const std::filesystem::path& dir, const std::optional<std::vector<py::object>>& kinds,
         const std::optional<std::vector<std::uint32_t>>& ids, const std::optional<std::string>& ns,
         const std::string& format, unsigned threads) {
        // The format is checked before a workspace is built, so a bad value fails without touching
        // the source.
        if (format != "glb" && format != "gltf") throw py::value_error("format is 'glb' or 'gltf', not '" + format + "'");
        const auto ws = workspace_of(self, threads);
        BulkExportOptions options;
        options.exporting.container = format == "gltf" ? GltfContainer::Gltf : GltfContainer::Glb;
        options.kinds = kinds_of(kinds);
        options.ids = ids;
        options.ns = ns;
        std::vector<std::string> warnings;
        // Warnings are only gathered while the GIL is released and issued as UserWarning
        // afterwards; a filter that turns one into an error makes PyErr_WarnEx return nonzero, and
        // that exception replaces the BulkExport result.
        options.warn = [&](const std::string& text) { warnings.push_back(text); };
        const auto summary = released([&] { return ws.export_many(dir, options); });
        for (const auto& text : warnings) {
          if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0) throw py::error_already_set();
        }
        return (*bulk_type)(summary.resources, summary.written, summary.files, summary.bytes, summary.skipped,
                            damage_object(summary.failed));
      },
      py::arg("dir"), py::kw_only(), py::arg("kinds") = py::none(), py::arg("ids") = py::none(),
      py::arg("ns") = py::none(), py::arg("format") = "glb", py::arg("threads") = 0,
      "Exports many resources into dir/<namespace>/<kind>/0xID.<ext>, as `qv export --all` (or --ids) does: "
      "every exportable entry of the first file, or the `ids` given; only `kinds` when given.");
  source.def(
      "export_area",
      [](const Source& self, const std::string& area, const std::filesystem::path& path, bool interiors,
         std::uint32_t factor) {
        // This pass takes no threads argument, so the workspace is built with 0.
        const auto ws = workspace_of(self, 0);
        AreaSceneOptions options;
        options.interiors = interiors;
        options.terrain.factor = factor;
        const auto chosen = area_of(area);
        const auto written = released([&] { return ws.export_area(chosen, path, options); });
        // Here the warnings come back inside the result rather than through a callback, and are
        // issued once the GIL is held again; an error-raising filter replaces the returned paths
        // with its exception.
        for (const auto& text : written.warnings) {
          if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0) throw py::error_already_set();
        }
        return written.paths;
      },
      py::arg("area"), py::arg("path"), py::kw_only(), py::arg("interiors") = false,
      py::arg("factor") = TerrainOptions{}.factor,
      "The landblocks of `area` (\"XXYY:XXYY\") as one glTF scene, as `qv export --area` writes it (.gltf for a "
      "name ending .gltf, else .glb). Returns the paths written.");
  source.def(
      "write_tiles",
      [](const Source& self, const std::filesystem::path& dir, std::uint32_t px, unsigned threads) {
        const auto ws = workspace_of(self, threads);
        // px is passed unchanged to write_tiles, defaulting to 8.
        const auto summary = released([&] { return ws.write_tiles(dir, px); });
        return (*tiles_type)(summary.tiles, summary.bytes, summary.deepest_zoom, damage_object(summary.damaged));
      },
      py::arg("dir"), py::kw_only(), py::arg("px") = 8, py::arg("threads") = 0,
      "The world map as a tile pyramid dir/{z}/{x}/{y}.png, as `qv map --tiles` writes it.");
}

}  // namespace quorvane::python
