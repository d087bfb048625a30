#pragma once
// Shared pieces of the Python module: the error translation, the JSON <->
// Python conversion, the source wrapper, and one registration function per
// area of the library.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "quorvane/dat/catalogue.hpp"
#include "quorvane/dat/error.hpp"
#include "quorvane/dat/file_type/file_type.hpp"
#include "quorvane/dat/resource.hpp"
#include "quorvane/dat/surface_classify.hpp"
#include "quorvane/export/damage.hpp"
#include "quorvane/export/record_json.hpp"

namespace quorvane::python {

namespace py = pybind11;

/// Carries a DatError out of a binding; translated into the matching
/// quorvane.DatError subclass.
struct DatErrorRaised {
  DatError error;
  /// The exception's text when it is not the error's display text.
  std::string message = {};
};

/// The value of a Result, or a raised quorvane.DatError.
template <class T>
T value_or_raise(Result<T>&& result) {
  if (!result) throw DatErrorRaised{std::move(result.error())};
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

/// Python bytes holding `data`. Needs the GIL; a large copy is made
/// without it.
py::bytes to_bytes(std::span<const std::uint8_t> data);

/// A file id given from Python: an int from 0 to 0xFFFFFFFF, else
/// ValueError naming the range (TypeError for a value that is not an int).
std::uint32_t file_id_of(const py::handle& value);

/// "0x06000001", the form ids are shown in.
std::string hex_id(std::uint32_t file_id);

/// The shape a decoded record takes in Python.
enum class RecordStyle {
  Json,    ///< the form of `qv dump`: maps keyed by decimal str, byte payloads as hex str
  Python,  ///< maps keyed by int, byte payloads as bytes
};
/// "json" or "python"; anything else is ValueError.
RecordStyle record_style(const std::string& name);

/// A read-only view of any object with the buffer protocol (bytes,
/// bytearray, memoryview, numpy arrays, Image), as bytes.
struct ByteView {
  py::buffer_info info;
  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(info.ptr), static_cast<std::size_t>(info.size * info.itemsize)};
  }
};
ByteView byte_view(const py::buffer& buffer);

/// A decoded record as Python values: dict, list, int, float, str, None,
/// and bytes in the Python style. Needs the GIL; frees the record without it.
py::object record_to_python(std::unique_ptr<const DecodedRecord> record, RecordStyle style = RecordStyle::Json);
/// Python values of either style (dict with str or int keys, list or tuple,
/// int, float, str, bytes, bool, None) as JSON; anything else raises TypeError.
Json python_to_json(const py::handle& value);

/// A source as Python holds it: the library's source until it is closed.
/// DatDatabase, QvaReader and LayeredResourceResolver derive from it.
struct Source {
  virtual ~Source() = default;
  /// The library's source; raises ValueError once closed.
  std::shared_ptr<const ResourceSource> get() const;
  /// The files this source stacks, as the catalogue lists them: the file it
  /// opened, or a resolver's layers.
  virtual std::vector<Catalogue::Layer> layers() const;
  void close() { source.reset(); }

  std::shared_ptr<const ResourceSource> source;
  std::string path;    ///< the file opened
  std::string format;  ///< "dat" or "qva"
};

struct DatSource : Source {};
struct QvaSource : Source {};
struct ResolverSource : Source {
  /// Its layers' files, nested resolvers flattened: the resolver's rule
  /// chooses the same copy from the flat stack as through the nesting.
  std::vector<Catalogue::Layer> stacked;
  std::vector<Catalogue::Layer> layers() const override;
};

/// A Python source of type T around the library's `source`, opened from `path`.
template <class T>
std::shared_ptr<T> wrap(std::shared_ptr<const ResourceSource> source, const std::filesystem::path& path = {},
                        std::string_view format = {}) {
  auto out = std::make_shared<T>();
  out->source = std::move(source);
  out->path = path.string();
  out->format = format;
  return out;
}

/// An error of opening `path` that names it: an Other text without the
/// path gets it in front ("PATH: neither a DAT database ..."), as qv shows it.
DatError file_error(const std::filesystem::path& path, DatError error);

/// The sources stacked in a resolver, searched in order.
std::shared_ptr<ResolverSource> stack_sources(const std::vector<std::shared_ptr<Source>>& layers);

/// A listing row as a quorvane.Entry that remembers `source` (the Python
/// source object), for entry.decode() and entry.export(). `ns` and `file`
/// name the row's namespace and the path of the file serving it.
py::object entry_object(const ListedEntry& row, std::string_view ns, const std::string& file,
                        const py::handle& source);

/// The Python member of an enumeration made as a real enum.IntEnum (FileType,
/// SurfaceCategory); a kind without a name comes out as its bare number.
py::object file_type_object(DatFileType kind);
py::object surface_category_object(SurfaceCategory category);

void register_enums(py::module_& m);
void register_errors(py::module_& m);
void register_records(py::module_& m);
void register_sources(py::module_& m);
void register_media(py::module_& m);
/// After register_media: adds to its Texture and Wave.
void register_editing(py::module_& m);
void register_derived(py::module_& m);
void register_archives(py::module_& m);
void register_browse(py::module_& m);
void register_export(py::module_& m);
void register_references(py::module_& m);
void register_strip(py::module_& m);
void register_animation(py::module_& m);

/// A quorvane.Array of `values` with `shape`, keeping
/// `owner` alive while Python holds it.
py::object float_array(std::shared_ptr<const void> owner, const std::vector<float>& values,
                       std::vector<py::ssize_t> shape);
void register_world_map(py::module_& m);
void register_world(py::module_& m);
void register_workspace(py::module_& m);
/// A pass's damage as quorvane.Damage(count, first); register_workspace first.
py::object damage_object(const quorvane::Damage& damage);

}  // namespace quorvane::python

namespace pybind11::detail {

/// FileType and SurfaceCategory cross as members of their enum.IntEnum
/// classes, and are taken from any int in range (members included).
template <class Enum, quorvane::python::py::object (*ToPython)(Enum)>
struct int_enum_caster {
  bool load(handle src, bool) {
    if (!PyLong_Check(src.ptr()) || PyBool_Check(src.ptr())) return false;
    const unsigned long long number = PyLong_AsUnsignedLongLong(src.ptr());
    if (PyErr_Occurred() || number > std::numeric_limits<std::underlying_type_t<Enum>>::max()) {
      PyErr_Clear();
      return false;
    }
    value = static_cast<Enum>(number);
    return true;
  }
  static handle cast(Enum kind, return_value_policy, handle) { return ToPython(kind).release(); }
  Enum value{};
  operator Enum&() { return value; }
  template <class T>
  using cast_op_type = Enum&;
};

template <>
struct type_caster<quorvane::DatFileType>
    : int_enum_caster<quorvane::DatFileType, &quorvane::python::file_type_object> {
  static constexpr auto name = const_name("FileType");
};
template <>
struct type_caster<quorvane::SurfaceCategory>
    : int_enum_caster<quorvane::SurfaceCategory, &quorvane::python::surface_category_object> {
  static constexpr auto name = const_name("SurfaceCategory");
};

}  // namespace pybind11::detail
