/*
 * Decodes the sound table resource: an id, a signed hash key, then two counted keyed collections.
 * The first maps u32 keys to three floats, and the second maps u32 sound codes to lists of wave
 * entries. resolve_sound answers a code with the wave id of that code's first entry.
 */
#include "quorvane/dat/file_type/sound_table.hpp"

#include "quorvane/dat/binary.hpp"

#include <algorithm>

namespace quorvane {

namespace {

// Matches one stored entry: a u32 wave id followed by three f32 values, four bytes each.
constexpr std::size_t SOUND_ENTRY_SIZE = 16;

ReadResult<SoundEntry> read_sound_entry(BinReader& r) {
  SoundEntry e;
  QV_TRY(e.wave_did, r.read_u32());
  QV_TRY(e.priority, r.read_f32());
  QV_TRY(e.probability, r.read_f32());
  QV_TRY(e.volume, r.read_f32());
  return e;
}

ReadResult<SoundData> read_sound_data(BinReader& r) {
  SoundData d;
  QV_TRY(const std::uint32_t count, r.read_u32());
  QV_TRY(d.entries, read_list(r, count, SOUND_ENTRY_SIZE, [&] { return read_sound_entry(r); }));
  QV_TRY(d.unknown, r.read_u32());
  return d;
}

// A signed count where zero or less means none.
ReadResult<std::uint64_t> read_count(BinReader& r) {
  QV_TRY(const std::int32_t count, r.read_i32());
  // Negative counts clamp to zero, so -3 reads no entries instead of wrapping to a huge unsigned
  // count.
  return static_cast<std::uint64_t>(std::max(count, 0));
}

}  // namespace

ReadResult<SoundTable> SoundTable::read(BinReader& r) {
  SoundTable t;
  QV_TRY(t.id, r.read_u32());
  QV_TRY(t.hash_key, r.read_i32());
  QV_TRY(const std::uint64_t hash_count, read_count(r));
  QV_TRY(t.hashes, read_keyed_entries<std::uint32_t>(r, hash_count, [&] { return read_array<float, 3>(r); }));
  QV_TRY(const std::uint64_t sound_count, read_count(r));
  QV_TRY(t.sounds, read_keyed_entries<std::uint32_t>(r, sound_count, [&] { return read_sound_data(r); }));
  return t;
}

Result<SoundTable> SoundTable::unpack(std::span<const std::uint8_t> bytes) {
  BinReader r(bytes);
  return read(r);
}

std::optional<std::uint32_t> SoundTable::resolve_sound(std::uint32_t code) const {
  const auto it = sounds.find(code);
  // An unknown code and a code with an empty entry list both give no wave.
  if (it == sounds.end() || it->second.entries.empty()) return std::nullopt;
  return it->second.entries.front().wave_did;
}

}  // namespace quorvane
