// Sources: DatDatabase, QvaReader and LayeredResourceResolver, with
// listing, fetching and decoding by id.

#include <fmt/format.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.hpp"
#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/export/record_by_id.hpp"
#include "quorvane/workspace/workspace.hpp"

namespace quorvane::python {

namespace {

// Binds Source as the Python base class, with DatDatabase, QvaReader and LayeredResourceResolver
// as subclasses that each wrap a library reader. Each operation first takes the library source
// through Source::get, which raises once the source is closed. It then does its lookups and reads
// with the GIL released and raises any library error after the GIL is back. read_error rewords a
// failed read of an entry the source holds so that it names the serving file, while not-found and
// bad-namespace errors pass through unchanged. A resolver keeps the combined layers of the sources
// it stacks, so listing and counting see every file.
py::object& flags_type() {
  // Created once at import; never destroyed, so no Python call runs at exit.
  static auto* type = new py::object(py::module_::import("enum").attr("IntFlag")(
      "EntryFlags",
      py::make_tuple(py::make_tuple("LRS", EntryFlags::LRS), py::make_tuple("ZSTD", EntryFlags::ZSTD),
                     py::make_tuple("PRUNED", EntryFlags::PRUNED)),
      py::arg("module") = "quorvane"));
  // This line runs on every call, not only the first, and sets the same text each time.
  type->attr("__doc__") = "How a file stores an entry: LRS or ZSTD when compressed, PRUNED for a reduced copy.";
  return *type;
}

/// The kind filter of entries(): a FileType, its number or its name.
std::optional<DatFileType> kind_filter(const py::object& kind) {
  // None means no kind filter.
  if (kind.is_none()) return std::nullopt;
  if (py::isinstance<py::str>(kind)) {
    auto name = kind.cast<std::string>();
    // An unknown name raises ValueError instead of quietly yielding an empty list.
    if (auto named = file_type_from_name(name)) return named;
    throw py::value_error("unknown kind '" + name + "'");
  }
  // Any other value must be an int, which pybind11 then casts to a DatFileType.
  if (!PyLong_Check(kind.ptr())) throw py::type_error("kind is a FileType, its number or its name");
  return kind.cast<DatFileType>();
}

py::list entries_list(const py::object& self, const py::object& kind, const std::optional<std::string>& ns) {
  // self is taken as a py::object so that each Entry can hold its Python source. The workspace is
  // built over the source's layers, so a resolver lists through every stacked file.
  const auto ws = value_or_raise(Workspace::over(self.cast<const Source&>().layers()));
  // kinds starts empty and no limit is set, so only ns narrows the walk unless a kind is given
  // below.
  EntryFilter filter{.ns = ns, .kinds = {}, .limit = {}};
  if (const auto wanted = kind_filter(kind)) filter.kinds.push_back(*wanted);
  // A listed entry views labels that live only during the walk: each row keeps its own.
  std::vector<std::pair<std::string, ListedEntry>> rows;
  Result<void> listed;
  {
    py::gil_scoped_release released;
    // The callback runs without the GIL, so it only copies each row into C++ storage; the Python
    // objects are made after the walk.
    listed = ws.for_each_entry(filter, [&](const ListedEntry& row) { rows.emplace_back(row.ns, row); });
  }
  value_or_raise(std::move(listed));
  py::list out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // row.layer indexes the catalogue's layers, which gives the path of the file serving the
    // entry.
    const auto& [name, row] = rows[i];
    out[i] = entry_object(row, name, ws.catalogue().layers()[row.layer].path, self);
  }
  return out;
}

std::size_t entry_count(const Source& self) {
  // The count runs over a catalogue of the source's layers, so through a resolver it covers every
  // stacked file.
  const Catalogue catalogue(self.layers());
  Result<std::uint64_t> count;
  {
    py::gil_scoped_release released;
    // The library counts in 64 bits; the result is narrowed to size_t for __len__.
    count = catalogue.entry_count();
  }
  return value_or_raise(std::move(count));
}

/// Where a requested id is served and how long its bytes are.
struct Located {
  std::string ns;
  std::uint32_t file_id = 0;
  std::uint64_t size = 0;
  // The key a source reads by: the namespace that resolved, and the id.
  ResourceKey key() const { return {ns, file_id}; }
};

/// The namespace serving `file_id` (resolve_namespace) and the resource's
/// size; not found when the source lacks it. Needs no GIL.
Result<Located> locate(const ResourceSource& source, const std::optional<std::string>& ns, std::uint32_t file_id) {
  // QV_TRY returns early with resolve_namespace's error when no namespace can be settled.
  QV_TRY(auto name, resolve_namespace(source, ns, file_id));
  const auto metadata = source.get_metadata_by_key({name, file_id});
  // No metadata means the resolved namespace lacks the id, so the result is NotFound for that id.
  if (!metadata) return std::unexpected(DatError::not_found(file_id));
  return Located{std::move(name), file_id, metadata->size};
}

/// A byte string of `size` bytes for a source to fill, and the room it gives.
std::pair<py::bytes, std::span<std::uint8_t>> unfilled_bytes(std::uint64_t size) {
  // With a null data pointer, Python allocates a bytes object of that size whose contents are not
  // set. It has to be filled completely before Python code sees it.
  auto bytes = py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
  // A null result means Python has already set an exception, for example MemoryError;
  // error_already_set carries it.
  if (!bytes) throw py::error_already_set();
  // The span points into the bytes object's own storage, so it stays valid only while that object
  // is alive.
  const std::span room(reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(bytes.ptr())), size);
  return {std::move(bytes), room};
}

