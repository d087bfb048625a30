// quorvane.DatError and its subclasses. The message is the error's display
// text; `kind` names the variant and `error_kind` what went wrong, and the
// payload is given as attributes where there is one.
//
// Each variant has a class (NotFoundError, OtherError, ...). The kinds that
// refine Other have classes under OtherError (WrongKindError, UsageError,
// ...). Where Python has a built-in for the same failure, the class is also
// that built-in, so code written against the built-ins catches it:
//   KeyError           NotFoundError (an id no source holds)
//   ValueError         InvalidNamespaceError, WrongKindError, NoDecoderError, UsageError
//   OSError            IoError, PathError, OutputError
//   FileNotFoundError  MissingFileError (a file to open that does not exist),
//                      MissingOutputError (an output whose folder does not exist)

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

/// The built-in each variant's class also is, if any.
PyObject* builtin_of(DatError::Kind kind) {
  switch (kind) {
    case DatError::Kind::Io:
    case DatError::Kind::PathError: return PyExc_OSError;
    case DatError::Kind::NotFound: return PyExc_KeyError;
    case DatError::Kind::InvalidNamespace: return PyExc_ValueError;
    default: return nullptr;
  }
}

/// The classes of the kinds that refine Other, under OtherError.
struct Refined {
  ErrorKind kind;
  const char* name;
  PyObject* builtin;
  const char* doc;
};
const std::array REFINED = {
    Refined{ErrorKind::WrongKind, "WrongKindError", PyExc_ValueError,
            "A resource or bytes of another kind than the one wanted; `found_kind` and `wanted_kind` name both."},
    Refined{ErrorKind::NoDecoder, "NoDecoderError", PyExc_ValueError,
            "A kind the library holds no record for (`found_kind`, None for an id of no known kind)."},
    Refined{ErrorKind::Damaged, "DamagedError", nullptr, "Stored data the library's own checks find unreadable."},
    Refined{ErrorKind::Refused, "RefusedError", nullptr, "A request the operation will not carry out, with the reason."},
    Refined{ErrorKind::Io, "OutputError", PyExc_OSError, "The file system failed on `path`, an output being written."},
    Refined{ErrorKind::Usage, "UsageError", PyExc_ValueError,
            "An argument out of its range, or a combination that means nothing."},
};

/// The exception classes, indexed like KINDS and REFINED; owned by the module.
std::array<PyObject*, KINDS.size()> kind_classes{};
std::array<PyObject*, REFINED.size()> refined_classes{};
PyObject* base_class = nullptr;
PyObject* missing_file_class = nullptr;
PyObject* missing_output_class = nullptr;

/// "NotFound" -> "NotFoundError"; "PathError" stays.
std::string class_name(DatError::Kind kind) {
  std::string name(to_string(kind));
  if (!name.ends_with("Error")) name += "Error";
  return name;
}

/// A new class `name` with `bases` (a DatError class, then a built-in or
/// none). str() is the message as given: KeyError's quoting is not taken.
PyObject* make_class(py::module_& m, const std::string& name, const std::string& doc, PyObject* base,
                     PyObject* builtin) {
  py::dict members;
  members["__str__"] = py::reinterpret_borrow<py::object>(PyExc_Exception).attr("__str__");
  py::object bases = builtin ? py::object(py::make_tuple(py::handle(base), py::handle(builtin)))
                             : py::object(py::make_tuple(py::handle(base)));
  const auto qualified = "quorvane." + name;
  PyObject* cls = PyErr_NewExceptionWithDoc(qualified.c_str(), doc.c_str(), bases.ptr(), members.ptr());
  if (cls == nullptr) throw py::error_already_set();
  m.add_object(name.c_str(), py::handle(cls));
  return cls;
}

PyObject* class_of(const DatError& error) {
  const auto variant = static_cast<std::size_t>(error.kind());
  const bool missing = error.io_error().kind == IoErrorKind::NotFound;
  if (error.kind() == DatError::Kind::PathError && missing) return missing_file_class;
  if (error.kind() != DatError::Kind::Other) return kind_classes.at(variant);
  if (error.error_kind() == ErrorKind::Io && missing) return missing_output_class;
  for (std::size_t i = 0; i < REFINED.size(); ++i) {
    if (REFINED[i].kind == error.error_kind()) return refined_classes[i];
  }
  return kind_classes.at(variant);
}

py::object kind_object(std::optional<DatFileType> kind) { return kind ? file_type_object(*kind) : py::none(); }

void raise(const DatError& error, const std::string& message) {
  py::object cls = py::reinterpret_borrow<py::object>(class_of(error));
  py::object instance = cls(message.empty() ? error.to_string() : message);
  instance.attr("kind") = std::string(to_string(error.kind()));
  instance.attr("error_kind") = std::string(to_string(error.error_kind()));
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
  switch (error.error_kind()) {
    case ErrorKind::WrongKind:
      instance.attr("found_kind") = kind_object(error.found_kind());
      instance.attr("wanted_kind") = kind_object(error.wanted_kind());
      break;
    case ErrorKind::NoDecoder: instance.attr("found_kind") = kind_object(error.found_kind()); break;
    case ErrorKind::Io:
      if (error.kind() == DatError::Kind::Other) instance.attr("path") = error.path().string();
      break;
    default: break;
  }
  // The entry an error is about: the file serving it, its namespace and id.
  if (const auto& entry = error.entry()) {
    instance.attr("file") = entry->file.empty() ? py::object(py::none()) : py::object(py::str(entry->file));
    instance.attr("ns") = entry->ns;
    instance.attr("file_id") = entry->file_id;
  }
  PyErr_SetObject(cls.ptr(), instance.ptr());
}

}  // namespace

void register_errors(py::module_& m) {
  base_class = PyErr_NewExceptionWithDoc(
      "quorvane.DatError",
      "The library's error. str() is its display text; `kind` names the variant (\"NotFound\"), `error_kind` "
      "what went wrong (\"NotFound\", \"InvalidNamespace\", \"WrongKind\", \"NoDecoder\", \"Damaged\", "
      "\"Refused\", \"Io\", \"Usage\"), `debug` gives the variant with its payload. An error about an entry "
      "has `file` (None when no one file holds it), `ns` and `file_id`.",
      nullptr, nullptr);
  m.add_object("DatError", py::handle(base_class));
  for (std::size_t i = 0; i < KINDS.size(); ++i) {
    kind_classes[i] = make_class(m, class_name(KINDS[i]), "DatError of kind " + std::string(to_string(KINDS[i])) + ".",
                                 base_class, builtin_of(KINDS[i]));
  }
  PyObject* other = kind_classes[static_cast<std::size_t>(DatError::Kind::Other)];
  for (std::size_t i = 0; i < REFINED.size(); ++i) {
    refined_classes[i] = make_class(m, REFINED[i].name, REFINED[i].doc, other, REFINED[i].builtin);
  }
  missing_file_class = make_class(m, "MissingFileError", "A file to open that does not exist.",
                                  kind_classes[static_cast<std::size_t>(DatError::Kind::PathError)],
                                  PyExc_FileNotFoundError);
  missing_output_class = make_class(m, "MissingOutputError", "An output whose folder does not exist.",
                                    refined_classes[4], PyExc_FileNotFoundError);
  py::register_exception_translator([](std::exception_ptr raised) {
    try {
      if (raised) std::rethrow_exception(raised);
    } catch (const DatErrorRaised& e) {
      raise(e.error, e.message);
    }
  });
}

}  // namespace quorvane::python
