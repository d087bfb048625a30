// Bytes and record values crossing between Python and the library.

#include <array>
#include <cstring>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bindings.hpp"

namespace quorvane::python {

py::bytes to_bytes(std::span<const std::uint8_t> data) {
  // Below this, copying costs less than handing the GIL over and back.
  constexpr std::size_t COPY_WITHOUT_GIL = 64 * 1024;
  if (data.size() < COPY_WITHOUT_GIL) return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
  // A new bytes object is this thread's alone until it is returned, so it
  // is filled while other threads run.
  auto out = py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(data.size())));
  if (!out) throw py::error_already_set();
  char* target = PyBytes_AS_STRING(out.ptr());
  py::gil_scoped_release released;
  std::memcpy(target, data.data(), data.size());
  return out;
}

std::uint32_t file_id_of(const py::handle& value) {
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
    throw py::type_error(fmt::format("a file id is an int, not {}",
                                     std::string(py::str(value.get_type().attr("__name__")))));
  }
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0 || number < 0 || number > 0xFFFFFFFFll) {
    throw py::value_error(fmt::format("file id {} is out of range: ids run from 0 to 0xFFFFFFFF",
                                      std::string(py::str(value))));
  }
  return static_cast<std::uint32_t>(number);
}

std::string hex_id(std::uint32_t file_id) { return fmt::format("0x{:08X}", file_id); }

RecordStyle record_style(const std::string& name) {
  if (name == "json") return RecordStyle::Json;
  if (name == "python") return RecordStyle::Python;
  throw py::value_error("style is \"json\" or \"python\", not \"" + name + "\"");
}

ByteView byte_view(const py::buffer& buffer) {
  ByteView view{buffer.request()};
  if (!PyBuffer_IsContiguous(view.info.view(), 'C')) throw py::value_error("expected a contiguous buffer");
  return view;
}

namespace {

/// The Python string of a map key. Records repeat the same small keys many
/// times over, so their strings are made once and shared; the cache holds at
/// most MAX_CACHED_KEYS of them.
PyObject* map_key(std::string_view key) {
  constexpr std::size_t MAX_CACHED_KEYS = 1 << 16;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  static auto* cache = new std::unordered_map<std::string, PyObject*, Hash, std::equal_to<>>();
  if (auto it = cache->find(key); it != cache->end()) return Py_NewRef(it->second);
  PyObject* str = PyUnicode_DecodeUTF8(key.data(), static_cast<Py_ssize_t>(key.size()), "replace");
  if (!str) throw py::error_already_set();
  if (cache->size() < MAX_CACHED_KEYS) cache->emplace(key, Py_NewRef(str));
  return str;
}

/// The interned Python string of a field name. Field names are string
/// literals, so they are told apart by address; there are a few hundred of
/// them, held in a table looked up by the address's hash (this lookup runs
/// for every field of every record).
PyObject* field_key(std::string_view name) {
  constexpr std::size_t SLOTS = 4096;  // well above the number of field names
  struct Slot {
    const char* name;
    PyObject* str;
  };
  static auto* table = new std::array<Slot, SLOTS>{};
  auto slot = std::hash<const void*>{}(name.data()) * 0x9E3779B97F4A7C15ull >> 52;
  for (std::size_t probes = 0; probes < SLOTS; ++probes, slot = (slot + 1) % SLOTS) {
    auto& entry = (*table)[slot];
    if (entry.name == name.data()) return Py_NewRef(entry.str);
    if (entry.name) continue;
    PyObject* str = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
    if (!str) throw py::error_already_set();
    PyUnicode_InternInPlace(&str);
    entry = {name.data(), Py_NewRef(str)};
    return str;
  }
  // Unreachable with the library's records; a plain string does as well.
  PyObject* str = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
  if (!str) throw py::error_already_set();
  return str;
}

/// Builds Python values (dict, list, int, float, str, None; bytes in the
/// Python style) straight from a record's value tree, with the GIL held.
class PythonWriter final : public ValueWriter {
 public:
  explicit PythonWriter(RecordStyle style) : style_(style) {}
  PythonWriter(const PythonWriter&) = delete;
  PythonWriter& operator=(const PythonWriter&) = delete;
  ~PythonWriter() override {
    for (auto* container : open_) Py_DECREF(container);
    Py_XDECREF(root_);
    Py_XDECREF(key_);
  }

  py::object take() { return py::reinterpret_steal<py::object>(std::exchange(root_, nullptr)); }

