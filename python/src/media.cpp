// Media: textures and surfaces to RGBA8 images (exposed through the buffer
// protocol, so numpy and Pillow read the pixels without a copy), and waves
// to RIFF WAV files.

#include <pybind11/stl.h>

#include "bindings.hpp"
#include "quorvane/dat/file_type/surface.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/dat/file_type/wave.hpp"

namespace quorvane::python {

namespace {

/// Fetches portal resources through `source`; without a source every fetch
/// is NotFound, so only palettized textures fail.
FetchResource portal_fetcher(std::shared_ptr<const ResourceSource> source) {
  return [source = std::move(source)](std::uint32_t file_id) -> Result<std::vector<std::uint8_t>> {
    if (!source) return std::unexpected(DatError::not_found(file_id));
    return source->get_file_by_key({EOR_PORTAL_NAMESPACE, file_id});
  };
}

std::shared_ptr<const ResourceSource> library_source(const std::shared_ptr<Source>& source) {
  return source ? source->get() : nullptr;
}

Rgba8Image texture_image(const Texture& texture, const std::shared_ptr<Source>& source,
                         std::uint32_t palette_override) {
  auto fetch = portal_fetcher(library_source(source));
  auto image = [&] {
    py::gil_scoped_release released;
    return texture_to_rgba8(texture, fetch, palette_override);
  }();
  return value_or_raise(std::move(image));
}

Rgba8Image surface_image(const std::shared_ptr<Source>& source, std::uint32_t surface_id, std::size_t mip_level) {
  if (!source) throw py::type_error("surface_to_rgba8 needs a source");
  auto fetch = portal_fetcher(source->get());
  auto image = [&]() -> Result<Rgba8Image> {
    py::gil_scoped_release released;
    auto bytes = fetch(surface_id);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto surface = Surface::unpack(*bytes);
    if (!surface) return std::unexpected(std::move(surface.error()));
    return surface_to_rgba8(*surface, fetch, mip_level);
  }();
  return value_or_raise(std::move(image));
}

template <class T>
T unpack(const py::buffer& data) {
  auto view = byte_view(data);
  auto record = [&] {
    py::gil_scoped_release released;
    return T::unpack(view.bytes());
  }();
  return value_or_raise(std::move(record));
}

}  // namespace

void register_media(py::module_& m) {
  py::class_<Rgba8Image>(m, "Image", py::buffer_protocol(),
                         "An RGBA8 image: rows top to bottom, bytes R, G, B, A. Exposes the buffer protocol as "
                         "(height, width, 4) unsigned bytes, so numpy.asarray(image) shares its pixels.")
      .def_readonly("width", &Rgba8Image::width)
      .def_readonly("height", &Rgba8Image::height)
      .def("tobytes", [](const Rgba8Image& image) { return to_bytes(image.pixels); }, "The pixels as bytes.")
      .def_buffer([](Rgba8Image& image) {
        return py::buffer_info(image.pixels.data(), 1, py::format_descriptor<std::uint8_t>::format(), 3,
                               {static_cast<py::ssize_t>(image.height), static_cast<py::ssize_t>(image.width),
                                py::ssize_t{4}},
                               {static_cast<py::ssize_t>(image.width) * 4, py::ssize_t{4}, py::ssize_t{1}},
                               /*readonly=*/true);
      });

  py::class_<Texture>(m, "Texture", "A texture resource: the pixels of one image in one of the retail formats.")
      .def_static("unpack", &unpack<Texture>, py::arg("data"), "Decodes a texture.")
      .def_readonly("id", &Texture::id)
      .def_readonly("width", &Texture::width)
      .def_readonly("height", &Texture::height)
      .def_readonly("format_raw", &Texture::format_raw)
      .def_property_readonly("format", [](const Texture& t) { return t.format().to_string(); },
                             "The pixel format's name (\"Dxt1\", \"P8\", \"Other(7)\").")
      .def_readonly("default_palette_id", &Texture::default_palette_id)
      .def_property_readonly("source_data", [](const Texture& t) { return to_bytes(t.source_data); })
      .def("to_rgba8", &texture_image, py::arg("source") = py::none(), py::arg("palette_override") = 0,
           "Converts the pixels to an RGBA8 Image. Palettized formats fetch their palette from `source`'s portal "
           "namespace: `palette_override` when nonzero, else the texture's default palette.");

  m.def("surface_to_rgba8", &surface_image, py::arg("source"), py::arg("surface_id"), py::arg("mip_level") = 0,
        "The pixels of a surface: a solid surface gives a 1 x 1 image of its colour, a textured one its surface "
        "texture's image at `mip_level` with the surface's palette.");

  py::class_<Wave>(m, "Wave", "A wave resource: a WAVEFORMATEX header and the raw sample bytes.")
      .def_static("unpack", &unpack<Wave>, py::arg("data"), "Decodes a wave.")
      .def_readonly("id", &Wave::id)
      .def_readonly("header_size", &Wave::header_size)
      .def_readonly("data_size", &Wave::data_size)
      .def_property_readonly("header", [](const Wave& w) { return to_bytes(w.header); })
      .def_property_readonly("data", [](const Wave& w) { return to_bytes(w.data); })
      .def_property_readonly(
          "sample_rate", [](const Wave& w) -> std::optional<std::uint32_t> {
            if (auto format = w.format()) return format->sample_rate;
            return std::nullopt;
          },
          "Samples per second, or None when the header is shorter than WAVEFORMATEX.")
      .def("to_riff_wav", [](const Wave& w) { return to_bytes(w.to_riff_wav()); },
           "A RIFF WAV file holding the stored header and samples.");
}

}  // namespace quorvane::python
