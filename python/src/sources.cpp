// Sources: DatDatabase, QvaReader and LayeredResourceResolver, with
// listing, fetching and decoding by id.

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.hpp"
#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/export/record_by_id.hpp"

namespace quorvane::python {

namespace {

struct DatSource : Source {};
struct QvaSource : Source {};
struct ResolverSource : Source {
  /// Its layers' files, nested resolvers flattened: the resolver's rule
  /// chooses the same copy from the flat stack as through the nesting.
  std::vector<Catalogue::Layer> stacked;
  std::vector<Catalogue::Layer> layers() const override {
    get();  // a closed resolver lists nothing
    return stacked;
  }
};

py::object& entry_type() {
  // Created once at import; never destroyed, so no Python call runs at exit.
  static auto* type = new py::object(py::module_::import("collections")
                                         .attr("namedtuple")("Entry", "namespace id kind size flags stored_size file"));
  return *type;
}

py::object& flags_type() {
  // Created once at import, like Entry.
  static auto* type = new py::object(py::module_::import("enum").attr("IntFlag")(
      "EntryFlags", py::make_tuple(py::make_tuple("LRS", EntryFlags::LRS), py::make_tuple("ZSTD", EntryFlags::ZSTD),
                                   py::make_tuple("PRUNED", EntryFlags::PRUNED))));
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
  const Catalogue catalogue(self.layers());
  // A listed entry views labels that live only during the walk: each row keeps its own.
  std::vector<std::pair<std::string, ListedEntry>> rows;
  Result<void> listed;
  {
    py::gil_scoped_release released;
    listed = catalogue.for_each_entry([&](const ListedEntry& row) { rows.emplace_back(row.ns, row); });
  }
  value_or_raise(std::move(listed));
  py::list out;
  for (const auto& [ns, row] : rows) {
    out.append(entry_type()(ns, row.file_id, kind_object(row.kind), row.size, flags_type()(row.flags.bits),
                            row.stored_size, catalogue.layers()[row.layer].path));
  }
  return out;
}

std::size_t entry_count(const Source& self) {
  const Catalogue catalogue(self.layers());
  Result<std::uint64_t> count;
  {
    py::gil_scoped_release released;
    count = catalogue.entry_count();
  }
  return value_or_raise(std::move(count));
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
  Result<std::unique_ptr<const DecodedRecord>> record;
  {
    py::gil_scoped_release released;
    record = decode_by_id(*source, name, file_id);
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
std::shared_ptr<T> wrap(std::shared_ptr<const ResourceSource> source, const std::filesystem::path& path = {},
                        std::string_view format = {}) {
  auto out = std::make_shared<T>();
  out->source = std::move(source);
  out->path = path.string();
  out->format = format;
  return out;
}

std::shared_ptr<DatSource> open_dat(const std::filesystem::path& path, const std::optional<std::string>& ns) {
  auto database = [&] {
    py::gil_scoped_release released;
    return ns ? DatDatabase::open(path, *ns) : open_database(path);
  }();
  return wrap<DatSource>(std::make_shared<const DatDatabase>(value_or_raise(std::move(database))), path, "dat");
}

template <Result<QvaReader> (*Open)(const std::filesystem::path&)>
std::shared_ptr<QvaSource> open_qva(const std::filesystem::path& path) {
  auto reader = [&] {
    py::gil_scoped_release released;
    return Open(path);
  }();
  return wrap<QvaSource>(std::make_shared<const QvaReader>(value_or_raise(std::move(reader))), path, "qva");
}

}  // namespace

std::shared_ptr<const ResourceSource> Source::get() const {
  if (!source) throw py::value_error("the source is closed");
  return source;
}

std::string Source::namespace_for(const std::optional<std::string>& ns, std::uint32_t file_id) const {
  if (ns) return *ns;
  return default_namespace(*get(), file_id);
}

std::vector<Catalogue::Layer> Source::layers() const {
  return {Catalogue::Layer{path, format, get()}};
}

void register_sources(py::module_& m) {
  m.attr("EOR_PORTAL_NAMESPACE") = std::string(EOR_PORTAL_NAMESPACE);
  m.attr("EOR_CELL_NAMESPACE") = std::string(EOR_CELL_NAMESPACE);
  m.attr("Entry") = entry_type();
  m.attr("EntryFlags") = flags_type();

  py::class_<Source, std::shared_ptr<Source>>(m, "Source",
                                              "A provider of resources by namespace and 32-bit file id. "
                                              "Reads are safe from several threads at once.")
      .def("entries", &entries_list,
           "Every entry as Entry(namespace, id, kind, size, flags, stored_size, file), sorted by namespace and "
           "id: through a resolver, the copy it serves (flags: EntryFlags; file: the path of the file serving it).")
      .def("get", &get_bytes, py::arg("file_id"), py::arg("ns") = py::none(),
           "The resource's complete (decompressed) bytes. Without `ns`, the first namespace holding the id "
           "(the portal namespace first).")
      .def("decode", &decode_id, py::arg("file_id"), py::arg("ns") = py::none(),
           "The resource decoded into its record, as plain Python values (the form of `qv dump`).")
      .def_property_readonly("namespaces", [](const Source& self) { return self.get()->namespaces(); },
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
             std::vector<Catalogue::Layer> stacked;
             for (const auto& layer : layers) {
               sources.push_back(layer->get());
               for (auto& file : layer->layers()) stacked.push_back(std::move(file));
             }
             auto resolver = wrap<ResolverSource>(std::make_shared<const LayeredResourceResolver>(std::move(sources)));
             resolver->stacked = std::move(stacked);
             return resolver;
           }),
           py::arg("sources"));
}

}  // namespace quorvane::python
