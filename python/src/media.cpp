// Media: textures and surfaces to RGBA8 images (exposed through the buffer
// protocol, so numpy and Pillow read the pixels without a copy), and waves
// to RIFF WAV files.

#include <fmt/format.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.hpp"
#include "quorvane/dat/catalogue.hpp"
#include "quorvane/dat/file_type/surface.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/dat/file_type/wave.hpp"
#include "quorvane/dat/output_file.hpp"
#include "quorvane/export/png.hpp"

namespace quorvane::python {

namespace {

// Binds the RGBA8 image, texture and wave types, and converts textures and surfaces into images.
// Each conversion and decode releases the GIL only around the library call, then turns a failed
// Result into a raised Python error through value_or_raise once the GIL is back. Image exposes its
// pixel vector as a read-only three-dimensional buffer. It can also copy itself into a Pillow
// image, or encode itself as PNG and write that through write_file_atomically.
std::shared_ptr<const ResourceSource> library_source(const std::shared_ptr<Source>& source) {
  // Python None arrives as an empty shared_ptr and is passed on as null instead of calling get(),
  // which raises on a closed source.
  return source ? source->get() : nullptr;
}

Rgba8Image texture_image(const Texture& texture, const std::shared_ptr<Source>& source,
                         std::uint32_t palette_override) {
  // The fetcher is built while the GIL is still held; only the conversion itself runs without it.
  auto fetch = portal_resources(library_source(source));
  auto image = [&] {
    // The GIL comes back when `released` leaves the lambda's scope, before value_or_raise may
    // raise.
    py::gil_scoped_release released;
    return texture_to_rgba8(texture, fetch, palette_override);
  }();
  return value_or_raise(std::move(image));
}

Rgba8Image surface_image(const std::shared_ptr<Source>& source, const py::int_& id, std::size_t mip_level) {
  // Unlike texture_image, a surface is always looked up in a source, so None is refused as a
  // TypeError.
  if (!source) throw py::type_error("surface_to_rgba8 needs a source");
  // The Python int is turned into a file id while the GIL is held, so a bad id raises before any
  // work starts.
  const auto surface_id = file_id_of(id);
  auto fetch = portal_resources(source->get());
  auto image = [&] {
    py::gil_scoped_release released;
    return surface_to_rgba8(fetch, surface_id, mip_level);
  }();
  return value_or_raise(std::move(image));
}

/// Decodes a resource of kind `Kind`; bytes of another kind (told by the
/// id they start with) are refused rather than misread.
template <class T, DatFileType Kind>
T unpack(const py::buffer& data) {
  // The buffer view is taken with the GIL held; inside the lambda only its bytes are read.
  auto view = byte_view(data);
  auto record = [&]() -> Result<T> {
    py::gil_scoped_release released;
    // The leading id of the bytes is checked against Kind before T::unpack runs. Texture bytes
    // given to Wave.unpack therefore come back as an error and are never decoded as a wave.
    if (auto kind = expect_record_kind(view.bytes(), Kind); !kind) return std::unexpected(std::move(kind.error()));
    return T::unpack(view.bytes());
  }();
  return value_or_raise(std::move(record));
}

py::object pil_image(const Rgba8Image& image) {
  // Pillow is imported only when to_pil is called. Only an ImportError becomes the hint below; any
  // other error from importing Pillow propagates unchanged.
  py::module_ pil;
  try {
    pil = py::module_::import("PIL.Image");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    throw py::import_error("Image.to_pil needs Pillow (Debian: python3-pil; elsewhere: pip install Pillow)");
  }
  // frombytes takes the size as (width, height) and receives the pixels as a bytes copy, so the
  // Pillow image does not share memory with this Image.
  return pil.attr("frombytes")("RGBA", py::make_tuple(image.width, image.height), to_bytes(image.pixels));
}

void save_png(const Rgba8Image& image, const std::filesystem::path& path) {
  auto result = [&]() -> Result<void> {
    py::gil_scoped_release released;
    // Encoding and writing both run without the GIL. A failed encode returns its error before any
    // file is touched.
    auto png = encode_png(image.width, image.height, PngChannels::Rgba, image.pixels);
    if (!png) return std::unexpected(std::move(png.error()));
    return write_file_atomically(path, *png);
  }();
  value_or_raise(std::move(result));
}

}  // namespace

void register_media(py::module_& m) {
  py::class_<Rgba8Image>(m, "Image", py::buffer_protocol(),
                         "An RGBA8 image: rows top to bottom, bytes R, G, B, A. Exposes the buffer protocol as "
                         "(height, width, 4) unsigned bytes, so numpy.asarray(image) shares its pixels.")
      .def_readonly("width", &Rgba8Image::width, "Pixels per row.")
      .def_readonly("height", &Rgba8Image::height, "Rows.")
      .def("tobytes", [](const Rgba8Image& image) { return to_bytes(image.pixels); }, "The pixels as bytes.")
      .def("to_pil", &pil_image, "The image as a Pillow image of mode RGBA (a copy); needs Pillow.")
      .def("save", &save_png, py::arg("path"),
           "Writes the image as a PNG file (the same encoder as `qv export`), through a temporary file renamed "
           "into place.")
      .def("__repr__", [](const Rgba8Image& image) { return fmt::format("<Image {} x {} RGBA8>", image.width, image.height); })
      .def_buffer([](Rgba8Image& image) {
        // Strides are in bytes: a row is width * 4, a pixel 4 and a channel 1. For a 3 x 2 image
        // the shape is (2, 3, 4) and the strides are (12, 4, 1). The buffer is read-only, so numpy
        // cannot write into pixels the Image owns.
        return py::buffer_info(image.pixels.data(), 1, py::format_descriptor<std::uint8_t>::format(), 3,
                               {static_cast<py::ssize_t>(image.height), static_cast<py::ssize_t>(image.width),
                                py::ssize_t{4}},
                               {static_cast<py::ssize_t>(image.width) * 4, py::ssize_t{4}, py::ssize_t{1}},
                               /*readonly=*/true);
      });

  py::class_<Texture>(m, "Texture", "A texture resource: the pixels of one image in one of the retail formats.")
      .def_static("unpack", &unpack<Texture, DatFileType::Texture>, py::arg("data"),
                  "Decodes a texture; bytes of another kind are a DatError naming it.")
      .def_readonly("id", &Texture::id, "The texture's file id.")
      .def_readonly("width", &Texture::width, "Width in pixels.")
      .def_readonly("height", &Texture::height, "Height in pixels.")
      .def_readonly("format_raw", &Texture::format_raw, "The stored pixel format code (see `format`).")
      .def_property_readonly("format", [](const Texture& t) { return t.format().to_string(); },
                             "The pixel format's name (\"Dxt1\", \"P8\", \"Other(7)\").")
      .def_readonly("default_palette_id", &Texture::default_palette_id,
                    "The palette a palettized texture uses unless told otherwise; None for other formats.")
      .def_property_readonly("source_data", [](const Texture& t) { return to_bytes(t.source_data); },
                             "The stored pixel data, as the format lays it out.")
      .def("__repr__",
           [](const Texture& t) {
             // The id is printed with hex_id, and the format by the same name the `format`
             // property returns.
             return fmt::format("<Texture {} {} x {} {}>", hex_id(t.id), t.width, t.height, t.format().to_string());
           })
      .def("to_rgba8", &texture_image, py::arg("source") = py::none(), py::arg("palette_override") = 0,
           "Converts the pixels to an RGBA8 Image. Palettized formats fetch their palette from `source`'s portal "
           "namespace: `palette_override` when nonzero, else the texture's default palette.");

  // mip_level defaults to 0. The surface id is checked for its kind by the library call, not by
  // the binding.
  m.def("surface_to_rgba8", &surface_image, py::arg("source"), py::arg("surface_id"), py::arg("mip_level") = 0,
        "The pixels of a surface: a solid surface gives a 1 x 1 image of its colour, a textured one its surface "
        "texture's image at `mip_level` with the surface's palette. An id of another kind is a DatError naming it.");

  py::class_<Wave>(m, "Wave", "A wave resource: a WAVEFORMATEX header and the raw sample bytes.")
      .def_static("unpack", &unpack<Wave, DatFileType::Audio>, py::arg("data"),
                  "Decodes a wave; bytes of another kind are a DatError naming it.")
      .def_readonly("id", &Wave::id, "The wave's file id.")
      .def_readonly("header_size", &Wave::header_size, "The stored header's length in bytes.")
      .def_readonly("data_size", &Wave::data_size, "The sample data's length in bytes.")
      .def_property_readonly("header", [](const Wave& w) { return to_bytes(w.header); },
                             "The stored WAVEFORMATEX header.")
      .def_property_readonly("data", [](const Wave& w) { return to_bytes(w.data); }, "The raw sample bytes.")
      .def("__repr__",
           [](const Wave& w) {
             // format() gives an optional; when it is empty the repr simply leaves out the rate.
             auto rate = w.format();
             return fmt::format("<Wave {} {} bytes{}>", hex_id(w.id), w.data.size(),
                                rate ? fmt::format(", {} Hz", rate->sample_rate) : std::string());
           })
      .def_property_readonly(
          "sample_rate", [](const Wave& w) -> std::optional<std::uint32_t> {
            // An empty format maps to None, the same case in which the repr omits the rate.
            if (auto format = w.format()) return format->sample_rate;
            return std::nullopt;
          },
          "Samples per second, or None when the header is shorter than WAVEFORMATEX.")
      .def("to_riff_wav", [](const Wave& w) { return to_bytes(w.to_riff_wav()); },
           "A RIFF WAV file holding the stored header and samples.");
}

}  // namespace quorvane::python