/// A read error of an entry the source holds, naming the file serving it
/// and the entry, as qv cat does; an id it lacks is only not found.
DatError read_error(const Source& self, DatError error, std::string_view ns, std::uint32_t file_id) {
  // These errors concern the id, not a file, so they are returned unchanged.
  if (error.error_kind() == ErrorKind::NotFound || error.error_kind() == ErrorKind::InvalidNamespace) return error;
  // Other errors are wrapped by a catalogue of the source's layers with the entry's namespace and
  // id and the file holding it.
  return Catalogue(self.layers()).in_entry(std::move(error), ns, file_id);
}

/// The value of `result`, or its read error raised (read_error).
template <class T>
T value_or_raise_read(const Source& self, Result<T>&& result, std::string_view ns, std::uint32_t file_id) {
  if (!result) throw DatErrorRaised{read_error(self, std::move(result.error()), ns, file_id)};
  // For a void T nothing is returned; the call only raises.
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

py::bytes get_bytes(const Source& self, const py::int_& id, const std::optional<std::string>& ns) {
  const auto file_id = file_id_of(id);
  // Holding this shared_ptr keeps the library source alive through the read, even if the Python
  // object is closed meanwhile.
  auto source = self.get();
  // The byte string is made at the resource's size, and the source fills
  // it while other threads run: one hand-over of the GIL, no copy.
  const auto located = value_or_raise(locate(*source, ns, file_id));
  auto [out, room] = unfilled_bytes(located.size);
  Result<void> read;
  {
    py::gil_scoped_release released;
    // room is exactly located.size bytes long, the size the metadata gave.
    read = source->read_file_into(located.key(), room);
  }
  value_or_raise_read(self, std::move(read), located.ns, file_id);
  return out;
}

py::list get_many(const Source& self, const py::iterable& ids, const std::optional<std::string>& ns) {
  std::vector<std::uint32_t> file_ids;
  for (const auto& id : ids) {
    if (!PyLong_Check(id.ptr())) throw py::type_error("get_many takes an iterable of int file ids");
    // Every id is converted before the GIL is released, so a non-int or out-of-range id raises
    // before any lookup.
    file_ids.push_back(file_id_of(py::reinterpret_borrow<py::int_>(id)));
  }
  auto source = self.get();
  // The GIL is handed over twice for the whole batch, not once per id:
  // the ids are located without it, the byte strings are made with it,
  // and the source fills them all without it.
  std::vector<Located> located;
  located.reserve(file_ids.size());
  Result<void> found;
  {
    py::gil_scoped_release released;
    // Lookups stop at the first id that cannot be located, and that error is raised; no bytes
    // object has been made yet.
    found = [&]() -> Result<void> {
      for (const auto file_id : file_ids) {
        QV_TRY(auto one, locate(*source, ns, file_id));
        located.push_back(std::move(one));
      }
      return {};
    }();
  }
  value_or_raise(std::move(found));
  py::list out(located.size());
  std::vector<std::span<std::uint8_t>> rooms;
  rooms.reserve(located.size());
  // The bytes objects need the GIL. Each one goes into the list at once, so the list owns it and
  // its span stays valid during the reads.
  for (std::size_t i = 0; i < located.size(); ++i) {
    auto [bytes, room] = unfilled_bytes(located[i].size);
    out[i] = std::move(bytes);
    rooms.push_back(room);
  }
  Result<void> read;
  std::size_t failed = 0;
  {
    py::gil_scoped_release released;
    read = [&]() -> Result<void> {
      // failed is both the loop counter and the record of how far the reads got. When QV_CHECK
      // returns an error, failed still indexes the entry whose read failed, and the raised error
      // names that entry's namespace and id.
      for (failed = 0; failed < located.size(); ++failed) {
        QV_CHECK(source->read_file_into(located[failed].key(), rooms[failed]));
      }
      return {};
    }();
  }
  if (!read) value_or_raise_read(self, std::move(read), located[failed].ns, located[failed].file_id);
  return out;
}

py::object decode_id(const Source& self, const py::int_& id, const std::optional<std::string>& ns,
                     const std::string& style) {
  const auto file_id = file_id_of(id);
  const auto shape = record_style(style);
  auto source = self.get();
  Result<std::unique_ptr<const DecodedRecord>> record;
  std::string name;
  {
    py::gil_scoped_release released;
    record = [&]() -> Result<std::unique_ptr<const DecodedRecord>> {
      // The library's rule, as qv dump and the explorer: the kind is checked
      // before anything is read.
      QV_TRY(name, resolve_namespace(*source, ns, file_id));
      // With a namespace settled, decode_by_id reads and decodes the entry.
      return decode_by_id(*source, name, file_id);
    }();
  }
  // On success value_or_raise only unwraps the record. A NoDecoder error is raised as it stands,
  // without naming the serving file.
  if (record || record.error().error_kind() == ErrorKind::NoDecoder) {
    return record_to_python(value_or_raise(std::move(record)), shape);
  }
  // Every other failure goes through read_error, which names the file serving the entry unless the
  // error is NotFound or InvalidNamespace.
  return record_to_python(value_or_raise_read(self, std::move(record), name, file_id), shape);
}

bool contains(const Source& self, const py::object& key) {
  auto source = self.get();
  std::optional<std::string> ns;
  py::object id = key;
  if (py::isinstance<py::tuple>(key)) {
    // (namespace, id), or an Entry, whose first two fields are those.
    auto items = py::reinterpret_borrow<py::tuple>(key);
    // A tuple needs at least two items with a str first. An Entry passes because its first two
    // fields are the namespace and the id.
    if (items.size() < 2 || !py::isinstance<py::str>(items[0])) {
      throw py::type_error("`in` takes an id, a (namespace, id) pair or an Entry");
    }
    ns = items[0].cast<std::string>();
    id = items[1];
  }
  if (!PyLong_Check(id.ptr())) throw py::type_error("`in` takes an id, a (namespace, id) pair or an Entry");
  int overflow = 0;
  // Overflow is reported through the flag rather than as an exception.
  const long long number = PyLong_AsLongLongAndOverflow(id.ptr(), &overflow);
  // A value outside 0 to 0xFFFFFFFF cannot be a file id, so `in` answers False instead of raising;
  // -1 and 2**32 both give False.
  if (overflow != 0 || number < 0 || number > 0xFFFFFFFFll) return false;
  const auto file_id = static_cast<std::uint32_t>(number);
  py::gil_scoped_release released;
  // Without a namespace, default_namespace chooses the one for the id.
  return source->exists_by_key({ns ? *ns : default_namespace(*source, file_id), file_id});
}

std::shared_ptr<DatSource> open_dat(const std::filesystem::path& path, const std::optional<std::string>& ns) {
  auto database = [&]() -> Result<std::shared_ptr<const DatDatabase>> {
    py::gil_scoped_release released;
    // With a namespace given, the file is opened straight as a DAT database answering to that
    // name, and the file-kind detection is skipped.
    if (ns) {
      auto renamed = DatDatabase::open(path, *ns);
      if (!renamed) return std::unexpected(std::move(renamed.error()));
      return std::make_shared<const DatDatabase>(std::move(*renamed));
    }
    // Opened by the rule every front end follows, so a file that is not a
    // database fails with the same text as in qv.
    auto opened = open_file(path);
    if (!opened) return std::unexpected(file_error(path, std::move(opened.error())));
    // open_file can also yield other readers; anything that is not a DAT database falls through to
    // the usage error.
    if (const auto* database = std::get_if<std::shared_ptr<const DatDatabase>>(&*opened)) return *database;
    return std::unexpected(DatError::usage(fmt::format(
        "{}: a .qva archive, not a DAT database (open it with QvaReader.open or quorvane.open)", path.string())));
  }();
  // wrap pairs the reader with the path and the "dat" format that layers() reports.
  return wrap<DatSource>(value_or_raise(std::move(database)), path, "dat");
}

// The open function is a template parameter, so one wrapper serves both open and open_mmap.
template <Result<QvaReader> (*Open)(const std::filesystem::path&)>
std::shared_ptr<QvaSource> open_qva(const std::filesystem::path& path) {
  auto reader = [&] {
    py::gil_scoped_release released;
    return Open(path);
  }();
  // A failed open raises before the reader is moved into shared ownership.
  return wrap<QvaSource>(std::make_shared<const QvaReader>(value_or_raise(std::move(reader))), path, "qva");
}

}  // namespace

