#include "serve_media.hpp"

#include "export.hpp"
#include "qv.hpp"
#include "quorvane/export/resource_export.hpp"

namespace qv {

namespace {

/// The one file qv export writes for (ns, id), with qv export's choices.
MediaFile exported(const SourceStack& stack, std::string_view label, std::string_view ns, std::uint32_t id,
                   const quorvane::ExportOptions& options) {
  const auto kind = kind_of(ns, id);
  if (!kind) fail(fmt::format("{}: {}:0x{:08X}: the id names no known resource kind", label, ns, id));
  MediaFile file;
  auto source = export_source(stack, ns, *kind);
  source.warn = [&file](const std::string& text) { file.warnings.push_back(one_line(text)); };
  auto files = quorvane::export_resource(source, *kind, id, "preview", options);
  if (!files) fail_resource(label, ns, id, files.error());
  // A .png, .wav or .glb is a single file.
  file.bytes = std::move(files->front().bytes);
  return file;
}

}  // namespace

MediaFile media_png(const SourceStack& stack, std::string_view label, std::string_view ns,
                     std::uint32_t id, const ImageChoice& choice) {
  quorvane::ExportOptions options;
  options.image.palette_surface = choice.palette_surface.value_or(0);
  options.image.mip = choice.mip;
  options.image.map_strength = choice.strength;
  if (choice.map == ImageChoice::Map::Normal) options.image.map = quorvane::ImageMap::Normal;
  if (choice.map == ImageChoice::Map::Height) options.image.map = quorvane::ImageMap::Height;
  return exported(stack, label, ns, id, options);
}

MediaFile media_wav(const SourceStack& stack, std::string_view label, std::string_view ns,
                     std::uint32_t id) {
  return exported(stack, label, ns, id, {});
}

MediaFile media_glb(const SourceStack& stack, std::string_view label, std::string_view ns,
                     std::uint32_t id, std::optional<std::uint32_t> setup) {
  quorvane::ExportOptions options{.container = quorvane::GltfContainer::Glb, .image = {}, .terrain = {}};
  options.animation.setup = setup;
  return exported(stack, label, ns, id, options);
}

}  // namespace qv
