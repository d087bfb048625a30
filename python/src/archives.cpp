// Archives: the writer of .qva archives, the keep manifests of reduced
// archives, and the dependency walk of a model.

#include <fmt/format.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.hpp"
#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/manifest.hpp"
#include "quorvane/dat/output_file.hpp"
#include "quorvane/dat/walk.hpp"
#include "quorvane/export/record_json.hpp"

namespace quorvane::python {

namespace {

/// A QvaWriter until it has written its archive.
struct Writer {
  // The optional is engaged from construction through `std::in_place`; it is emptied only by
  // write(), and an empty optional is how every later call knows the writer is spent.
  std::optional<QvaWriter> writer{std::in_place};
  // Set by write() just before the QvaWriter is dropped, so `__len__` and `__repr__` still report
  // a count once the live writer is gone.
  std::size_t written_entries = 0;  ///< how many the written archive holds

  QvaWriter& get() {
    // Reached by add, add_pruned and a second write, so each of them raises ValueError once the
    // archive has been written.
    if (!writer) throw py::value_error("the archive was already written");
    return *writer;
  }

  // Before write() this is the live writer's count; afterwards it is the count saved in
  // written_entries.
  std::size_t size() const { return writer ? writer->size() : written_entries; }

  /// Adds an entry whose bytes the decoder of its kind accepts (kinds
  /// without a decoder are taken as they are), so a damaged or mislabelled
  /// resource never reaches an archive.
  void add(const std::string& ns, std::uint32_t file_id, std::uint32_t type_id, const py::buffer& data,
           bool pruned) {
    // The view is taken with the GIL held and lives for the whole call, so its span stays valid
    // while the GIL is released for decoding below.
    auto view = byte_view(data);
    auto& w = get();
    // A kind that contradicts the id is named as such before the bytes are tried.
    value_or_raise(check_stored_kind(ns, file_id, type_id));
    const auto kind = static_cast<DatFileType>(type_id);
    // decoder_for may return null; such kinds skip decoding and their bytes go in unchecked.
    if (const auto* decoder = decoder_for(kind, file_id)) {
      auto decoded = [&] {
        py::gil_scoped_release released;
        return decoder->unpack(view.bytes());
      }();
      // Only success is looked at; the decoded record is dropped. A failure reads, for example,
      // "ns:0x06000001: the bytes are not a X: reason", the id padded to eight upper-case hex
      // digits.
      if (!decoded) {
        throw DatErrorRaised{DatError::damaged(fmt::format("{}:0x{:08X}: the bytes are not a {}: {}", ns, file_id,
                                                         decoder->record, decoded.error().to_string()))};
      }
    }
    // The bytes are copied into a vector the writer owns, so nothing it holds points into the
    // Python buffer after this call returns.
    std::vector<std::uint8_t> bytes(view.bytes().begin(), view.bytes().end());
    // Errors for a bad namespace label or a pair already held come back from the QvaWriter as a
    // Result and are raised here.
    value_or_raise(pruned ? w.add_pruned(ns, file_id, type_id, std::move(bytes))
                          : w.add(ns, file_id, type_id, std::move(bytes)));
  }

