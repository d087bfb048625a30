#include "quorvane/dat/dat_directory.hpp"

#include "quorvane/dat/binary.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <random>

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

namespace {

// The odd multiplier of the slot hash, drawn once per process: ids a
// damaged or hostile file lists cannot be chosen to pile into one run of
// slots, as they could against a fixed one.
std::uint64_t slot_multiplier() {
  static const std::uint64_t multiplier = [] {
    std::random_device seed;
    return ((std::uint64_t{seed()} << 32) ^ seed()) | 1;
  }();
  return multiplier;
}

}  // namespace

std::size_t DatDirectory::slot_of(std::uint32_t id) const {
  // Multiplicative hashing: the product's top bits, which every bit of the id
  // stirs (ids of one kind differ in their low bits only).
  return static_cast<std::size_t>((std::uint64_t{id} * slot_multiplier()) >> (64 - slot_bits_));
}

const DatFileEntry* DatDirectory::find(std::uint32_t id) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = slot_of(id);; slot = (slot + 1) & mask) {
    const std::uint32_t held = slots_[slot];
    if (held == 0) return nullptr;
    if (entries_[held - 1].id == id) return &entries_[held - 1];
  }
}

DatDirectory::DatDirectory(std::vector<DatFileEntry> entries) : entries_(std::move(entries)) {
  if (entries_.empty()) return;
  // At least twice as many slots as entries, so that runs of taken slots
  // stay short; a power of two, so that the hash's top bits pick the slot.
  const std::size_t count = std::bit_ceil(2 * entries_.size());
  slot_bits_ = std::countr_zero(count);
  slots_.assign(count, 0);
  const std::size_t mask = count - 1;
  for (std::size_t position = 0; position < entries_.size(); ++position) {
    std::size_t slot = slot_of(entries_[position].id);
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(position + 1);
  }
}

std::optional<DatDirectory> DatDirectory::from_key_order(std::vector<DatFileEntry>& entries) {
  // Strictly ascending: no two neighbours with the second id at or below the first.
  if (std::ranges::adjacent_find(entries, std::greater_equal{}, &DatFileEntry::id) != entries.end()) {
    return std::nullopt;
  }
  return DatDirectory(std::move(entries));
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
  return DatDirectory(std::move(entries));
}

}  // namespace quorvane
