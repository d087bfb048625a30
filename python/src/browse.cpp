// Browsing: quorvane.open (a file by what it is, or a stack of files), the
// Entry of a listing (picklable, and able to decode and export itself),
// indexing a source by id, and reprs that show the files and ids in hex.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <pybind11/eval.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.hpp"

namespace quorvane::python {

namespace {

// An Entry is a named tuple, so it compares, unpacks and pickles as the
// values it lists; the source it came from is kept beside the fields and
// left out of a pickle (an unpickled Entry reads through a source given to
// decode/export).
constexpr const char* ENTRY_CLASS = R"py(
import collections

class Entry(collections.namedtuple("Entry", "namespace id kind size flags stored_size file")):
    """One resource of a source.

    namespace: the namespace label; id: the 32-bit file id; kind: a FileType, the bare number of an
    archive's type code that names no kind, or None when the id matches no kind; size: the resource's
    length in bytes (what get returns); flags: how the file stores it, EntryFlags (LRS or ZSTD when
    compressed, PRUNED for a reduced copy); stored_size: its length as stored; file: the path of the file
    serving it (through a resolver, the layer whose copy it serves).

    An entry listed by a source remembers it: entry.decode() and entry.export(path) read from there.
    """

    def __repr__(self):
        kind = self.kind.name if isinstance(self.kind, FileType) else repr(self.kind)
        flags = "|".join(flag.name for flag in EntryFlags if flag in self.flags) or "0"
        return (f"Entry(namespace={self.namespace!r}, id=0x{self.id:08X}, kind={kind}, size={self.size}, "
                f"flags={flags}, stored_size={self.stored_size}, file={self.file!r})")

    def __reduce__(self):
        return (Entry, tuple(self))

    def _source_or(self, source):
        if source is not None:
            return source
        listed = self.__dict__.get("_listed_by")
        if listed is None:
            raise ValueError("this Entry was not listed by a source (it was unpickled or made by hand): "
                             "give the source, as entry.decode(source=...)")
        return listed

    def decode(self, source=None, *, style="json"):
        """The record, as source.decode(self.id, self.namespace, style=style)."""
        return self._source_or(source).decode(self.id, self.namespace, style=style)

    def export(self, path, source=None):
        """Writes the resource's file, as source.export(self.id, path, self.namespace)."""
        return self._source_or(source).export(self.id, path, self.namespace)

