// quorvane.DatError and one subclass per kind of the library's error. The
// message is the error's display text; `kind` names the kind, and the
// payload of the kind is given as attributes where it has one.

#include <array>

#include "bindings.hpp"

namespace quorvane::python {

namespace {

constexpr std::array KINDS = {
    DatError::Kind::Io,          DatError::Kind::BinRead,           DatError::Kind::NotFound,
    DatError::Kind::DuplicateId, DatError::Kind::DuplicateNamespacedId, DatError::Kind::InvalidMagic,
    DatError::Kind::UnsupportedVersion, DatError::Kind::InvalidNamespace, DatError::Kind::Corruption,
    DatError::Kind::DecompressionFailed, DatError::Kind::PathError,     DatError::Kind::Other,
};

/// The exception classes, indexed like KINDS; owned by the module.
std::array<PyObject*, KINDS.size()> kind_classes{};
PyObject* base_class = nullptr;

/// "NotFound" -> "NotFoundError"; "PathError" stays.
std::string class_name(DatError::Kind kind) {
  std::string name(to_string(kind));
  if (!name.ends_with("Error")) name += "Error";
  return name;
}

void raise(const DatError& error, const std::string& message) {
  auto index = static_cast<std::size_t>(error.kind());
  py::object cls = py::reinterpret_borrow<py::object>(kind_classes.at(index));
  py::object instance = cls(message.empty() ? error.to_string() : message);
  instance.attr("kind") = std::string(to_string(error.kind()));
  instance.attr("debug") = error.debug_string();
  switch (error.kind()) {
    case DatError::Kind::NotFound:
    case DatError::Kind::DuplicateId:
    case DatError::Kind::DuplicateNamespacedId:
    case DatError::Kind::DecompressionFailed:
      instance.attr("file_id") = error.file_id();
      break;
    case DatError::Kind::BinRead:
      instance.attr("position") = error.bin_read_error().position;
      break;
    case DatError::Kind::PathError:
      instance.attr("path") = error.path().string();
      break;
    default:
      break;
  }
  PyErr_SetObject(cls.ptr(), instance.ptr());
}

}  // namespace

void register_errors(py::module_& m) {
  base_class = PyErr_NewExceptionWithDoc(
      "quorvane.DatError",
      "The library's error. str() is its display text; `kind` names the kind (\"NotFound\"), "
      "`debug` gives the kind with its payload.",
      nullptr, nullptr);
  m.add_object("DatError", py::handle(base_class));
  for (std::size_t i = 0; i < KINDS.size(); ++i) {
    auto name = class_name(KINDS[i]);
    auto qualified = "quorvane." + name;
    auto doc = "DatError of kind " + std::string(to_string(KINDS[i])) + ".";
    kind_classes[i] = PyErr_NewExceptionWithDoc(qualified.c_str(), doc.c_str(), base_class, nullptr);
    m.add_object(name.c_str(), py::handle(kind_classes[i]));
  }
  py::register_exception_translator([](std::exception_ptr raised) {
    try {
      if (raised) std::rethrow_exception(raised);
    } catch (const DatErrorRaised& e) {
      raise(e.error, e.message);
    }
  });
}

}  // namespace quorvane::python
