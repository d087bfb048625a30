// Bytes and JSON values crossing between Python and the library.

#include <unordered_map>
#include <utility>

#include "bindings.hpp"

namespace quorvane::python {

py::bytes to_bytes(std::span<const std::uint8_t> data) {
  return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
}

ByteView byte_view(const py::buffer& buffer) {
  ByteView view{buffer.request()};
  if (!PyBuffer_IsContiguous(view.info.view(), 'C')) throw py::value_error("expected a contiguous buffer");
  return view;
}

namespace {

/// The Python string of an object key. Records repeat the same keys (field
/// names, small map keys) many times over, so their strings are made once
/// and shared; the cache holds at most MAX_CACHED_KEYS of them.
PyObject* key_object(const std::string& key) {
  constexpr std::size_t MAX_CACHED_KEYS = 1 << 16;
  static auto* cache = new std::unordered_map<std::string, PyObject*>();
  if (auto it = cache->find(key); it != cache->end()) {
    Py_INCREF(it->second);
    return it->second;
  }
  PyObject* str = PyUnicode_DecodeUTF8(key.data(), static_cast<Py_ssize_t>(key.size()), "replace");
  if (!str) throw py::error_already_set();
  if (cache->size() < MAX_CACHED_KEYS) {
    Py_INCREF(str);
    cache->emplace(key, str);
  }
  return str;
}

}  // namespace

py::object json_to_python(const Json& json) {
  switch (json.type()) {
    case Json::value_t::null:
      return py::none();
    case Json::value_t::boolean:
      return py::bool_(json.get<bool>());
    case Json::value_t::number_integer:
      return py::int_(json.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return py::int_(json.get<std::uint64_t>());
    case Json::value_t::number_float:
      return py::float_(json.get<double>());
    case Json::value_t::string: {
      // Texts from the data are not always valid UTF-8: such bytes become
      // U+FFFD, as in qv's JSON output.
      const auto& text = json.get_ref<const std::string&>();
      PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
      if (!str) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(str);
    }
    case Json::value_t::array: {
      py::list list(json.size());
      for (std::size_t i = 0; i < json.size(); ++i) {
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), json_to_python(json[i]).release().ptr());
      }
      return list;
    }
    case Json::value_t::object: {
      py::dict dict;
      for (auto it = json.begin(); it != json.end(); ++it) {
        auto key = py::reinterpret_steal<py::object>(key_object(it.key()));
        auto value = json_to_python(it.value());
        if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
      }
      return dict;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  return py::none();
}

py::object json_to_python(Json&& json) {
  auto object = json_to_python(std::as_const(json));
  py::gil_scoped_release released;
  Json().swap(json);
  return object;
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
  if (py::isinstance<py::dict>(value)) {
    Json out = Json::object();
    for (auto item : py::reinterpret_borrow<py::dict>(value)) {
      if (!py::isinstance<py::str>(item.first)) throw py::type_error("record keys must be str");
      out[item.first.cast<std::string>()] = to_json_at(item.second, depth + 1);
    }
    return out;
  }
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    Json out = Json::array();
    for (auto item : value) out.push_back(to_json_at(item, depth + 1));
    return out;
  }
  throw py::type_error("a record holds only dict, list, int, float, str, bool and None, not " +
                       std::string(py::str(value.get_type().attr("__name__"))));
}

}  // namespace

Json python_to_json(const py::handle& value) { return to_json_at(value, 0); }

}  // namespace quorvane::python
