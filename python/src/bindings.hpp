#pragma once
// Shared pieces of the Python module: the error translation, the JSON <->
// Python conversion, the source wrapper, and one registration function per
// area of the library.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "quorvane/dat/catalogue.hpp"
#include "quorvane/dat/error.hpp"
#include "quorvane/dat/resource.hpp"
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

/// Python bytes holding `data`.
py::bytes to_bytes(std::span<const std::uint8_t> data);

/// A read-only view of any object with the buffer protocol (bytes,
/// bytearray, memoryview, numpy arrays, Image), as bytes.
struct ByteView {
  py::buffer_info info;
  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(info.ptr), static_cast<std::size_t>(info.size * info.itemsize)};
  }
};
ByteView byte_view(const py::buffer& buffer);

/// A decoded record as Python values: dict, list, int, float, str, None
/// (the form of `qv dump`). Needs the GIL; frees the record without it.
py::object record_to_python(std::unique_ptr<const DecodedRecord> record);
/// Python values (dict with str keys, list or tuple, int, float, str, bool,
/// None) as JSON; anything else raises TypeError.
Json python_to_json(const py::handle& value);

/// A source as Python holds it: the library's source until it is closed.
/// DatDatabase, QvaReader and LayeredResourceResolver derive from it.
struct Source {
  virtual ~Source() = default;
  /// The library's source; raises ValueError once closed.
  std::shared_ptr<const ResourceSource> get() const;
  /// The namespace a request for `file_id` goes to (see Source.get).
  std::string namespace_for(const std::optional<std::string>& ns, std::uint32_t file_id) const;
  /// The files this source stacks, as the catalogue lists them: the file it
  /// opened, or a resolver's layers.
  virtual std::vector<Catalogue::Layer> layers() const;
  void close() { source.reset(); }

  std::shared_ptr<const ResourceSource> source;
  std::string path;    ///< the file opened
  std::string format;  ///< "dat" or "qva"
};

void register_errors(py::module_& m);
void register_records(py::module_& m);
void register_sources(py::module_& m);
void register_media(py::module_& m);
void register_derived(py::module_& m);
void register_archives(py::module_& m);
void register_references(py::module_& m);
void register_strip(py::module_& m);
void register_animation(py::module_& m);

/// A quorvane.Array of `values` with `shape`, keeping
/// `owner` alive while Python holds it.
py::object float_array(std::shared_ptr<const void> owner, const std::vector<float>& values,
                       std::vector<py::ssize_t> shape);
void register_world_map(py::module_& m);

}  // namespace quorvane::python
