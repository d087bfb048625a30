/*
 * Reads and writes the records of an interior cell: a portal is four 16-bit fields, a stab is an
 * id and a frame, and an EnvCell is a fixed header, lists whose counts sit ahead of them, and two
 * tails that appear only when their flag bits are set. EnvCell::write emits fields in the same
 * order EnvCell::read consumes them, so a read cell packs back to the same layout. Before writing,
 * it checks that the flags agree with which tails hold data. It also checks that each list length
 * fits the width of its stored count.
 */
#include "quorvane/dat/file_type/env_cell.hpp"

#include "quorvane/dat/binary.hpp"

#include <limits>

namespace quorvane {

// Four 16-bit fields in the order that write emits them.
ReadResult<CellPortal> CellPortal::read(BinReader& r) {
  return read_fixed(r, [&]() -> ReadResult<CellPortal> {
    CellPortal p;
    QV_FIELD(p.flags, r.read_u16(), "flags", "CellPortal");
    QV_FIELD(p.polygon_id, r.read_u16(), "polygon_id", "CellPortal");
    QV_FIELD(p.other_cell_id, r.read_u16(), "other_cell_id", "CellPortal");
    QV_FIELD(p.other_portal_id, r.read_u16(), "other_portal_id", "CellPortal");
    return p;
  });
}

void CellPortal::write(BinWriter& w) const {
  w.write_u16(flags);
  w.write_u16(polygon_id);
  w.write_u16(other_cell_id);
  w.write_u16(other_portal_id);
}

ReadResult<Stab> Stab::read(BinReader& r) {
  return read_fixed(r, [&]() -> ReadResult<Stab> {
    Stab s;
    QV_FIELD(s.stab_id, r.read_u32(), "stab_id", "Stab");
    QV_FIELD(s.position, read_frame(r), "position", "Stab");
    return s;
  });
}

void Stab::write(BinWriter& w) const {
  w.write_u32(stab_id);
  write_frame(w, position);
}

// The three counts come before the lists they size. The surfaces come before environment_id, while
// the portals and visible cells follow the frame.
ReadResult<EnvCell> EnvCell::read(BinReader& r) {
  EnvCell cell;
  QV_TRY(cell.id, r.read_u32());
  QV_TRY(cell.flags, r.read_u32());
  QV_TRY(cell.cell_id, r.read_u32());
  // Surface and portal counts are one byte each, so the format holds at most 255 of either;
  // visible cells allow up to 65535.
  QV_TRY(const std::uint8_t surface_count, r.read_u8());
  QV_TRY(const std::uint8_t portal_count, r.read_u8());
  QV_TRY(const std::uint16_t visible_cell_count, r.read_u16());
  QV_TRY(cell.surfaces, read_values<std::uint16_t>(r, surface_count));
  QV_TRY(cell.environment_id, r.read_u16());
  QV_TRY(cell.cell_structure, r.read_u16());
  QV_TRY(cell.position, read_frame(r));
  QV_TRY(cell.portals, read_list(r, portal_count, 8, [&] { return CellPortal::read(r); }));
  QV_TRY(cell.visible_cells, read_values<std::uint16_t>(r, visible_cell_count));
  // Static objects are stored only when the flag is set, and then carry their own 32-bit count.
  if (cell.flags & HAS_STATIC_OBJS) {
    QV_TRY(const std::uint32_t count, r.read_u32());
    QV_TRY(cell.static_objects, read_list(r, count, 32, [&] { return Stab::read(r); }));
  }
  // When the flag is clear, restriction_obj stays empty, which is what check_layout later demands.
  if (cell.flags & HAS_RESTRICTION_OBJ) {
    QV_TRY(cell.restriction_obj, r.read_u32());
  }
  return cell;
}

Result<EnvCell> EnvCell::unpack(std::span<const std::uint8_t> bytes) { return unpack_resource(bytes, read); }

namespace {

/// Writes a list length as `Count`, or fails at the count's position.
template <class Count>
ReadResult<void> write_count(BinWriter& w, std::size_t count) {
  // For example, 256 surfaces exceed the uint8_t maximum of 255 and fail here instead of being
  // written as a truncated count.
  if (count > std::numeric_limits<Count>::max()) {
    return std::unexpected(BinReadError::custom(w.position(), "out of range integral type conversion attempted"));
  }
  w.write(static_cast<Count>(count));
  return {};
}

/// What the layout flags leave out must be empty, and a restriction object
/// they announce must be present: flags and data that disagree would write
/// a cell that loses data or cannot be read back.
ReadResult<void> check_layout(const BinWriter& w, const EnvCell& cell) {
  // Static objects must be empty when the flag is clear, because write would otherwise drop them
  // silently.
  if (!(cell.flags & EnvCell::HAS_STATIC_OBJS)) {
    QV_CHECK(check_length(w, "EnvCell", "static_objects", cell.static_objects.size(), 0, "HAS_STATIC_OBJS is clear"));
  }
  // The presence of a restriction object (1 or 0) must equal the flag bit: set with no value, or
  // clear with a value, fails.
  const bool stored = (cell.flags & EnvCell::HAS_RESTRICTION_OBJ) != 0;
  return check_length(w, "EnvCell", "restriction_obj", cell.restriction_obj ? 1 : 0, stored ? 1 : 0,
                      stored ? "HAS_RESTRICTION_OBJ is set" : "HAS_RESTRICTION_OBJ is clear");
}

}  // namespace

ReadResult<void> EnvCell::write(BinWriter& w) const {
  // check_layout takes the writer as const, so a flag mismatch fails before this call writes any
  // byte.
  QV_CHECK(check_layout(w, *this));
  w.write_u32(id);
  w.write_u32(flags);
  w.write_u32(cell_id);
  // Counts are narrowed to the widths read expects: one byte, one byte, then two bytes.
  QV_CHECK(write_count<std::uint8_t>(w, surfaces.size()));
  QV_CHECK(write_count<std::uint8_t>(w, portals.size()));
  QV_CHECK(write_count<std::uint16_t>(w, visible_cells.size()));
  write_values<std::uint16_t>(w, surfaces);
  w.write_u16(environment_id);
  w.write_u16(cell_structure);
  write_frame(w, position);
  for (const CellPortal& p : portals) p.write(w);
  write_values<std::uint16_t>(w, visible_cells);
  if (flags & HAS_STATIC_OBJS) {
    QV_CHECK(write_count<std::uint32_t>(w, static_objects.size()));
    for (const Stab& s : static_objects) s.write(w);
  }
  // Writing on presence alone matches the flag, since check_layout has already tied the two
  // together.
  if (restriction_obj) w.write_u32(*restriction_obj);
  return {};
}

Result<std::vector<std::uint8_t>> EnvCell::pack() const {
  return pack_resource([&](BinWriter& w) { return write(w); });
}

// Only the surface list is cleared; a later pack writes a surface count of 0.
void EnvCell::prune() { surfaces.clear(); }

}  // namespace quorvane
