/*
 * Checks namespace labels stored as fixed-size, zero-padded byte arrays, names the combinations of
 * entry flags, and gives resource sources default listing, counting and copy-into-buffer
 * behaviour. LayeredResourceResolver asks its sources for a key's metadata in layer order. It
 * keeps one copy, stopping at the first unpruned one, and sends every byte read and metadata query
 * to that layer alone. Namespaces from all layers are merged in first-seen order without
 * duplicates.
 */
#include "quorvane/dat/resource.hpp"

#include "quorvane/dat/binary.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quorvane {

namespace {

// Raised when a fetched resource's length differs from the buffer the caller sized for it; the id
// prints as eight upper-case hex digits.
DatError size_mismatch(std::uint32_t file_id, std::size_t room, std::size_t size) {
  return DatError::corruption(
      fmt::format("resource {:08X} has {} bytes, not the {} its room was made for", file_id, size, room));
}

// Position and description of the first invalid UTF-8 sequence, or none.
std::optional<std::string> utf8_problem(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t b0 = s[i];
    std::size_t len = 0;
    // lower and upper bound the first continuation byte only. Lead bytes E0, ED, F0 and F4 narrow
    // that range so overlong forms, surrogates and code points above U+10FFFF are refused.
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
      // C0, C1, F5..FF and a stray continuation byte 80..BF can never start a sequence.
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    std::size_t k = 1;
    for (; k < len; ++k) {
      // Running off the end is reported as incomplete rather than invalid.
      if (i + k >= s.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const std::uint8_t b = s[i + k];
      // k counts the bytes accepted so far; e.g. E0 80 fails at k = 1 because 80 is below A0, and
      // it is reported as a 1-byte sequence.
      if (b < lower || b > upper) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
      // Every continuation byte after the first may be anything in 80..BF.
      lower = 0x80;
      upper = 0xBF;
    }
    i += len;
  }
  return std::nullopt;
}

}  // namespace

// The label must be 1 to SIZE bytes long and hold no NUL, because as_str ends the label at the
// first zero byte. Unlike from_bytes, this does not check UTF-8.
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
  // Everything after the first zero must also be zero, so "ab\0c\0…" is refused; the label is
  // exactly the bytes before the first zero.
  if (std::any_of(first_zero, bytes.end(), [](std::uint8_t b) { return b != 0; })) {
    return std::unexpected(
        DatError::invalid_namespace("namespace bytes must be zero-padded without embedded trailing data"));
  }
  // An all-zero array has a zero-length label.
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
  // strnlen stops at SIZE, so a label that fills every byte has no terminator and still reads as
  // SIZE characters.
  return std::string_view(begin, strnlen(begin, SIZE));
}

std::string ResourceNamespace::debug_string() const {
  // Prints every raw byte, padding included.
  return fmt::format("ResourceNamespace {{ bytes: [{}] }}", fmt::join(bytes_, ", "));
}

std::string_view EntryFlags::text() const {
  static constexpr std::string_view TEXTS[] = {"-",      "lrs",        "zstd",        "lrs,zstd",
                                               "pruned", "lrs,pruned", "zstd,pruned", "lrs,zstd,pruned"};
  // Any bits other than these three flags are masked off before the table lookup.
  return TEXTS[bits & (LRS | ZSTD | PRUNED)];
}

// By default a source lists nothing, so entry_count reports 0 unless for_each_entry is overridden.
Result<void> ResourceSource::for_each_entry(const EntryVisitor&) const { return {}; }

// Fetches the whole resource, then copies it. The length must equal out's exactly; otherwise a
// corruption error is returned and out is left unwritten.
Result<void> ResourceSource::read_file_into(const ResourceKey& key, std::span<std::uint8_t> out) const {
  QV_TRY(const auto bytes, get_file_by_key(key));
  if (bytes.size() != out.size()) return std::unexpected(size_mismatch(key.file_id, out.size(), bytes.size()));
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return {};
}

Result<std::uint64_t> ResourceSource::entry_count() const {
  std::uint64_t count = 0;
  // A failed walk returns its error instead of a partial count.
  auto walked = for_each_entry([&](const SourceEntry&) { ++count; });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return count;
}

std::optional<LayeredResourceResolver::Serving> LayeredResourceResolver::serving(const ResourceKey& key) const {
  std::optional<Serving> chosen;
  for (std::size_t layer = 0; layer < sources_.size(); ++layer) {
    const auto meta = sources_[layer]->get_metadata_by_key(key);
    if (!meta) continue;
    // The first copy found is taken. A later copy replaces it only when replaces, given the
    // current and candidate pruned flags, says so.
    if (!chosen || replaces(chosen->metadata.is_pruned, meta->is_pruned)) chosen = Serving{layer, *meta};
    // Nothing replaces a full copy: the later layers need not be asked.
    if (!chosen->metadata.is_pruned) break;
  }
  return chosen;
}

Result<std::vector<std::uint8_t>> LayeredResourceResolver::get_file_by_key(const ResourceKey& key) const {
  // The chosen layer's answer stands, even an error: a later copy does not replace it.
  if (const auto chosen = serving(key)) return sources_[chosen->layer]->get_file_by_key(key);
  return std::unexpected(DatError::not_found(key.file_id));
}

Result<void> LayeredResourceResolver::read_file_into(const ResourceKey& key, std::span<std::uint8_t> out) const {
  // Uses the same layer choice as get_file_by_key, so the bytes come from the copy that
  // get_metadata_by_key describes.
  if (const auto chosen = serving(key)) return sources_[chosen->layer]->read_file_into(key, out);
  return std::unexpected(DatError::not_found(key.file_id));
}

std::optional<ResourceMetadata> LayeredResourceResolver::get_metadata_by_key(const ResourceKey& key) const {
  const auto chosen = serving(key);
  if (!chosen) return std::nullopt;
  return chosen->metadata;
}

std::vector<std::string> LayeredResourceResolver::namespaces() const {
  std::vector<std::string> out;
  for (const auto& source : sources_) {
    for (auto& ns : source->namespaces()) {
      // The linear search keeps the first-seen order across layers and drops repeats.
      if (std::ranges::find(out, ns) == out.end()) out.push_back(std::move(ns));
    }
  }
  return out;
}

bool LayeredResourceResolver::has_namespace(std::string_view ns) const {
  // True if any layer holds the namespace, whether or not that layer would be chosen for a given
  // key.
  return std::any_of(sources_.begin(), sources_.end(), [&](const auto& s) { return s->has_namespace(ns); });
}

}  // namespace quorvane
