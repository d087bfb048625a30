// Records: decoding any resource's bytes into plain Python values (the
// JSON form of `qv dump`), and encoding meshes, setups and cells back.

#include <pybind11/stl.h>

#include "bindings.hpp"
#include "quorvane/export/record_by_id.hpp"
#include "quorvane/export/record_json.hpp"

namespace quorvane::python {

namespace {

// Binds record decoding and encoding. decoder_of resolves a kind, given as a string or a FileType,
// to one of the library's decoders. decode runs that decoder on a buffer with the GIL released and
// converts the record to Python values in the chosen style. pack finds an encoder, converts the
// Python value to JSON and encodes it without the GIL. known_names joins the encoder or decoder
// kind names with commas for error texts.
std::string known_names(bool encoders) {
  std::string names;
  auto add = [&](std::string_view kind) {
    // A comma goes only between names; with no kinds the result is an empty string.
    if (!names.empty()) names += ", ";
    names += kind;
  };
  if (encoders) {
    for (const auto& encoder : all_encoders()) add(encoder.kind);
  } else {
    for (const auto& decoder : all_decoders()) add(decoder.kind);
  }
  return names;
}

/// The decoder `kind` names: a decoder's name ("gfx_obj"), a kind's listing
/// name ("Model") or a FileType; one set of names everywhere.
const RecordDecoder& decoder_of(const py::handle& kind) {
  // Python's True and False pass PyLong_Check, so bool is excluded explicitly; otherwise True
  // would be cast as a FileType.
  if (!py::isinstance<py::str>(kind) && (!PyLong_Check(kind.ptr()) || PyBool_Check(kind.ptr())))
    throw py::type_error("kind is a FileType, a kind's name or a decoder's name (\"gfx_obj\")");
  // A FileType is turned into its listing name and looked up like a string, so both forms go
  // through the one decoder_named lookup.
  auto decoder = py::isinstance<py::str>(kind) ? decoder_named(kind.cast<std::string>())
                                               : decoder_named(kind_name(kind.cast<DatFileType>()));
  // A name that names no decoder is a wrong argument.
  if (!decoder) throw py::value_error(decoder.error().text());
  return **decoder;
}

py::object decode(const py::object& kind, const py::buffer& data, const std::string& style) {
  // The style is parsed first, so an unknown style fails before the kind is resolved or anything
  // is decoded.
  const auto shape = record_style(style);
  const auto& decoder = decoder_of(kind);
  auto view = byte_view(data);
  auto record = [&] {
    py::gil_scoped_release released;
    return decode_bytes(decoder, view.bytes());
  }();
  return record_to_python(value_or_raise(std::move(record)), shape);
}

py::bytes pack(const py::object& kind, const py::handle& value) {
  // A string is first tried as an encoder name. When that fails, or when kind is a FileType,
  // decoder_of maps it (for example "GfxObj") to a decoder, and the encoder with that decoder's
  // kind is used. A kind no decoder knows raises ValueError inside decoder_of.
  const auto* encoder = py::isinstance<py::str>(kind) ? encoder_by_name(kind.cast<std::string>()) : nullptr;
  if (!encoder) encoder = encoder_by_name(decoder_of(kind).kind);
  if (!encoder) {
    throw py::value_error("kind '" + std::string(py::str(kind)) + "' is not encoded (encoded: " + known_names(true) + ")");
  }
  // The conversion reads Python objects, so it runs with the GIL; only encode runs without it.
  auto json = python_to_json(value);
  auto bytes = [&] {
    py::gil_scoped_release released;
    return encoder->encode(json);
  }();
  return to_bytes(value_or_raise(std::move(bytes)));
}

}  // namespace

void register_records(py::module_& m) {
  m.def(
      "file_type_of", [](std::uint32_t file_id, bool in_cell_database) { return from_id_in_dat(file_id, in_cell_database); },
      py::arg("file_id"), py::arg("in_cell_database") = false,
      "The kind of `file_id` in the portal database or a cell database; None when the id matches no kind.");

  m.def("decode", &decode, py::arg("kind"), py::arg("data"), py::kw_only(), py::arg("style") = "json",
        "Decodes a resource's bytes as the record named `kind` (\"gfx_obj\" or \"GfxObj\", any case) into plain "
        "Python values. style=\"json\": the form of `qv dump` (maps keyed by decimal str, byte payloads as hex "
        "str); style=\"python\": maps keyed by int, byte payloads as bytes.");
  m.def("pack", &pack, py::arg("kind"), py::arg("record"),
        "Encodes a mesh (gfx_obj), setup (setup_model) or cell (env_cell) given in either form `decode` returns; "
        "what `decode` gave packs back to the same bytes.");
  m.def(
      "record_kinds", [] {
        std::vector<std::string> names;
        // The names come in the order of all_decoders, so they match what decode resolves by name.
        for (const auto& decoder : all_decoders()) names.emplace_back(decoder.kind);
        return names;
      },
      "The kind names `decode` takes.");
}

}  // namespace quorvane::python
