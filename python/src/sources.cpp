// Sources: DatDatabase, QvaReader and LayeredResourceResolver, with
// listing, fetching and decoding by id.

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.hpp"
#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/export/listing.hpp"
#include "quorvane/export/record_json.hpp"

namespace quorvane::python {

namespace {

struct DatSource : Source {};
struct QvaSource : Source {};
struct ResolverSource : Source {};

/// The namespaces a library source holds, in lookup order.
std::vector<std::string> namespaces_of(const ResourceSource& source) {
  std::vector<std::string> out;
  if (const auto* dat = dynamic_cast<const DatDatabase*>(&source)) {
    if (!dat->namespace_label().empty()) out.emplace_back(dat->namespace_label());
  } else if (const auto* qva = dynamic_cast<const QvaReader*>(&source)) {
    for (const auto& span : qva->namespace_spans) out.emplace_back(span.ns.as_str());
  } else if (const auto* resolver = dynamic_cast<const LayeredResourceResolver*>(&source)) {
    for (const auto& layer : resolver->sources()) {
      for (auto& ns : namespaces_of(*layer)) {
        if (std::ranges::find(out, ns) == out.end()) out.push_back(std::move(ns));
      }
    }
  }
  return out;
}

/// Every entry a library source serves. Through a resolver, the copy it
/// would serve: the first full one, else the earliest pruned one.
Result<std::vector<EntryInfo>> entries_of(const ResourceSource& source) {
  if (const auto* dat = dynamic_cast<const DatDatabase*>(&source)) return list_entries(*dat);
  if (const auto* qva = dynamic_cast<const QvaReader*>(&source)) return list_entries(*qva);
  std::vector<EntryInfo> out;
  if (const auto* resolver = dynamic_cast<const LayeredResourceResolver*>(&source)) {
    std::map<std::pair<std::string, std::uint32_t>, EntryInfo> chosen;
    for (const auto& layer : resolver->sources()) {
      auto rows = entries_of(*layer);
      if (!rows) return rows;
      for (auto& row : *rows) {
        auto [it, inserted] = chosen.try_emplace({row.ns, row.file_id}, row);
        if (!inserted && it->second.flags.find("pruned") != std::string::npos &&
            row.flags.find("pruned") == std::string::npos) {
          it->second = std::move(row);
        }
      }
    }
    for (auto& [key, row] : chosen) out.push_back(std::move(row));
  }
  return out;
}

py::object& entry_type() {
  // Created once at import; never destroyed, so no Python call runs at exit.
  static auto* type = new py::object(py::module_::import("collections")
                                         .attr("namedtuple")("Entry", "namespace id kind size flags"));
  return *type;
}

/// A kind as Python shows it: the FileType member, or the bare number for
/// an archive's type code that names no kind.
py::object kind_object(std::optional<DatFileType> kind) {
  if (!kind) return py::none();
  if (to_string(*kind) == "Unknown") return py::int_(value_of(*kind));
  return py::cast(*kind);
}

py::list entries_list(const Source& self) {
  auto source = self.get();
  Result<std::vector<EntryInfo>> rows;
  {
    py::gil_scoped_release released;
    rows = entries_of(*source);
  }
  auto values = value_or_raise(std::move(rows));
  py::list out;
  for (const auto& row : values) {
    out.append(entry_type()(row.ns, row.file_id, kind_object(row.kind), row.size, row.flags));
  }
  return out;
}

std::size_t entry_count(const Source& self) {
  auto source = self.get();
  if (const auto* dat = dynamic_cast<const DatDatabase*>(source.get())) return dat->files.size();
  if (const auto* qva = dynamic_cast<const QvaReader*>(source.get())) return qva->header.entry_count;
  return value_or_raise(entries_of(*source)).size();
}

py::bytes get_bytes(const Source& self, std::uint32_t file_id, const std::optional<std::string>& ns) {
  auto source = self.get();
  auto name = self.namespace_for(ns, file_id);
  Result<std::vector<std::uint8_t>> bytes;
  {
    py::gil_scoped_release released;
    bytes = source->get_file_by_key({name, file_id});
  }
  return to_bytes(value_or_raise(std::move(bytes)));
}

py::object decode_id(const Source& self, std::uint32_t file_id, const std::optional<std::string>& ns) {
  auto source = self.get();
  auto name = self.namespace_for(ns, file_id);
  auto kind = kind_of(name, file_id);
  const RecordDecoder* decoder = kind ? decoder_for(*kind, file_id) : nullptr;
  if (!decoder) {
    throw DatErrorRaised{DatError::other(
        kind ? fmt::format("{}:0x{:08X}: no decoder for kind {}", name, file_id, to_string(*kind))
             : fmt::format("{}:0x{:08X}: the id names no known resource kind", name, file_id))};
  }
  Result<std::unique_ptr<const DecodedRecord>> record;
  {
    py::gil_scoped_release released;
    auto bytes = source->get_file_by_key({name, file_id});
    if (bytes) record = decoder->unpack(*bytes);
    else record = std::unexpected(std::move(bytes.error()));
  }
  return record_to_python(value_or_raise(std::move(record)));
}

bool contains(const Source& self, const py::object& key) {
  auto source = self.get();
  if (py::isinstance<py::tuple>(key)) {
    auto [ns, file_id] = key.cast<std::pair<std::string, std::uint32_t>>();
    return source->exists_by_key({ns, file_id});
  }
  auto file_id = key.cast<std::uint32_t>();
  return source->exists_by_key({self.namespace_for(std::nullopt, file_id), file_id});
}

template <class T>
std::shared_ptr<T> wrap(std::shared_ptr<const ResourceSource> source) {
  auto out = std::make_shared<T>();
  out->source = std::move(source);
  return out;
}

std::shared_ptr<DatSource> open_dat(const std::filesystem::path& path, const std::optional<std::string>& ns) {
  auto database = [&] {
    py::gil_scoped_release released;
    auto opened = ns ? DatDatabase::open(path, *ns) : DatDatabase::open(path);
    // A database whose header names neither retail kind serves the portal namespace.
    if (opened && opened->namespace_label().empty()) opened = DatDatabase::open(path, EOR_PORTAL_NAMESPACE);
    return opened;
  }();
  return wrap<DatSource>(std::make_shared<const DatDatabase>(value_or_raise(std::move(database))));
}

template <Result<QvaReader> (*Open)(const std::filesystem::path&)>
std::shared_ptr<QvaSource> open_qva(const std::filesystem::path& path) {
  auto reader = [&] {
    py::gil_scoped_release released;
    return Open(path);
  }();
  return wrap<QvaSource>(std::make_shared<const QvaReader>(value_or_raise(std::move(reader))));
}

}  // namespace

std::shared_ptr<const ResourceSource> Source::get() const {
  if (!source) throw py::value_error("the source is closed");
  return source;
}

std::string Source::namespace_for(const std::optional<std::string>& ns, std::uint32_t file_id) const {
  if (ns) return *ns;
  auto source = get();
  std::vector<std::string> candidates{std::string(EOR_PORTAL_NAMESPACE)};
  for (auto& name : namespaces_of(*source)) {
    if (std::ranges::find(candidates, name) == candidates.end()) candidates.push_back(std::move(name));
  }
  for (const auto& name : candidates) {
    if (source->get_metadata_by_key({name, file_id})) return name;
  }
  // Nothing holds the id: ask the source's own first namespace, so the error names it.
  auto own = namespaces_of(*source);
  return own.empty() ? std::string(EOR_PORTAL_NAMESPACE) : own.front();
}

void register_sources(py::module_& m) {
  m.attr("EOR_PORTAL_NAMESPACE") = std::string(EOR_PORTAL_NAMESPACE);
  m.attr("EOR_CELL_NAMESPACE") = std::string(EOR_CELL_NAMESPACE);
  m.attr("Entry") = entry_type();

  py::class_<Source, std::shared_ptr<Source>>(m, "Source",
                                              "A provider of resources by namespace and 32-bit file id. "
                                              "Reads are safe from several threads at once.")
      .def("entries", &entries_list,
           "Every entry as Entry(namespace, id, kind, size, flags), sorted by namespace and id.")
      .def("get", &get_bytes, py::arg("file_id"), py::arg("ns") = py::none(),
           "The resource's complete (decompressed) bytes. Without `ns`, the first namespace holding the id "
           "(the portal namespace first).")
      .def("decode", &decode_id, py::arg("file_id"), py::arg("ns") = py::none(),
           "The resource decoded into its record, as plain Python values (the form of `qv dump`).")
      .def_property_readonly("namespaces", [](const Source& self) { return namespaces_of(*self.get()); },
                             "The namespaces the source holds.")
      .def("close", &Source::close, "Releases the source; a reader in another thread finishes first.")
      .def("__contains__", &contains, py::arg("key"), "`id in source` or `(namespace, id) in source`.")
      .def("__len__", &entry_count)
      .def("__iter__", [](const Source& self) { return py::iter(entries_list(self)); })
      .def("__enter__", [](const std::shared_ptr<Source>& self) { return self; })
      .def("__exit__", [](Source& self, const py::args&) { self.close(); });

  py::class_<DatSource, Source, std::shared_ptr<DatSource>>(m, "DatDatabase", "The retail DAT database reader.")
      .def_static("open", &open_dat, py::arg("path"), py::arg("namespace") = py::none(),
                  "Opens and indexes the database at `path`. It answers to the namespace its header names "
                  "(the portal namespace when it names none), or to `namespace`.")
      .def_property_readonly("namespace", [](const DatSource& self) {
        return std::string(std::static_pointer_cast<const DatDatabase>(self.get())->namespace_label());
      })
      .def_property_readonly("file_length", [](const DatSource& self) {
        return std::static_pointer_cast<const DatDatabase>(self.get())->file_length();
      });

  py::class_<QvaSource, Source, std::shared_ptr<QvaSource>>(m, "QvaReader", "A validating .qva archive reader.")
      .def_static("open", &open_qva<&QvaReader::open>, py::arg("path"), "Opens an archive file read with pread.")
      .def_static("open_mmap", &open_qva<&QvaReader::open_mmap>, py::arg("path"),
                  "Opens an archive file through a read-only memory map (the fastest lookups).");

  py::class_<ResolverSource, Source, std::shared_ptr<ResolverSource>>(
      m, "LayeredResourceResolver",
      "Searches an ordered stack of sources: the first full (unpruned) copy wins; failing that the earliest "
      "pruned copy; failing that NotFound.")
      .def(py::init([](const std::vector<std::shared_ptr<Source>>& layers) {
             std::vector<std::shared_ptr<const ResourceSource>> sources;
             for (const auto& layer : layers) sources.push_back(layer->get());
             return wrap<ResolverSource>(std::make_shared<const LayeredResourceResolver>(std::move(sources)));
           }),
           py::arg("sources"));
}

}  // namespace quorvane::python
