#pragma once
// Shared helpers of the fuzz targets: a selector byte in front of the
// payload, and a check that turns a broken promise into a crash the fuzzer
// reports.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace quorvane::fuzz {

/// The first byte picks what to exercise; the rest is the payload.
struct Selected {
  std::uint8_t selector = 0;
  std::span<const std::uint8_t> payload;
};

inline Selected select(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  return {data[0], std::span(data + 1, size - 1)};
}

/// Aborts (a finding) when `ok` is false.
inline void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace quorvane::fuzz
