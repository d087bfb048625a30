/*
 * Makes each derived file the server sends by running the export library's export_resource on one
 * resource. The resource kind is looked up first. An export source is then built from the stack,
 * its warnings are collected one line each into the MediaFile, and the caller's cancel check is
 * attached. The bytes of the first file produced are returned. The three public functions differ
 * only in the ExportOptions they pass, and every failure is raised as a ToolError through fail or
 * fail_resource.
 */
#include "serve_media.hpp"

#include "export.hpp"
#include "qv.hpp"

namespace qv {

namespace {

/// The one file qv export writes for (ns, id), with qv export's choices.
MediaFile exported(const SourceStack& stack, std::string_view label, std::string_view ns, std::uint32_t id,
                   const quorvane::ExportOptions& options, const CancelCheck& cancelled) {
  const auto kind = kind_of(ns, id);
  // An id whose kind is unknown fails before any resource is read.
  if (!kind) fail(fmt::format("{}: {}:0x{:08X}: the id names no known resource kind", label, ns, id));
  MediaFile file;
  auto source = export_source(stack, ns, *kind);
  source.warn = [&file](const std::string& text) { file.warnings.push_back(one_line(text)); };
  // When the check turns true, the export stops at its next read and returns an error, which
  // fail_resource raises.
  source.cancelled = cancelled;
  auto files = quorvane::export_resource(source, *kind, id, "preview", options);
  if (!files) fail_resource(label, ns, id, files.error());
  // A .png, .wav or .glb is a single file.
  file.bytes = std::move(files->front().bytes);
  return file;
}

}  // namespace

MediaFile media_png(const SourceStack& stack, std::string_view label, std::string_view ns,
                     std::uint32_t id, const quorvane::ImageOptions& image, const CancelCheck& cancelled) {
  // Only the caller's image options and the container differ from the defaults; terrain is left
  // empty.
  return exported(stack, label, ns, id, {.container = quorvane::GltfContainer::Glb, .image = image, .terrain = {}},
                  cancelled);
}

MediaFile media_wav(const SourceStack& stack, std::string_view label, std::string_view ns,
                     std::uint32_t id, const CancelCheck& cancelled) {
  // The WAV takes the default export options.
  return exported(stack, label, ns, id, {}, cancelled);
}

MediaFile media_glb(const SourceStack& stack, std::string_view label, std::string_view ns,
                     std::uint32_t id, std::optional<std::uint32_t> setup, const CancelCheck& cancelled) {
  quorvane::ExportOptions options{.container = quorvane::GltfContainer::Glb, .image = {}, .terrain = {}};
  // Left empty unless the resource is an animation that needs a setup to be posed on.
  options.animation.setup = setup;
  return exported(stack, label, ns, id, options, cancelled);
}

}  // namespace qv
