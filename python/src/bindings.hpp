#pragma once
// Shared pieces of the Python module: the error translation, the JSON <->
// Python conversion, the source wrapper, and one registration function per
// area of the library.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "quorvane/dat/error.hpp"
#include "quorvane/dat/file_type/file_type.hpp"
#include "quorvane/dat/resource.hpp"
#include "quorvane/dat/surface_classify.hpp"
#include "quorvane/export/listing.hpp"
#include "quorvane/export/record_json.hpp"

namespace quorvane::python {

namespace py = pybind11;

/// Carries a DatError out of a binding; translated into the matching
/// quorvane.DatError subclass.
struct DatErrorRaised {
  DatError error;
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
  /// The namespace a request for `file_id` goes to (see Source.get).
  std::string namespace_for(const std::optional<std::string>& ns, std::uint32_t file_id) const;
  void close() { source.reset(); }

  std::shared_ptr<const ResourceSource> source;
  /// The files it reads, as opened (a resolver's: those of its layers).
  std::vector<std::filesystem::path> files;
};

struct DatSource : Source {};
struct QvaSource : Source {};
struct ResolverSource : Source {};

/// A Python source of type T around the library's `source`, reading `files`.
template <class T>
std::shared_ptr<T> wrap(std::shared_ptr<const ResourceSource> source, std::vector<std::filesystem::path> files) {
  auto out = std::make_shared<T>();
  out->source = std::move(source);
  out->files = std::move(files);
  return out;
}

/// Writes files through temporary names beside their destinations, and
/// renames them all into place only once every one is complete; on a
/// failure the temporaries are removed and no destination is touched.
/// `write` fills the temporary file of destinations[index]. A destination
/// that is one of `inputs` (the same file, by any name or link) is refused.
Result<void> replace_files(const std::vector<std::filesystem::path>& destinations,
                           const std::vector<std::filesystem::path>& inputs,
                           const std::function<Result<void>(std::size_t index, const std::filesystem::path& temporary)>& write);
/// Writes `bytes` to a new file at `path`; every write and the close checked.
Result<void> write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

/// The sources stacked in a resolver, searched in order.
std::shared_ptr<ResolverSource> stack_sources(const std::vector<std::shared_ptr<Source>>& layers);

/// A listing row as a quorvane.Entry that remembers `source` (the Python
/// source object), for entry.decode() and entry.export().
py::object entry_object(const EntryInfo& row, const py::handle& source);

/// The namespaces a library source holds, in lookup order.
std::vector<std::string> namespaces_of(const ResourceSource& source);
/// The namespace a request for `file_id` goes to: `ns` when given (an
/// InvalidNamespace error when the source holds none of it), else the first
/// namespace holding the id, the portal namespace first. Needs no GIL.
Result<std::string> resolve_namespace(const ResourceSource& source, const std::optional<std::string>& ns,
                                      std::uint32_t file_id);

/// Fails with DatError::Other naming the kind found and the kind wanted
/// when `found` (the kind of id `file_id`) is not `wanted`.
Result<void> expect_kind(std::uint32_t file_id, std::optional<DatFileType> found, DatFileType wanted);
/// As expect_kind for a portal resource's bytes, which start with its id.
Result<void> expect_bytes_kind(std::span<const std::uint8_t> bytes, DatFileType wanted);

/// The Python member of an enumeration made as a real enum.IntEnum (FileType,
/// SurfaceCategory); a kind without a name comes out as its bare number.
py::object file_type_object(DatFileType kind);
py::object surface_category_object(SurfaceCategory category);

void register_enums(py::module_& m);
void register_errors(py::module_& m);
void register_records(py::module_& m);
void register_sources(py::module_& m);
void register_media(py::module_& m);
void register_derived(py::module_& m);
void register_archives(py::module_& m);
void register_browse(py::module_& m);
void register_export(py::module_& m);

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
