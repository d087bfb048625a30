// Editing: textures made from images, waves from WAV files, and overlay
// archives that record what each of their entries replaced.

#include <fmt/format.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.hpp"
#include "quorvane/dat/file_type/palette.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/dat/file_type/wave.hpp"
#include "quorvane/edit/overlay.hpp"

namespace quorvane::python {

namespace {

/// Pixels given from Python: a Pillow image (converted to RGBA), or an
/// array of shape (height, width, 4) or (height, width, 3) of bytes.
struct Pixels {
  // width and height count pixels, and rgba holds four bytes per pixel, row after row, so
  // well-formed input gives width * height * 4 bytes.
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

Pixels pixels_of(const py::object& image) {
  // An object with convert, size and tobytes is taken as a Pillow image and converted to RGBA
  // first, so any image mode comes out as four bytes per pixel; every other object goes down the
  // buffer path below.
  if (py::hasattr(image, "convert") && py::hasattr(image, "size") && py::hasattr(image, "tobytes")) {
    const py::object rgba = image.attr("convert")("RGBA");
    // Pillow's size is (width, height), the reverse of the (height, width, channels) order used
    // for arrays below.
    const auto size = rgba.attr("size").cast<std::pair<std::uint32_t, std::uint32_t>>();
    const auto bytes = rgba.attr("tobytes")().cast<std::string>();
    return {size.first, size.second, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
  }
  const auto view = byte_view(py::reinterpret_borrow<py::buffer>(image));
  const auto& shape = view.info.shape;
  // Only one-byte items in three dimensions with 3 or 4 channels pass: a (2, 5, 3) uint8 array is
  // accepted, while a float array or a (2, 5) greyscale array raises ValueError.
  if (view.info.itemsize != 1 || shape.size() != 3 || (shape[2] != 3 && shape[2] != 4)) {
    throw py::value_error("pixels must be a Pillow image or an array of bytes shaped (height, width, 4) or (height, width, 3)");
  }
  // The bytes are taken in memory order as rows of pixels, which matches the shape only for a
  // C-contiguous layout, so a transposed or strided view is refused rather than read scrambled.
  if (!PyBuffer_IsContiguous(view.info.view(), 'C')) throw py::value_error("the pixel array must be C-contiguous");
  // The shape is (height, width, channels), so width comes from shape[1] and height from shape[0].
  Pixels out{static_cast<std::uint32_t>(shape[1]), static_cast<std::uint32_t>(shape[0]), {}};
  const auto bytes = view.bytes();
  if (shape[2] == 4) {
    out.rgba.assign(bytes.begin(), bytes.end());
  } else {
    // RGB input gains an opaque alpha of 255 after each triple, so a 2x5 RGB array of 30 bytes
    // becomes 40 RGBA bytes; the i + 3 <= size bound stops at the last whole triple.
    out.rgba.reserve(bytes.size() / 3 * 4);
    for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) out.rgba.insert(out.rgba.end(), {bytes[i], bytes[i + 1], bytes[i + 2], 255});
  }
  return out;
}

// Compares the name with each listed format's to_string, ignoring ASCII case, so "a8r8g8b8" and
// "A8R8G8B8" pick the same format, and the first match in list order wins; a name that matches
// none raises ValueError quoting it.
SurfacePixelFormat format_named(const std::string& name) {
  using K = SurfacePixelFormat::Kind;
  for (const K kind : {K::R8G8B8, K::A8R8G8B8, K::A8, K::P8, K::Index16, K::CustomLscapeR8G8B8, K::CustomLscapeAlpha,
                       K::Dxt1, K::Dxt3, K::Dxt5, K::R5G6B5, K::A4R4G4B4}) {
    const SurfacePixelFormat format(kind);
    std::string a = format.to_string(), b = name;
    for (auto& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (a == b) return format;
  }
  throw py::value_error(fmt::format("unknown pixel format '{}'", name));
}

Texture texture_from_image(const py::object& image, const std::string& format_name,
                           const std::optional<std::vector<std::uint32_t>>& palette, const py::int_& id,
                           const py::int_& palette_id) {
  const Pixels pixels = pixels_of(image);
  const SurfacePixelFormat format = format_named(format_name);
  // The palette object is built even when no palette is passed, with an empty colour list; the
  // encoding points at it only when palette was given, while its id is passed on in both cases.
  const Palette colours{file_id_of(palette_id), palette.value_or(std::vector<std::uint32_t>{})};
  TextureEncoding how{format, file_id_of(id), 0, palette ? &colours : nullptr, colours.id};
  auto texture = [&] {
    // The GIL is released only around the encoding, which reads pixels and how but no Python
    // object; a failure comes back as an error value and is raised as ValueError once the GIL is
    // held again.
    py::gil_scoped_release released;
    return Texture::from_rgba8(pixels.rgba, pixels.width, pixels.height, how);
  }();
  if (!texture) throw py::value_error(texture.error().to_string());
  return std::move(*texture);
}

// Absent optional fields become None, and the hash is written as 16 zero-padded lowercase hex
// digits, so a hash of 255 reads 00000000000000ff.
py::dict record_dict(const OverlayRecord& r) {
  py::dict d;
  d["ns"] = r.ns;
  d["id"] = r.file_id;
  d["kind"] = r.kind;
  d["original_file"] = r.original_file ? py::object(py::str(*r.original_file)) : py::object(py::none());
  d["original_size"] = r.original_size ? py::object(py::int_(*r.original_size)) : py::object(py::none());
  d["original_hash"] = r.original_hash ? py::object(py::str(fmt::format("{:016x}", *r.original_hash))) : py::object(py::none());
  d["time"] = r.time;
  d["source"] = r.source;
  return d;
}

/// quorvane.Overlay: the overlay file at `path` (or a new one) over `base`.
struct PyOverlay {
  // The file that save writes to.
  std::filesystem::path path;
  // The source whose layers every catalogue is built from; the constructor refuses a null one.
  std::shared_ptr<Source> base;
  // Entries and their records, held in memory until save writes them.
  Overlay overlay;

  // Built again from base's current layers on each call, so replace and check see the base as it
  // is at that moment.
  Catalogue catalogue() const { return Catalogue(base->layers()); }

  std::vector<std::string> replace(const py::int_& id_value, const py::object& resource, const std::optional<std::string>& ns,
                                   const std::string& source, const std::optional<std::string>& format,
                                   const std::optional<py::object>& palette, bool resize) {
    const auto id = file_id_of(id_value);
    std::vector<std::uint8_t> bytes;
    // Texture and Wave are checked first, so such a resource is packed into a record; anything
    // else goes down the buffer path.
    if (py::isinstance<Texture>(resource)) {
      bytes = resource.cast<const Texture&>().pack();
    } else if (py::isinstance<Wave>(resource)) {
      bytes = resource.cast<const Wave&>().pack();
    } else {
      const auto view = byte_view(py::reinterpret_borrow<py::buffer>(resource));
      // The buffer's bytes are copied into an owned vector, so everything after this reads no
      // Python buffer.
      bytes.assign(view.bytes().begin(), view.bytes().end());
    }
    ReplaceOptions options;
    if (format) options.format = format_named(*format);
    options.resize = resize;
    if (palette) {
      if (py::isinstance<py::str>(*palette)) {
        // Any other string is refused, so a misspelt "new" is not taken as a palette id.
        if (palette->cast<std::string>() != "new") throw py::value_error("palette is a palette id or 'new'");
        options.new_palette = true;
      } else {
        options.palette_id = file_id_of(*palette);
      }
    }
    const auto stack = catalogue();
    // With no ns given, the catalogue picks the namespace for id; this runs while the GIL is still
    // held.
    const auto key_ns = ns ? *ns : stack.namespace_for(std::nullopt, id);
    std::vector<std::string> added;
    // The GIL stays released until the function returns; value_or_raise throws a C++ exception,
    // and the guard takes the GIL back during unwinding, before pybind11 translates the exception.
    py::gil_scoped_release released;
    auto made = value_or_raise(make_replacement(stack, &overlay, key_ns, id, bytes, options));
    // make_replacement can return more than one entry, for example a new palette beside the
    // texture; each is put in turn and its key recorded as ns:hex id, and entries put before a
    // failing put stay in the overlay.
    for (auto& m : made) {
      added.push_back(fmt::format("{}:{}", m.ns, hex_id(m.file_id)));
      value_or_raise(overlay.put(stack, std::move(m), source));
    }
    return added;
  }
};

}  // namespace

// Texture and Wave are looked up on the module rather than created, so their classes must be
// registered before this runs; this only adds methods to them.
void register_editing(py::module_& m) {
  auto texture = py::reinterpret_borrow<py::class_<Texture>>(m.attr("Texture"));
  texture.def_static("from_image", &texture_from_image, py::arg("pixels"), py::arg("format") = "A8R8G8B8",
                     py::arg("palette") = py::none(), py::kw_only(), py::arg("id") = 0, py::arg("palette_id") = 0,
                     "A texture holding `pixels` (a Pillow image, or bytes shaped (height, width, 4 or 3)) in "
                     "`format`; P8 and Index16 map each pixel to its nearest colour of `palette` (0xAARRGGBB "
                     "words: the smallest summed squared A, R, G, B difference, lowest index among equals).");
  texture.def("pack", [](const Texture& t) { return to_bytes(t.pack()); }, "The texture record's bytes.");

  auto wave = py::reinterpret_borrow<py::class_<Wave>>(m.attr("Wave"));
  wave.def_static(
      "from_wav",
      [](const py::buffer& data, const py::int_& id) {
        const auto view = byte_view(data);
        return value_or_raise(Wave::from_wav(view.bytes(), file_id_of(id)));
      },
      py::arg("data"), py::arg("id") = 0,
      "A wave from a RIFF WAV file's bytes: its fmt chunk and its samples (to_riff_wav gives the file back).");
  wave.def("pack", [](const Wave& w) { return to_bytes(w.pack()); }, "The wave record's bytes.");

  m.def(
      "palette_for_image",
      [](const py::object& image, std::size_t max_colors) {
        const Pixels pixels = pixels_of(image);
        // The palette id is 0 because only the colour list is returned to Python.
        return Palette::for_image(0, pixels.rgba, max_colors).colors;
      },
      py::arg("pixels"), py::arg("max_colors") = 256,
      "Colours (0xAARRGGBB) for an image: its own when it has at most `max_colors`, else a median cut.");
  m.def(
      "pack_palette", [](const py::int_& id, const std::vector<std::uint32_t>& colors) {
        return to_bytes(Palette{file_id_of(id), colors}.pack());
      },
      py::arg("id"), py::arg("colors"), "A palette record's bytes.");

  py::class_<PyOverlay>(m, "Overlay",
                        "An overlay archive: changed resources stacked in front of `base`, each with a record of "
                        "what it replaced. Opens the file at `path`, or starts a new one when none is there.")
      .def(py::init([](const std::filesystem::path& path, std::shared_ptr<Source> base) {
             // A null base is refused here because catalogue dereferences base on every replace
             // and check.
             if (!base) throw py::type_error("Overlay needs a base source");
             auto overlay = Overlay::open(path);
             // The open failure is raised with the overlay's path attached.
             if (!overlay) throw DatErrorRaised{file_error(path, std::move(overlay.error()))};
             return PyOverlay{path, std::move(base), std::move(*overlay)};
           }),
           py::arg("path"), py::arg("base"))
      .def("replace", &PyOverlay::replace, py::arg("id"), py::arg("resource"), py::kw_only(), py::arg("ns") = py::none(),
           py::arg("source") = "", py::arg("format") = py::none(), py::arg("palette") = py::none(),
           py::arg("resize") = false,
           "Adds or replaces the resource `id`: a Texture or Wave, or bytes (a PNG for a texture, a WAV for a "
           "wave, a record of any kind), checked as qv replace checks them. The keys added (a new palette too).")
      .def("save", [](const PyOverlay& o) {
             // The save runs without the GIL, and its error is raised only after the guard has
             // taken it back.
             py::gil_scoped_release released;
             value_or_raise(o.overlay.save(o.path));
           }, "Writes the overlay to its path atomically.")
      .def_property_readonly("records", [](const PyOverlay& o) {
             py::list list;
             for (const auto& r : o.overlay.records()) list.append(record_dict(r));
             return list;
           }, "What each entry replaced: ns, id, kind, original_file, original_size, original_hash, time, source.")
      .def("check", [](const PyOverlay& o) {
             auto checks = [&] {
               py::gil_scoped_release released;
               // The catalogue is built and checked without the GIL; the results become Python
               // dicts only after the guard has taken it back.
               return check_overlay(o.overlay, o.catalogue());
             }();
             py::list list;
             for (const auto& c : value_or_raise(std::move(checks))) {
               auto d = record_dict(c.record);
               // Each check result is the record's dict with its status name added.
               d["status"] = std::string(to_string(c.status));
               list.append(d);
             }
             return list;
           }, "Each record with its status against the base now: unchanged, changed, removed or appeared.")
      .def("__len__", [](const PyOverlay& o) { return o.overlay.size(); });
}

}  // namespace quorvane::python