std::shared_ptr<const ResourceSource> Source::get() const {
  // A null pointer marks a closed source; every user of get() therefore raises ValueError after
  // close.
  if (!source) throw py::value_error("the source is closed");
  return source;
}

// A single-file source is one layer: its path, its format and its reader. get() raises if the
// source is closed.
std::vector<Catalogue::Layer> Source::layers() const { return {Catalogue::Layer{path, format, get()}}; }

std::vector<Catalogue::Layer> ResolverSource::layers() const {
  get();  // a closed resolver lists nothing
  // stacked is the combined layer list that stack_sources stores.
  return stacked;
}

std::shared_ptr<ResolverSource> stack_sources(const std::vector<std::shared_ptr<Source>>& layers) {
  std::vector<std::shared_ptr<const ResourceSource>> sources;
  std::vector<Catalogue::Layer> stacked;
  for (const auto& layer : layers) {
    // A None in the list arrives as an empty shared_ptr and is refused with a TypeError.
    if (!layer) throw py::type_error("a resolver stacks sources, not None");
    // get() raises if any layer is already closed, so no resolver is built over a closed source.
    sources.push_back(layer->get());
    // A resolver given as a layer contributes all of its own layers, so nested resolvers flatten
    // into one file list.
    for (auto& file : layer->layers()) stacked.push_back(std::move(file));
  }
  auto resolver = wrap<ResolverSource>(std::make_shared<const LayeredResourceResolver>(std::move(sources)));
  resolver->stacked = std::move(stacked);
  return resolver;
}

