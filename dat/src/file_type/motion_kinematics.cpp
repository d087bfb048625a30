/*
 * Holds, per motion table id, each cycle's optional velocity and omega, plus a map from setup id
 * to that setup's motion table. build derives it from parsed setups and motion tables. read,
 * write, pack and unpack move it to and from bytes. cycle_kinematics answers single lookups
 * against the built or loaded tables. Each table is stored with its own id, and that id becomes
 * its map key on read, so write refuses any entry whose key differs.
 */
#include "quorvane/dat/file_type/motion_kinematics.hpp"

#include <fmt/format.h>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/file_type/file_type.hpp"
#include "quorvane/dat/file_type/motion_table.hpp"
#include "quorvane/dat/file_type/setup_model.hpp"
#include "quorvane/dat/graphics.hpp"

namespace quorvane {

ReadResult<MotionCommandKinematics> MotionCommandKinematics::read(BinReader& r) {
  MotionCommandKinematics k;
  // The presence byte's bits choose which vectors follow; any other bits in it are ignored.
  QV_TRY(const std::uint8_t presence, r.read_u8());
  if (presence & HAS_VELOCITY) {
    QV_TRY(k.velocity, read_vector3(r));
  }
  if (presence & HAS_OMEGA) {
    QV_TRY(k.omega, read_vector3(r));
  }
  return k;
}

void MotionCommandKinematics::write(BinWriter& w) const {
  // The presence byte is rebuilt from which optionals hold a value, so the write reads back to the
  // same fields.
  w.write_u8(static_cast<std::uint8_t>((velocity ? HAS_VELOCITY : 0) | (omega ? HAS_OMEGA : 0)));
  if (velocity) write_vector3(w, *velocity);
  if (omega) write_vector3(w, *omega);
}

// Only the id, the default style and each cycle's velocity and omega are kept, under the same
// cycle keys as the source table.
MotionTableKinematics MotionTableKinematics::from_table(const MotionTable& table) {
  MotionTableKinematics k;
  k.id = table.id;
  k.default_style = table.default_style;
  for (const auto& [key, data] : table.cycles) {
    k.cycles.emplace(key, MotionCommandKinematics{data.velocity, data.omega});
  }
  return k;
}

ReadResult<MotionTableKinematics> MotionTableKinematics::read(BinReader& r) {
  MotionTableKinematics t;
  QV_TRY(t.id, r.read_u32());
  QV_TRY(t.default_style, r.read_u32());
  QV_TRY(const std::uint32_t count, r.read_u32());
  QV_TRY(t.cycles, read_keyed_entries<std::uint32_t>(r, count, [&] { return MotionCommandKinematics::read(r); }));
  return t;
}

void MotionTableKinematics::write(BinWriter& w) const {
  w.write_u32(id);
  w.write_u32(default_style);
  w.write_u32(static_cast<std::uint32_t>(cycles.size()));
  write_keyed_entries(w, cycles, [&](const MotionCommandKinematics& k) { k.write(w); });
}

MotionKinematics MotionKinematics::build(std::span<const SetupModel> setups,
                                         std::span<const MotionTable> motion_tables) {
  MotionKinematics k;
  for (const auto& setup : setups) {
    for (const auto& id : setup.trailer_ids) {
      // A trailer id whose top byte equals the MotionTable file type marks that setup's motion
      // table. Only the first such id per setup is kept, and a later setup with the same id
      // replaces an earlier entry.
      if (id && (*id >> 24) == value_of(DatFileType::MotionTable)) {
        k.setup_defaults.insert_or_assign(setup.id, *id);
        break;
      }
    }
  }
  // If two tables share an id, the later one wins.
  for (const auto& table : motion_tables) k.tables.insert_or_assign(table.id, MotionTableKinematics::from_table(table));
  return k;
}

ReadResult<MotionKinematics> MotionKinematics::read(BinReader& r) {
  MotionKinematics m;
  QV_TRY(m.magic, r.read_u32());
  QV_TRY(m.version, r.read_u32());
  QV_TRY(const std::uint32_t setup_count, r.read_u32());
  QV_TRY(m.setup_defaults, read_keyed_entries<std::uint32_t>(r, setup_count, [&] { return r.read_u32(); }));
  QV_TRY(const std::uint32_t table_count, r.read_u32());
  // Tables are read one at a time because each one's key is its own stored id; a repeated id keeps
  // the last table read.
  for (std::uint32_t i = 0; i < table_count; ++i) {
    QV_TRY(auto table, MotionTableKinematics::read(r));
    const std::uint32_t id = table.id;
    m.tables.insert_or_assign(id, std::move(table));
  }
  return m;
}

Result<MotionKinematics> MotionKinematics::unpack(std::span<const std::uint8_t> bytes) {
  return unpack_resource(bytes, MotionKinematics::read);
}

ReadResult<void> MotionKinematics::write(BinWriter& w) const {
  // A table is read back under its own id: a key that differs would move it.
  for (const auto& [key, table] : tables) {
    if (key != table.id) {
      return std::unexpected(BinReadError::custom(
          w.position(), fmt::format("cannot write MotionKinematics: tables key 0x{:08X} holds table 0x{:08X}", key,
                                    table.id)));
    }
  }
  w.write_u32(magic);
  w.write_u32(version);
  w.write_u32(static_cast<std::uint32_t>(setup_defaults.size()));
  write_keyed_entries(w, setup_defaults, [&](std::uint32_t table_id) { w.write_u32(table_id); });
  w.write_u32(static_cast<std::uint32_t>(tables.size()));
  for (const auto& [key, table] : tables) table.write(w);
  return {};
}

Result<std::vector<std::uint8_t>> MotionKinematics::pack() const {
  return pack_resource([&](BinWriter& w) { return write(w); });
}

const MotionCommandKinematics* MotionKinematics::cycle_kinematics(std::uint32_t table_id, std::uint32_t style,
                                                                  std::uint32_t motion) const {
  const auto table = tables.find(table_id);
  if (table == tables.end()) return nullptr;
  // The style goes in the high 16 bits and the masked motion below it. For example, style
  // 0x8000003D and motion 0x45000005 give 0x003D0005. The function returns null when the table or
  // the cycle is missing. The pointer is into `tables` and stays valid only while that map is
  // unchanged.
  const std::uint32_t key = (style << 16) | (motion & 0xFFFFF);
  const auto cycle = table->second.cycles.find(key);
  return cycle == table->second.cycles.end() ? nullptr : &cycle->second;
}

}  // namespace quorvane
