// quorvane.strip: a reduced archive from the retail databases, the same
// library call as `qv strip` with the same option names.

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.hpp"
#include "quorvane/dat/strip.hpp"

namespace quorvane::python {

void register_strip(py::module_& m) {
  m.def(
      "strip",
      [](const std::filesystem::path& portal, const std::optional<std::filesystem::path>& cell,
         const std::string& manifest, bool prune, bool follow_models, unsigned threads,
         const std::filesystem::path& output) {
        // The manifest name is resolved before strip_archive runs, so an unknown name raises
        // ValueError-style through value_or_raise without any database being opened.
        StripOptions options;
        options.manifest = value_or_raise(manifest_by_name(manifest));
        options.prune = prune;
        options.follow_models = follow_models;
        options.threads = threads;
        std::vector<std::string> warnings;
        StripCallbacks callbacks;
        // Warnings are only gathered here because the callback runs while the GIL is released
        // around strip_archive, and a Python warning can be issued only with the GIL held.
        callbacks.warn = [&](std::string_view warning) { warnings.emplace_back(warning); };
        // The immediately invoked lambda bounds the GIL release, so the GIL is held again as soon
        // as strip_archive returns and before any warning or exception is raised.
        auto summary = [&] {
          py::gil_scoped_release released;
          return strip_archive(portal, cell, output, options, callbacks);
        }();
        // Warnings are issued before the failure check, so those met before a failed strip still
        // reach Python; when a warning filter turns one into an exception, PyErr_WarnEx returns -1
        // and that exception propagates instead of the summary or the DatError.
        for (const auto& warning : warnings) {
          if (PyErr_WarnEx(PyExc_RuntimeWarning, warning.c_str(), 1) < 0) throw py::error_already_set();
        }
        // A failed strip becomes DatErrorRaised carrying the library's error and its message.
        if (!summary) throw DatErrorRaised{summary.error().error, summary.error().message};
        // The summary goes back to Python as a plain dict with one key per summary field.
        py::dict out;
        out["kept"] = summary->kept;
        out["pruned"] = summary->pruned;
        out["followed"] = summary->followed;
        out["dropped"] = summary->dropped;
        out["bytes_in_databases"] = summary->bytes_in_databases;
        out["bytes_kept"] = summary->bytes_kept;
        out["bytes_written"] = summary->bytes_written;
        return out;
      },
      py::kw_only(), py::arg("portal"), py::arg("cell") = py::none(), py::arg("manifest") = "logic",
      py::arg("prune") = false, py::arg("follow_models") = false, py::arg("threads") = 0u, py::arg("output"),
      "Builds the reduced archive `output` from the portal database and, when given, the cell database, as "
      "`qv strip` does: `manifest` is \"logic\", \"micro\" or \"boot:0xXXYY\"; `prune` reduces kept meshes, "
      "setups and cells to what collision needs; `follow_models` also keeps what kept meshes and setups "
      "depend on; `threads` counts the threads preparing entries (0: one per core). The archive replaces "
      "`output` only once complete. Returns the counts of kept, pruned, followed and dropped entries and "
      "the bytes in the databases, kept and written; a failure raises the DatError beneath it, with a "
      "message naming the file and the resource. Releases the GIL.");
}

}  // namespace quorvane::python
