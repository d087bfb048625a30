#pragma once
// Pieces of the archive format that the reader and the writers share and
// that are not part of the public header.

#include <algorithm>
#include <array>
#include <cstdint>

#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/binary.hpp"

namespace quorvane::archive_format {

// 60 × entry_count must fit in 32 bits.
constexpr std::uint32_t MAX_ENTRY_COUNT = UINT32_MAX / QvaEntry::SIZE;

// The 40-byte record of the namespace metadata.
struct QvaNamespaceIndexEntry {
  static constexpr std::size_t SIZE = 40;
  std::array<std::uint8_t, ResourceNamespace::SIZE> ns{};
  std::uint32_t start_index = 0;
  std::uint32_t entry_count = 0;

  static ReadResult<QvaNamespaceIndexEntry> read(BinReader& r) {
    return read_fixed(r, [&]() -> ReadResult<QvaNamespaceIndexEntry> {
      QvaNamespaceIndexEntry e;
      QV_FIELD(const auto ns_bytes, r.read_bytes(ResourceNamespace::SIZE), "namespace", "QvaNamespaceIndexEntry");
      std::copy(ns_bytes.begin(), ns_bytes.end(), e.ns.begin());
      QV_FIELD(e.start_index, r.read_u32(), "start_index", "QvaNamespaceIndexEntry");
      QV_FIELD(e.entry_count, r.read_u32(), "entry_count", "QvaNamespaceIndexEntry");
      return e;
    });
  }

  void write(BinWriter& w) const {
    w.write_bytes(ns);
    w.write_u32(start_index);
    w.write_u32(entry_count);
  }
};

}  // namespace quorvane::archive_format