  void null() override { put(Py_NewRef(Py_None)); }
  void boolean(bool value) override { put(PyBool_FromLong(value)); }
  void integer(std::int64_t value) override { put(PyLong_FromLongLong(value)); }
  void unsigned_integer(std::uint64_t value) override { put(PyLong_FromUnsignedLongLong(value)); }
  void real(double value) override { put(PyFloat_FromDouble(value)); }
  // Texts from the data are not always valid UTF-8: such bytes become
  // U+FFFD, as in qv's JSON output.
  void text(std::string_view value) override {
    put(PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace"));
  }
  void begin_object() override { open(PyDict_New()); }
  void begin_array() override { open(PyList_New(0)); }
  void member(std::string_view field_name) override { Py_XSETREF(key_, field_key(field_name)); }
  void key(std::string_view text) override { Py_XSETREF(key_, map_key(text)); }
  void number_key(std::string_view decimal) override {
    if (style_ == RecordStyle::Json) return key(decimal);
    std::string text(decimal);  // PyLong_FromString reads up to a NUL
    PyObject* number = PyLong_FromString(text.c_str(), nullptr, 10);
    if (!number) throw py::error_already_set();
    Py_XSETREF(key_, number);
  }
  void bytes(std::span<const std::uint8_t> value) override {
    if (style_ == RecordStyle::Json) return ValueWriter::bytes(value);
    put(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(value.data()), static_cast<Py_ssize_t>(value.size())));
  }
  void end() override {
    Py_DECREF(open_.back());
    open_.pop_back();
  }

 private:
  /// Adds `value` (a new reference, or null when making it failed) to the
  /// open container under the current key, or makes it the root.
  void put(PyObject* value) {
    if (!value) throw py::error_already_set();
    if (open_.empty()) {
      root_ = value;
      return;
    }
    PyObject* parent = open_.back();
    int status = PyList_CheckExact(parent) ? PyList_Append(parent, value) : PyDict_SetItem(parent, key_, value);
    Py_DECREF(value);
    if (status != 0) throw py::error_already_set();
  }

  void open(PyObject* container) {
    if (!container) throw py::error_already_set();
    auto owned = py::reinterpret_steal<py::object>(container);
    put(Py_NewRef(container));
    open_.push_back(owned.release().ptr());
  }

  RecordStyle style_;
  PyObject* root_ = nullptr;
  PyObject* key_ = nullptr;
  std::vector<PyObject*> open_;  ///< owned references to the open containers
};

}  // namespace

py::object record_to_python(std::unique_ptr<const DecodedRecord> record, RecordStyle style) {
  py::object value;
  {
    // Every container made here survives until the record is done, so the
    // cycle collector's passes in between (one per few hundred containers)
    // would find nothing; it runs at most once, after.
    const bool collecting = PyGC_Disable();
    PythonWriter writer(style);
    try {
      record->write(writer);
    } catch (...) {
      if (collecting) PyGC_Enable();
      throw;
    }
    if (collecting) PyGC_Enable();
    value = writer.take();
  }
  // A large record takes a while to free; other threads may run meanwhile.
  py::gil_scoped_release released;
  record.reset();
  return value;
}

namespace {

/// Deeper than any record's form; stops a self-referencing list.
constexpr int MAX_DEPTH = 64;

Json to_json_at(const py::handle& value, int depth) {
  if (depth > MAX_DEPTH) throw py::value_error("value nested too deeply for a record");
  if (value.is_none()) return nullptr;
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>();
  if (py::isinstance<py::int_>(value)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow == 0) return static_cast<std::int64_t>(v);
    unsigned long long u = PyLong_AsUnsignedLongLong(value.ptr());
    if (PyErr_Occurred()) {
      PyErr_Clear();
      throw py::value_error("integer out of range of 64 bits");
    }
    return static_cast<std::uint64_t>(u);
  }
  if (py::isinstance<py::float_>(value)) return value.cast<double>();
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  // Byte payloads of the Python style; JSON holds them as hex.
  if (py::isinstance<py::bytes>(value)) {
    return fmt::format("{:02x}", fmt::join(byte_view(py::reinterpret_borrow<py::buffer>(value)).bytes(), ""));
  }
  if (py::isinstance<py::dict>(value)) {
    Json out = Json::object();
    for (auto item : py::reinterpret_borrow<py::dict>(value)) {
      // Int keys are the Python style's map keys; JSON keys them by decimal text.
      const bool number = PyLong_Check(item.first.ptr()) && !PyBool_Check(item.first.ptr());
      if (!number && !py::isinstance<py::str>(item.first)) throw py::type_error("record keys must be str or int");
      out[std::string(py::str(item.first))] = to_json_at(item.second, depth + 1);
    }
    return out;
  }
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    Json out = Json::array();
    for (auto item : value) out.push_back(to_json_at(item, depth + 1));
    return out;
  }
  throw py::type_error("a record holds only dict, list, int, float, str, bytes, bool and None, not " +
                       std::string(py::str(value.get_type().attr("__name__"))));
}

}  // namespace

Json python_to_json(const py::handle& value) { return to_json_at(value, 0); }

}  // namespace quorvane::python
