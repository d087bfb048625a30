#pragma once
// Fetching and decoding one record from an export's source.

#include <cstdint>
#include <string_view>

#include "quorvane/export/model.hpp"

namespace quorvane {

/// Record T of (ns, id): the fetch's error, or the decoder's.
template <class T>
Result<T> load_record(const ExportSource& source, std::string_view ns, std::uint32_t id) {
  auto bytes = source.fetch(ns, id);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return T::unpack(*bytes);
}

}  // namespace quorvane