    def export_bytes(self, source=None):
        """The resource's file in memory, as source.export_bytes(self.id, self.namespace)."""
        return self._source_or(source).export_bytes(self.id, self.namespace)
)py";

// Allocated once and never deleted, so no Python object is released by a C++ static destructor
// after the interpreter has shut down.
py::object* entry_class = nullptr;  // made once at import, never destroyed

/// "client_portal.dat": what a repr names a file by.
std::string file_name(const std::filesystem::path& path) { return path.filename().string(); }

/// The files a source reads, as opened; known after it is closed too.
std::vector<std::filesystem::path> files_of(const Source& source) {
  // A resolver reports its flattened layers. Any other source reports the one path it opened. Both
  // are kept outside `source`, so the list survives close().
  if (const auto* resolver = dynamic_cast<const ResolverSource*>(&source)) {
    std::vector<std::filesystem::path> out;
    for (const auto& layer : resolver->stacked) out.emplace_back(layer.path);
    return out;
  }
  return {source.path};
}

// A closed source shows its files only, for example "<DatDatabase client_portal.dat: closed>". A
// resolver shows its files in brackets and its namespaces. Any other source also shows its entry
// count.
std::string describe(const py::handle& self) {
  const auto& source = self.cast<const Source&>();
  std::string type = py::str(self.get_type().attr("__name__"));
  std::vector<std::string> names;
  for (const auto& file : files_of(source)) names.push_back(file_name(file));
  // Closed is tested first, because `source.source` is null from then on and namespaces() could
  // not be called.
  if (!source.source) return fmt::format("<{} {}: closed>", type, fmt::join(names, ", "));
  const auto namespaces = source.source->namespaces();
  // Only non-resolver sources get a count; it comes from the Python `__len__` of `self`.
  if (dynamic_cast<const LayeredResourceResolver*>(source.source.get())) {
    return fmt::format("<{} [{}]: {}>", type, fmt::join(names, ", "), fmt::join(namespaces, ", "));
  }
  return fmt::format("<{} {}: {} entries, {}>", type, fmt::join(names, ", "), py::len(self),
                     fmt::join(namespaces, ", "));
}

// The key is dispatched to the source's Python `get`, so indexing returns exactly what get
// returns.
py::bytes item(const py::object& self, const py::object& key) {
  py::object get = self.attr("get");
  if (py::isinstance<py::tuple>(key)) {
    auto items = py::reinterpret_borrow<py::tuple>(key);
    // A tuple whose first item is a str is read as (namespace, id). An Entry is a named tuple
    // whose first two fields are namespace and id, so it takes this branch too; `size() >= 2` lets
    // its seven fields through.
    if (items.size() >= 2 && py::isinstance<py::str>(items[0])) return get(items[1], items[0]);
  } else if (PyLong_Check(key.ptr())) {
    return get(key);
  }
  // Anything else ends here: a str, a float, or a tuple not led by a str.
  throw py::type_error("a source is indexed by an id, a (namespace, id) pair or an Entry");
}

std::shared_ptr<Source> open_one(const std::filesystem::path& path) {
  auto opened = [&] {
    // The file is opened with the GIL released; its Result is only inspected after the GIL is held
    // again.
    py::gil_scoped_release released;
    return open_file(path);
  }();
  // A failure is prefixed with the path by file_error. It is raised through value_or_raise on a
  // failed Result<void> so it becomes the matching DatError subclass.
  if (!opened) value_or_raise(Result<void>(std::unexpected(file_error(path, std::move(opened.error())))));
  // The opened value holds either a QvaReader or a DatDatabase; anything that is not an archive is
  // wrapped as a DatDatabase.
  if (const auto* archive = std::get_if<std::shared_ptr<const QvaReader>>(&*opened)) {
    return wrap<QvaSource>(*archive, path, "qva");
  }
  return wrap<DatSource>(std::get<std::shared_ptr<const DatDatabase>>(*opened), path, "dat");
}

// A str, or any object with `__fspath__` such as pathlib.Path, counts as one path.
bool is_path(const py::handle& value) { return py::isinstance<py::str>(value) || py::hasattr(value, "__fspath__"); }

std::shared_ptr<Source> open_any(const py::object& paths) {
  if (is_path(paths)) return open_one(paths.cast<std::filesystem::path>());
  // bytes and bytearray are sequences, so they are rejected by name rather than being iterated as
  // a list of ints.
  if (!py::isinstance<py::sequence>(paths) || py::isinstance<py::bytes>(paths) ||
      py::isinstance<py::bytearray>(paths)) {
    throw py::type_error("open takes a path or a list of paths");
  }
  std::vector<std::shared_ptr<Source>> layers;
  // Files are opened in list order, which becomes the resolver's search order. The first failure
  // raises, and the layers opened before it are dropped.
  for (auto path : paths) {
    if (!is_path(path)) throw py::type_error("open takes a path or a list of paths");
    layers.push_back(open_one(path.cast<std::filesystem::path>()));
  }
  // An empty list passes the type checks and the loop, and is only refused here with ValueError.
  if (layers.empty()) throw py::value_error("open needs at least one path");
  return stack_sources(layers);
}

}  // namespace

py::object entry_object(const ListedEntry& row, std::string_view ns, const std::string& file,
                        const py::handle& source) {
  // The EntryFlags class is looked up on the first call only and, like entry_class, never freed.
  static auto* flags = new py::object(py::module_::import("quorvane").attr("EntryFlags"));
  py::object kind = row.kind ? file_type_object(*row.kind) : py::none();
  // The arguments follow the named tuple's fields in order: namespace, id, kind, size, flags,
  // stored_size, file.
  py::object entry = (*entry_class)(ns, row.file_id, std::move(kind), row.size, (*flags)(row.flags.bits),
                                    row.stored_size, file);
  // Set as an instance attribute rather than a tuple field, so it is left out of comparisons and
  // unpacking, and `__reduce__` does not pickle it.
  entry.attr("_listed_by") = source;
  return entry;
}

void register_browse(py::module_& m) {
  // The exec scope supplies FileType and EntryFlags, which the class body uses. `__name__` makes
  // Entry report this module as its `__module__`, which pickling needs to find the class.
  // FileType, EntryFlags and Source must already be registered on `m`.
  py::dict scope;
  scope["__name__"] = m.attr("__name__");
  scope["__builtins__"] = py::module_::import("builtins");
  scope["FileType"] = m.attr("FileType");
  scope["EntryFlags"] = m.attr("EntryFlags");
  py::exec(ENTRY_CLASS, scope);
  entry_class = new py::object(scope["Entry"]);
  m.attr("Entry") = *entry_class;

  // The Source class registered earlier is borrowed so that indexing, repr and `files` can be
  // added to it here.
  auto source = py::reinterpret_borrow<py::class_<Source, std::shared_ptr<Source>>>(m.attr("Source"));
  source.def("__getitem__", &item, py::arg("key"),
             "source[id], source[(namespace, id)] or source[entry]: the resource's bytes, as get.");
  source.def("__repr__", &describe);
  source.def_property_readonly(
      "files", [](const Source& self) { return files_of(self); }, "The files the source reads, as opened.");

  m.def("open", &open_any, py::arg("paths"),
        "Opens a file as `qv` does: a .qva archive (told by its magic or its name) as a QvaReader, anything else "
        "as a DatDatabase. A list of paths opens each and stacks them in a LayeredResourceResolver, searched in "
        "order.");
}

}  // namespace quorvane::python