DatError file_error(const std::filesystem::path& path, DatError error) {
  // Only an Other error whose text lacks the path gets a "path: " prefix: "bad header" becomes
  // "/x/portal.dat: bad header", while a text that already contains the path is left as it is.
  if (error.kind() != DatError::Kind::Other || error.text().find(path.string()) != std::string::npos) return error;
  return error.with_text(fmt::format("{}: {}", path.string(), error.text()));
}

void register_sources(py::module_& m) {
  m.attr("EOR_PORTAL_NAMESPACE") = std::string(EOR_PORTAL_NAMESPACE);
  m.attr("EOR_CELL_NAMESPACE") = std::string(EOR_CELL_NAMESPACE);
  // The EntryFlags type is created here, at import, and reused by later calls.
  m.attr("EntryFlags") = flags_type();

  py::class_<Source, std::shared_ptr<Source>>(m, "Source",
                                              "A provider of resources by namespace and 32-bit file id. "
                                              "Reads are safe from several threads at once.")
      .def("entries", &entries_list, py::kw_only(), py::arg("kind") = py::none(), py::arg("ns") = py::none(),
           "Every entry as an Entry, sorted by namespace and id: through a resolver, the copy it serves. Only "
           "those of `kind` (a FileType, its number or its name) and of namespace `ns` when given.")
      .def("get", &get_bytes, py::arg("file_id"), py::arg("ns") = py::none(),
           "The resource's complete (decompressed) bytes. Without `ns`, the first namespace holding the id "
           "(the portal namespace first).")
      .def("get_many", &get_many, py::arg("file_ids"), py::arg("ns") = py::none(),
           "get() of every id of `file_ids`, in order, as a list. The GIL is released once for the whole "
           "batch rather than once per id, so threads reading small resources in batches run side by side. "
           "The first id that fails raises its error and no list is returned.")
      .def("decode", &decode_id, py::arg("file_id"), py::arg("ns") = py::none(), py::kw_only(),
           py::arg("style") = "json",
           "The resource decoded into its record as plain Python values. style=\"json\": the form of `qv dump`; "
           "style=\"python\": maps keyed by int, byte payloads as bytes.")
      .def_property_readonly("namespaces", [](const Source& self) { return self.get()->namespaces(); },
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
            // The static_pointer_cast is made without a check; it relies on the source being a
            // DatDatabase, which is what open_dat wraps.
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
