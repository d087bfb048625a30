#include "quorvane/dat/resource.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quorvane {

namespace {

// Position and description of the first invalid UTF-8 sequence, or none.
std::optional<std::string> utf8_problem(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t b0 = s[i];
    std::size_t len = 0;
    std::uint8_t lower = 0x80, upper = 0xBF;
    if (b0 < 0x80) {
      ++i;
      continue;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lower = 0xA0;
      if (b0 == 0xED) upper = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lower = 0x90;
      if (b0 == 0xF4) upper = 0x8F;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    std::size_t k = 1;
    for (; k < len; ++k) {
      if (i + k >= s.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const std::uint8_t b = s[i + k];
      if (b < lower || b > upper) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
      lower = 0x80;
      upper = 0xBF;
    }
    i += len;
  }
  return std::nullopt;
}

}  // namespace

Result<ResourceNamespace> ResourceNamespace::create(std::string_view label) {
  if (label.empty()) return std::unexpected(DatError::invalid_namespace("namespace label cannot be empty"));
  if (label.size() > SIZE) {
    return std::unexpected(
        DatError::invalid_namespace(fmt::format("namespace label '{}' exceeds {} bytes", label, SIZE)));
  }
  if (label.find('\0') != std::string_view::npos) {
    return std::unexpected(
        DatError::invalid_namespace(fmt::format("namespace label '{}' contains a NUL byte", label)));
  }
  ResourceNamespace ns;
  std::memcpy(ns.bytes_.data(), label.data(), label.size());
  return ns;
}

Result<ResourceNamespace> ResourceNamespace::from_bytes(const std::array<std::uint8_t, SIZE>& bytes) {
  const auto first_zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  const auto n = static_cast<std::size_t>(first_zero - bytes.begin());
  if (std::any_of(first_zero, bytes.end(), [](std::uint8_t b) { return b != 0; })) {
    return std::unexpected(
        DatError::invalid_namespace("namespace bytes must be zero-padded without embedded trailing data"));
  }
  if (n == 0) return std::unexpected(DatError::invalid_namespace("namespace label cannot be empty"));
  if (auto problem = utf8_problem(std::span(bytes.data(), n))) {
    return std::unexpected(
        DatError::invalid_namespace(fmt::format("namespace bytes are not valid UTF-8: {}", *problem)));
  }
  ResourceNamespace ns;
  ns.bytes_ = bytes;
  return ns;
}

std::string_view ResourceNamespace::as_str() const {
  const auto* begin = reinterpret_cast<const char*>(bytes_.data());
  return std::string_view(begin, strnlen(begin, SIZE));
}

std::string ResourceNamespace::debug_string() const {
  return fmt::format("ResourceNamespace {{ bytes: [{}] }}", fmt::join(bytes_, ", "));
}

Result<std::vector<std::uint8_t>> LayeredResourceResolver::get_file_by_key(const ResourceKey& key) const {
  const ResourceSource* fallback = nullptr;
  for (const auto& source : sources_) {
    const auto meta = source->get_metadata_by_key(key);
    if (!meta) continue;
    if (!meta->is_pruned) return source->get_file_by_key(key);
    if (fallback == nullptr) fallback = source.get();
  }
  if (fallback != nullptr) return fallback->get_file_by_key(key);
  return std::unexpected(DatError::not_found(key.file_id));
}

std::optional<ResourceMetadata> LayeredResourceResolver::get_metadata_by_key(const ResourceKey& key) const {
  std::optional<ResourceMetadata> fallback;
  for (const auto& source : sources_) {
    auto meta = source->get_metadata_by_key(key);
    if (!meta) continue;
    if (!meta->is_pruned) return meta;
    if (!fallback) fallback = meta;
  }
  return fallback;
}

bool LayeredResourceResolver::has_namespace(std::string_view ns) const {
  return std::any_of(sources_.begin(), sources_.end(), [&](const auto& s) { return s->has_namespace(ns); });
}

}  // namespace quorvane
