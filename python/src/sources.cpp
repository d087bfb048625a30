// Sources: DatDatabase, QvaReader and LayeredResourceResolver, with
// listing, fetching and decoding by id.

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.hpp"
#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/open_file.hpp"
#include "quorvane/export/listing.hpp"
#include "quorvane/export/record_json.hpp"

namespace quorvane::python {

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

namespace {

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

/// The kind filter of entries(): a FileType, its number or its name.
std::optional<DatFileType> kind_filter(const py::object& kind) {
  if (kind.is_none()) return std::nullopt;
  if (py::isinstance<py::str>(kind)) {
    auto name = kind.cast<std::string>();
    if (auto named = file_type_from_name(name)) return named;
    throw py::value_error("unknown kind '" + name + "'");
  }
  if (!PyLong_Check(kind.ptr())) throw py::type_error("kind is a FileType, its number or its name");
  return kind.cast<DatFileType>();
}

py::list entries_list(const py::object& self, const py::object& kind, const std::optional<std::string>& ns) {
  auto source = self.cast<const Source&>().get();
  const auto wanted = kind_filter(kind);
  Result<std::vector<EntryInfo>> rows;
  {
    py::gil_scoped_release released;
    rows = entries_of(*source);
    if (rows && (wanted || ns)) {
      std::erase_if(*rows, [&](const EntryInfo& row) { return (wanted && row.kind != wanted) || (ns && row.ns != *ns); });
    }
  }
  auto values = value_or_raise(std::move(rows));
  py::list out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = entry_object(values[i], self);
  return out;
}

std::size_t entry_count(const Source& self) {
  auto source = self.get();
  if (const auto* dat = dynamic_cast<const DatDatabase*>(source.get())) return dat->files.size();
  if (const auto* qva = dynamic_cast<const QvaReader*>(source.get())) return qva->header.entry_count;
  return value_or_raise(entries_of(*source)).size();
}

py::bytes get_bytes(const Source& self, const py::int_& id, const std::optional<std::string>& ns) {
  const auto file_id = file_id_of(id);
  auto source = self.get();
  Result<std::vector<std::uint8_t>> bytes;
  {
    py::gil_scoped_release released;
    auto name = resolve_namespace(*source, ns, file_id);
    bytes = name ? source->get_file_by_key({*name, file_id}) : std::unexpected(std::move(name.error()));
  }
  return to_bytes(value_or_raise(std::move(bytes)));
}

py::object decode_id(const Source& self, const py::int_& id, const std::optional<std::string>& ns,
                     const std::string& style) {
  const auto file_id = file_id_of(id);
  const auto shape = record_style(style);
  auto source = self.get();
  Result<std::unique_ptr<const DecodedRecord>> record;
  {
    py::gil_scoped_release released;
    record = [&]() -> Result<std::unique_ptr<const DecodedRecord>> {
      auto name = resolve_namespace(*source, ns, file_id);
      if (!name) return std::unexpected(std::move(name.error()));
      // Fetched first, so an id the source lacks is NotFound whatever its kind.
      auto bytes = source->get_file_by_key({*name, file_id});
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      auto kind = kind_of(*name, file_id);
      const RecordDecoder* decoder = kind ? decoder_for(*kind, file_id) : nullptr;
      if (!decoder) {
        return std::unexpected(DatError::other(
            kind ? fmt::format("{}:0x{:08X}: no decoder for kind {}", *name, file_id, to_string(*kind))
                 : fmt::format("{}:0x{:08X}: the id names no known resource kind", *name, file_id)));
      }
      return decoder->unpack(*bytes);
    }();
  }
  return record_to_python(value_or_raise(std::move(record)), shape);
}

bool contains(const Source& self, const py::object& key) {
  auto source = self.get();
  std::optional<std::string> ns;
  py::object id = key;
  if (py::isinstance<py::tuple>(key)) {
    // (namespace, id), or an Entry, whose first two fields are those.
    auto items = py::reinterpret_borrow<py::tuple>(key);
    if (items.size() < 2 || !py::isinstance<py::str>(items[0])) {
      throw py::type_error("`in` takes an id, a (namespace, id) pair or an Entry");
    }
    ns = items[0].cast<std::string>();
    id = items[1];
  }
  if (!PyLong_Check(id.ptr())) throw py::type_error("`in` takes an id, a (namespace, id) pair or an Entry");
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(id.ptr(), &overflow);
  if (overflow != 0 || number < 0 || number > 0xFFFFFFFFll) return false;
  const auto file_id = static_cast<std::uint32_t>(number);
  py::gil_scoped_release released;
  if (ns) return source->exists_by_key({*ns, file_id});
  auto name = resolve_namespace(*source, std::nullopt, file_id);
  return name && source->exists_by_key({*name, file_id});
}


std::shared_ptr<DatSource> open_dat(const std::filesystem::path& path, const std::optional<std::string>& ns) {
  auto database = [&]() -> Result<std::shared_ptr<const DatDatabase>> {
    py::gil_scoped_release released;
    // Opened by the rule every front end follows, so a file that is not a
    // database fails with the same text as in qv.
    auto opened = open_resource_file(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (opened->archive) {
      return std::unexpected(DatError::other(fmt::format(
          "{}: a .qva archive, not a DAT database (open it with QvaReader.open or quorvane.open)", path.string())));
    }
    if (!ns) return opened->database;
    auto renamed = DatDatabase::open(path, *ns);
    if (!renamed) return std::unexpected(std::move(renamed.error()));
    return std::make_shared<const DatDatabase>(std::move(*renamed));
  }();
  return wrap<DatSource>(value_or_raise(std::move(database)), {path});
}

template <Result<QvaReader> (*Open)(const std::filesystem::path&)>
std::shared_ptr<QvaSource> open_qva(const std::filesystem::path& path) {
  auto reader = [&] {
    py::gil_scoped_release released;
    return Open(path);
  }();
  return wrap<QvaSource>(std::make_shared<const QvaReader>(value_or_raise(std::move(reader))), {path});
}

}  // namespace

std::shared_ptr<const ResourceSource> Source::get() const {
  if (!source) throw py::value_error("the source is closed");
  return source;
}

Result<std::string> resolve_namespace(const ResourceSource& source, const std::optional<std::string>& ns,
                                      std::uint32_t file_id) {
  auto held = namespaces_of(source);
  if (ns) {
    if (std::ranges::find(held, *ns) != held.end() || source.has_namespace(*ns)) return *ns;
    return std::unexpected(DatError::invalid_namespace(
        fmt::format("the source holds no namespace '{}' (it holds: {})", *ns, fmt::join(held, ", "))));
  }
  std::vector<std::string> candidates{std::string(EOR_PORTAL_NAMESPACE)};
  for (auto& name : held) {
    if (std::ranges::find(candidates, name) == candidates.end()) candidates.push_back(name);
  }
  for (const auto& name : candidates) {
    if (source.get_metadata_by_key({name, file_id})) return name;
  }
  // Nothing holds the id: ask the source's own first namespace, so the error names it.
  return held.empty() ? std::string(EOR_PORTAL_NAMESPACE) : held.front();
}

void register_sources(py::module_& m) {
  m.attr("EOR_PORTAL_NAMESPACE") = std::string(EOR_PORTAL_NAMESPACE);
  m.attr("EOR_CELL_NAMESPACE") = std::string(EOR_CELL_NAMESPACE);

  py::class_<Source, std::shared_ptr<Source>>(m, "Source",
                                              "A provider of resources by namespace and 32-bit file id. "
                                              "Reads are safe from several threads at once.")
      .def("entries", &entries_list, py::kw_only(), py::arg("kind") = py::none(), py::arg("ns") = py::none(),
           "Every entry as an Entry, sorted by namespace and id; only those of `kind` (a FileType, its number or "
           "its name) and of namespace `ns` when given.")
      .def("get", &get_bytes, py::arg("file_id"), py::arg("ns") = py::none(),
           "The resource's complete (decompressed) bytes. Without `ns`, the first namespace holding the id "
           "(the portal namespace first).")
      .def("decode", &decode_id, py::arg("file_id"), py::arg("ns") = py::none(), py::kw_only(),
           py::arg("style") = "json",
           "The resource decoded into its record as plain Python values. style=\"json\": the form of `qv dump`; "
           "style=\"python\": maps keyed by int, byte payloads as bytes.")
      .def_property_readonly("namespaces", [](const Source& self) { return namespaces_of(*self.get()); },
                             "The namespaces the source holds.")
      .def("close", &Source::close, "Releases the source; a reader in another thread finishes first.")
      .def("__contains__", &contains, py::arg("key"), "`id in source`, `(namespace, id) in source` or `entry in source`.")
      .def("__len__", &entry_count, "The number of entries.")
      .def("__iter__", [](const py::object& self) { return py::iter(entries_list(self, py::none(), std::nullopt)); },
           "Iterates over entries().")
      .def("__enter__", [](const std::shared_ptr<Source>& self) { return self; })
      .def("__exit__", [](Source& self, const py::args&) { self.close(); });

  py::class_<DatSource, Source, std::shared_ptr<DatSource>>(m, "DatDatabase", "The retail DAT database reader.")
      .def_static("open", &open_dat, py::arg("path"), py::arg("namespace") = py::none(),
                  "Opens and indexes the database at `path`. It answers to the namespace its header names "
                  "(the portal namespace when it names none), or to `namespace`.")
      .def_property_readonly(
          "namespace",
          [](const DatSource& self) {
            return std::string(std::static_pointer_cast<const DatDatabase>(self.get())->namespace_label());
          },
          "The namespace the database answers to.")
      .def_property_readonly(
          "file_length",
          [](const DatSource& self) { return std::static_pointer_cast<const DatDatabase>(self.get())->file_length(); },
          "The file's length in bytes, as its header gives it.");

  py::class_<QvaSource, Source, std::shared_ptr<QvaSource>>(m, "QvaReader", "A validating .qva archive reader.")
      .def_static("open", &open_qva<&QvaReader::open>, py::arg("path"), "Opens an archive file read with pread.")
      .def_static("open_mmap", &open_qva<&QvaReader::open_mmap>, py::arg("path"),
                  "Opens an archive file through a read-only memory map (the fastest lookups).");

  py::class_<ResolverSource, Source, std::shared_ptr<ResolverSource>>(
      m, "LayeredResourceResolver",
      "Searches an ordered stack of sources: the first full (unpruned) copy wins; failing that the earliest "
      "pruned copy; failing that NotFound.")
      .def(py::init(&stack_sources), py::arg("sources"));
}

}  // namespace quorvane::python
