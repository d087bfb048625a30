#pragma once
// The derived files the explorer serves (PNG, WAV, binary glTF), made by the
// same code as qv export. Every such file the server sends comes through
// here, so where they are made can change in this one place.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/export/resource_export.hpp"
#include "sources.hpp"

namespace qv {

/// A derived file and the warnings its export gave: problems that did not
/// stop it, such as a surface that could not be fetched and was left
/// untextured. Each warning is one line.
struct MediaFile {
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> warnings;
};

/// Asked at each resource an export reads; once true, the export stops
/// there and fails. Empty for an export that always runs to its end.
using CancelCheck = std::function<bool()>;

/// The PNG of a texture or surface. Each of these fails with a ToolError
/// ("LABEL: NS:0xID: reason") when the resource or one it needs is
/// missing or damaged, or when the kind has no such form.
MediaFile media_png(const SourceStack& stack, std::string_view label, std::string_view ns,
                     std::uint32_t id, const quorvane::ImageOptions& image, const CancelCheck& cancelled = {});
/// The WAV of a wave.
MediaFile media_wav(const SourceStack& stack, std::string_view label, std::string_view ns,
                     std::uint32_t id, const CancelCheck& cancelled = {});
/// The binary glTF of a mesh, setup (with its animations), interior cell or
/// landblock, with qv export's defaults; of an animation, on `setup`.
MediaFile media_glb(const SourceStack& stack, std::string_view label, std::string_view ns,
                     std::uint32_t id, std::optional<std::uint32_t> setup = std::nullopt,
                     const CancelCheck& cancelled = {});

}  // namespace qv
