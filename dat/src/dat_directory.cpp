#include "quorvane/dat/dat_directory.hpp"

#include <algorithm>
#include <functional>

namespace quorvane {

// ---- Entries ---------------------------------------------------------------------------

ReadResult<DatFileEntry> DatFileEntry::read(BinReader& r) {
  return read_fixed(r, [&]() -> ReadResult<DatFileEntry> {
    DatFileEntry e;
    QV_FIELD(e.bit_flags, r.read_u32(), "bit_flags", "DatFileEntry");
    QV_FIELD(e.id, r.read_u32(), "id", "DatFileEntry");
    QV_FIELD(e.offset, r.read_u32(), "offset", "DatFileEntry");
    QV_FIELD(e.size, r.read_u32(), "size", "DatFileEntry");
    QV_FIELD(e.timestamp, r.read_u32(), "timestamp", "DatFileEntry");
    QV_FIELD(e.version, r.read_u32(), "version", "DatFileEntry");
    return e;
  });
}

void DatFileEntry::write(BinWriter& w) const {
  for (std::uint32_t v : {bit_flags, id, offset, size, timestamp, version}) w.write_u32(v);
}

// ---- Directory -------------------------------------------------------------------------

const DatFileEntry* DatDirectory::find(std::uint32_t id) const {
  if (entries_.empty()) return nullptr;
  // A binary search whose steps are computed rather than branched on: ids
  // are looked up in no order a branch predictor could learn, and each
  // mispredicted step cost more than the whole comparison. The entry sought
  // stays within [base, base + count).
  const DatFileEntry* base = entries_.data();
  std::size_t count = entries_.size();
  while (count > 1) {
    const std::size_t half = count / 2;
    base += static_cast<std::size_t>(base[half - 1].id < id) * half;
    count -= half;
  }
  return base->id == id ? base : nullptr;
}

std::optional<DatDirectory> DatDirectory::from_key_order(std::vector<DatFileEntry>& entries) {
  // Strictly ascending: no two neighbours with the second id at or below the first.
  if (std::ranges::adjacent_find(entries, std::greater_equal{}, &DatFileEntry::id) != entries.end()) {
    return std::nullopt;
  }
  DatDirectory directory;
  directory.entries_ = std::move(entries);
  return directory;
}

DatDirectory DatDirectory::from_walk_order(std::vector<DatFileEntry> entries) {
  // A stable sort keeps entries sharing an id in the order met, so the last
  // of each run is the one kept.
  std::ranges::stable_sort(entries, {}, &DatFileEntry::id);
  std::size_t kept = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (k + 1 < entries.size() && entries[k + 1].id == entries[k].id) continue;
    entries[kept++] = entries[k];
  }
  entries.resize(kept);
  DatDirectory directory;
  directory.entries_ = std::move(entries);
  return directory;
}

}  // namespace quorvane