  /// Writes the archive through an OutputFile: complete under a temporary
  /// name beside `path` before it replaces what was there.
  void write(const std::filesystem::path& path) {
    // The QvaWriter is moved out and the optional reset before anything is written, so a failed
    // write still leaves this Writer spent and a retry raises ValueError.
    auto w = std::move(get());
    written_entries = w.size();
    writer.reset();
    // The lambda returns a Result instead of raising, because Python exceptions must not be raised
    // while the GIL is released; any failing step ends it with that step's error.
    auto result = [&]() -> Result<void> {
      py::gil_scoped_release released;
      QV_TRY(auto out, OutputFile::open(path, {}, OutputFile::Access::Seekable));
      QV_CHECK(std::move(w).write(out.working_path()));
      return out.commit();
    }();
    // Raised only here, after the lambda's scope has ended and the GIL is held again.
    value_or_raise(std::move(result));
  }
};

}  // namespace

void register_archives(py::module_& m) {
  py::class_<Writer>(m, "QvaWriter",
                     "Collects whole entries in memory, keyed by namespace and id, and writes them as one .qva "
                     "archive in index order.")
      .def(py::init([](bool compress) {
             // The writer is built with its optional engaged, so `w.writer` can be dereferenced
             // before the object is handed to Python.
             Writer w;
             w.writer->set_compress(compress);
             return w;
           }),
           py::arg("compress") = true, "`compress`: zstd-compress entries (when that saves a byte).")
      .def(
          "add",
          [](Writer& self, const std::string& ns, std::uint32_t file_id, std::uint32_t type_id, const py::buffer& data) {
            // The public add stores an entry that is not marked pruned; add_pruned below differs
            // only in this flag.
            self.add(ns, file_id, type_id, data, false);
          },
          py::arg("ns"), py::arg("file_id"), py::arg("type_id"), py::arg("data"),
          "Adds an entry. `type_id` is the entry's kind (a FileType). A kind that contradicts the one a retail "
          "namespace's id names is a WrongKindError naming both; bytes that the decoder of that kind rejects are a "
          "DamagedError naming the reason; InvalidNamespaceError for a bad label, DuplicateNamespacedIdError "
          "when the pair is already held.")
      .def(
          "add_pruned",
          [](Writer& self, const std::string& ns, std::uint32_t file_id, std::uint32_t type_id, const py::buffer& data) {
            self.add(ns, file_id, type_id, data, true);
          },
          py::arg("ns"), py::arg("file_id"), py::arg("type_id"), py::arg("data"),
          "As add, with the entry marked pruned (a reduced copy).")
      .def("__len__", &Writer::size, "The number of entries added (after write(), those written).")
      .def("__repr__",
           [](const Writer& self) {
             // After write() this shows, for example, "<QvaWriter: 3 entries, written>", the count
             // coming from written_entries.
             return fmt::format("<QvaWriter: {} entries{}>", self.size(), self.writer ? "" : ", written");
           })
      .def("write", &Writer::write, py::arg("path"),
           "Writes the archive to `path` (through a temporary file renamed into place). The writer is spent "
           "afterwards.");

  py::class_<ManifestRule>(m, "ManifestRule", "A conjunction of optional conditions; an absent one matches anything.")
      .def(py::init([](std::optional<std::string> ns, std::optional<std::uint32_t> file_id,
                       std::optional<DatFileType> file_type) { return ManifestRule{ns, file_id, file_type}; }),
           py::arg("ns") = py::none(), py::arg("file_id") = py::none(), py::arg("file_type") = py::none())
      .def_readwrite("ns", &ManifestRule::ns, "The namespace an entry must be in, or None for any.")
      .def_readwrite("file_id", &ManifestRule::file_id, "The id an entry must have, or None for any.")
      .def_readwrite("file_type", &ManifestRule::file_type, "The kind an entry must be of, or None for any.")
      .def("__repr__",
           [](const ManifestRule& rule) {
             // Each absent condition prints as None, so a rule with only an id and a namespace
             // shows, for example, "ManifestRule(ns='portal', file_id=0x06000001,
             // file_type=None)".
             return fmt::format("ManifestRule(ns={}, file_id={}, file_type={})",
                                rule.ns ? "'" + *rule.ns + "'" : "None",
                                rule.file_id ? hex_id(*rule.file_id) : "None",
                                rule.file_type ? std::string(to_string(*rule.file_type)) : "None");
           })
      .def("matches", &ManifestRule::matches, py::arg("ns"), py::arg("file_id"), py::arg("file_type"),
           "True when every present condition holds.");

  py::class_<StripperManifest>(m, "StripperManifest",
                               "An ordered list of keep rules; a resource is kept when any rule matches.")
      .def(py::init([](std::vector<ManifestRule> rules) { return StripperManifest{std::move(rules)}; }),
           py::arg("rules") = std::vector<ManifestRule>{})
      .def_readwrite("rules", &StripperManifest::rules, "The keep rules, in order.")
      .def("__repr__",
           [](const StripperManifest& manifest) { return fmt::format("<StripperManifest: {} rules>", manifest.rules.size()); })
      .def("should_keep_entry", &StripperManifest::should_keep_entry, py::arg("ns"), py::arg("file_id"),
           py::arg("file_type"), "Some rule matches the namespace, the id and the kind.")
      .def("should_keep_file", &StripperManifest::should_keep_file, py::arg("file_id"), py::arg("file_type"),
           "Some rule without a namespace condition matches the id and the kind.")
      .def("should_keep", &StripperManifest::should_keep, py::arg("file_type"),
           "Some rule keeps the kind as a whole.")
      .def_static("logic_only", &StripperManifest::logic_only,
                  "What a process running world logic without rendering needs.")
      .def_static("micro", &StripperManifest::micro, "The five singleton game tables of the portal namespace.")
      .def_static("boot", &StripperManifest::boot, py::arg("spawn_landblock"),
                  "The micro tables plus terrain and landblock information of the 3 x 3 landblocks around "
                  "`spawn_landblock` (0xXXYY).");

  m.def(
      "collect_model_dependencies",
      [](const std::shared_ptr<Source>& source, const py::int_& id, const std::optional<std::string>& ns) {
        // An empty shared_ptr, as from passing None, is turned into a TypeError here instead of
        // being dereferenced.
        if (!source) throw py::type_error("collect_model_dependencies needs a source");
        // Converted while the GIL is held, because file_id_of raises ValueError or TypeError for
        // an int out of range or a value that is not an int.
        const auto file_id = file_id_of(id);
        // Fetched with the GIL held, because get() raises ValueError on a closed source. The
        // shared_ptr it returns keeps the library source alive through the walk even if the Python
        // source is closed meanwhile.
        auto library = source->get();
        py::gil_scoped_release released;
        // Without `ns`, default_namespace picks the namespace for this id before the walk starts.
        auto keys = collect_model_dependencies(*library, ns ? *ns : default_namespace(*library, file_id), file_id);
        // The keys are copied into a vector of pairs so the stl casters turn them into a list of
        // (str, int) tuples. That conversion happens after the lambda returns, when `released` has
        // given the GIL back.
        return std::vector<std::pair<std::string, std::uint32_t>>(keys.begin(), keys.end());
      },
      py::arg("source"), py::arg("file_id"), py::arg("ns") = py::none(),
      "Every (namespace, id) reachable from the model (ns, file_id), itself included, sorted. Without `ns`, "
      "the first namespace holding the id (the portal namespace first), as for Source.get.");
}

}  // namespace quorvane::python
