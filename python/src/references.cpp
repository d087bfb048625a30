// ReferenceIndex: what links to what across a whole source, and the texts
// of its decoded records, from the library's reference index.

#include <pybind11/stl.h>

#include "bindings.hpp"
#include "quorvane/export/reference_index.hpp"

namespace quorvane::python {

namespace {

// Wraps the library's ReferenceIndex for Python. Building one stacks the source's layers into a
// catalogue, reads its entry index and builds the links, all without the GIL. Queries resolve a
// namespace against the source kept beside the index, then return lists of the Link and TextMatch
// namedtuples made here. register_references creates both namedtuple types at import, documents
// them, gives them the quorvane module name and exports them.
py::object& link_type() {
  // Created once at import; never destroyed, so no Python call runs at exit.
  static auto* type =
      new py::object(py::module_::import("collections").attr("namedtuple")("Link", "namespace id how"));
  // The function-local static makes the type on the first call; later calls return the same
  // object, so every Link is an instance of one class.
  return *type;
}

py::object& text_match_type() {
  // Same scheme as link_type, with the fields in the order find passes them.
  static auto* type = new py::object(
      py::module_::import("collections").attr("namedtuple")("TextMatch", "namespace id kind path text"));
  return *type;
}

py::list links_list(const std::vector<ResourceLink>& links) {
  py::list out;
  // `how` is turned into a plain str, so Python code compares it with "referenced" or "mentioned"
  // as strings.
  for (const auto& link : links) out.append(link_type()(link.ns, link.id, std::string(to_string(link.how))));
  return out;
}

struct PyReferenceIndex {
  // Queries call get() on it, so once the source is closed they raise ValueError even though the
  // index itself is already built.
  std::shared_ptr<Source> source;  ///< kept for namespace_for
  ReferenceIndex index;
};

PyReferenceIndex build(const std::shared_ptr<Source>& source, unsigned threads) {
  // layers() calls get(), so a closed source raises here, while the GIL is still held.
  const Catalogue stack(source->layers());
  // If index() fails, value_or_raise throws, and the release guard retakes the GIL while the
  // exception unwinds.
  py::gil_scoped_release unlocked;
  auto entries = value_or_raise(stack.index());
  ReferenceIndex::Options options;
  // threads is passed on unchanged; what 0 means is left to ReferenceIndex::build.
  options.threads = threads;
  return {source, ReferenceIndex::build(stack, std::move(entries), options)};
}

}  // namespace

void register_references(py::module_& m) {
  // Calling link_type here creates the type at import, so query calls only reuse it.
  m.attr("Link") = link_type();
  m.attr("TextMatch") = text_match_type();
  link_type().attr("__doc__") =
      "One link of the reference index: the resource at (namespace, id), and `how` it links: \"referenced\" "
      "(the dependency walk follows it) or \"mentioned\" (an id its record holds).";
  text_match_type().attr("__doc__") =
      "A text of a decoded record that a search found: the resource (namespace, id, kind), the JSON Pointer "
      "`path` of the field in its record, and the `text`.";
  // namedtuple records a module guessed from its caller; setting it to quorvane makes repr and
  // pickling look the types up under this module.
  link_type().attr("__module__") = "quorvane";
  text_match_type().attr("__module__") = "quorvane";
  py::class_<PyReferenceIndex>(m, "ReferenceIndex",
                               "What links to what across a whole source: one pass over every entry (the GIL "
                               "released), on `threads` threads (0: one per core).")
      .def(py::init(&build), py::arg("source"), py::arg("threads") = 0)
      .def(
          "used_by",
          [](const PyReferenceIndex& self, std::uint32_t file_id, const std::optional<std::string>& ns) {
            // When ns is None, resolve_namespace picks the namespace serving the id. A failure
            // raises before the index is queried.
            return links_list(self.index.used_by(value_or_raise(resolve_namespace(*self.source->get(), ns, file_id)), file_id));
          },
          py::arg("file_id"), py::arg("ns") = py::none(),
          "What references or mentions the resource: Link(namespace, id, how) by namespace and id.")
      .def(
          "references",
          [](const PyReferenceIndex& self, std::uint32_t file_id, const std::optional<std::string>& ns) {
            return links_list(self.index.references(value_or_raise(resolve_namespace(*self.source->get(), ns, file_id)), file_id));
          },
          py::arg("file_id"), py::arg("ns") = py::none(),
          "What the resource references (record order), then what it mentions: Link(namespace, id, how).")
      .def(
          "find",
          [](const PyReferenceIndex& self, const std::string& text) {
            py::list out;
            for (const auto& match : self.index.find(text)) {
              // A match's kind is optional; a match without one gets None in the kind field.
              out.append(text_match_type()(match.ns, match.id, match.kind ? py::cast(*match.kind) : py::none(),
                                           match.path, match.text));
            }
            return out;
          },
          py::arg("text"),
          "Texts of decoded records containing `text` (case of ASCII and Latin-1 letters ignored): TextMatch(namespace, id, kind, path, "
          "text), `path` a JSON Pointer into the record.")
      .def_property_readonly(
          "damaged", [](const PyReferenceIndex& self) { return damage_object(self.index.damaged()); },
          "The entries the pass could not read or decode: Damage(count, first), each DamagedEntry(file, "
          "namespace, id, error). They link by their references alone, and hold no texts for find.")
      .def("__len__", [](const PyReferenceIndex& self) { return self.index.link_count(); });
}

}  // namespace quorvane::python
