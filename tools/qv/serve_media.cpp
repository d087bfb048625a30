#include "serve_media.hpp"

#include "export.hpp"

namespace qv {

std::vector<std::uint8_t> media_png(const SourceStack& stack, std::string_view label, std::string_view ns,
                                    std::uint32_t id, const ImageChoice& choice) {
  ExportSettings settings;
  settings.palette_surface = choice.palette_surface;
  settings.mip = choice.mip;
  if (choice.map == ImageChoice::Map::Normal) settings.normal_map = choice.strength;
  if (choice.map == ImageChoice::Map::Height) settings.height_map = choice.strength;
  return export_resource(stack, label, ns, id, settings);
}

std::vector<std::uint8_t> media_wav(const SourceStack& stack, std::string_view label, std::string_view ns,
                                    std::uint32_t id) {
  return export_resource(stack, label, ns, id, {});
}

std::vector<std::uint8_t> media_glb(const SourceStack& stack, std::string_view label, std::string_view ns,
                                    std::uint32_t id) {
  ExportSettings settings;
  settings.binary_gltf = true;
  return export_resource(stack, label, ns, id, settings);
}

}  // namespace qv
