#pragma once
// EnvCell: one placed interior cell of the cell database. It names the
// Environment and CellStruct its shape comes from, the surfaces that skin
// it, its placement, its portals to neighbouring cells, the cells visible
// from it, its static objects and an optional restriction object.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quorvane/dat/record_io.hpp"
#include "quorvane/dat/graphics.hpp"

namespace quorvane {

/// A connection to a neighbouring cell, 8 bytes of u16: `flags`,
/// `polygon_id`, `other_cell_id`, `other_portal_id`.
struct CellPortal {
  std::uint16_t flags = 0;            ///< kept as read
  std::uint16_t polygon_id = 0;       ///< the portal polygon in this cell's CellStruct
  std::uint16_t other_cell_id = 0;    ///< the neighbouring cell
  std::uint16_t other_portal_id = 0;  ///< the matching portal there

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<CellPortal> read(BinReader& r);
  /// Writes the record, fields in wire order.
  void write(BinWriter& w) const;
  /// Equal when every field is.
  bool operator==(const CellPortal&) const = default;
};

/// An object placed in a cell, 32 bytes: u32 `stab_id`, then `position`.
struct Stab {
  std::uint32_t stab_id = 0;  ///< the object's file id
  Frame position;             ///< where it stands in the landblock

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<Stab> read(BinReader& r);
  /// Writes the record, fields in wire order.
  void write(BinWriter& w) const;
  /// Equal when every field is.
  bool operator==(const Stab&) const = default;
};

/// Wire layout, no padding: u32 `id`, u32 `flags`, u32 `cell_id`, u8
/// surface count, u8 portal count, u16 visible cell count, the surfaces
/// (u16 each), u16 `environment_id`, u16 `cell_structure`, `position`, the
/// portals, the visible cells (u16 each), [u32 count and the static
/// objects], [u32 `restriction_obj`].
struct EnvCell {
  static constexpr std::uint32_t SEEN_OUTSIDE = 0x1;         ///< no layout effect; kept
  static constexpr std::uint32_t HAS_STATIC_OBJS = 0x2;      ///< the static-object list is stored
  static constexpr std::uint32_t HAS_RESTRICTION_OBJ = 0x8;  ///< `restriction_obj` is stored
  /// The Surface id-range prefix that turns a surface index into a file id.
  static constexpr std::uint32_t SURFACE_ID_PREFIX = 0x08000000;

  /// Surface indices; a surface's file id is `index | SURFACE_ID_PREFIX`.
  std::vector<std::uint16_t> surfaces;
  std::vector<CellPortal> portals;  ///< connections to neighbouring cells
  /// Cells visible from this one.
  std::vector<std::uint16_t> visible_cells;
  /// Stored when `flags` has HAS_STATIC_OBJS (even when empty); must be
  /// empty otherwise.
  std::vector<Stab> static_objects;
  /// Present exactly when `flags` has HAS_RESTRICTION_OBJ.
  std::optional<std::uint32_t> restriction_obj;
  std::uint32_t id = 0;  ///< the record's own file id
  /// Written as stored; HAS_STATIC_OBJS and HAS_RESTRICTION_OBJ decide what
  /// is written.
  std::uint32_t flags = 0;
  /// A second id word (retail data repeats `id`); kept as read.
  std::uint32_t cell_id = 0;
  Frame position;  ///< where the cell stands in its landblock
  /// Index of the Environment the shape comes from.
  std::uint16_t environment_id = 0;
  /// Key of the CellStruct within that environment.
  std::uint16_t cell_structure = 0;

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<EnvCell> read(BinReader& r);
  /// Decodes a whole resource's bytes as this record.
  static Result<EnvCell> unpack(std::span<const std::uint8_t> bytes);
  /// Writes the cell at the writer's position. More than 255 surfaces or
  /// portals, or more than 65535 visible cells, fail with "out of range
  /// integral type conversion attempted" at the position of that count.
  /// Flags that disagree with the data (static objects without
  /// HAS_STATIC_OBJS, a restriction object without HAS_RESTRICTION_OBJ or
  /// the flag without one) fail with "cannot write EnvCell: {field} holds
  /// {n} entries where {m} are stored ({rule})" and write nothing.
  ReadResult<void> write(BinWriter& w) const;
  /// Encodes the record back into a resource's bytes.
  Result<std::vector<std::uint8_t>> pack() const;
  /// Drops the surface references; everything else stays.
  void prune();

  /// Equal when every field is.
  bool operator==(const EnvCell&) const = default;
};

}  // namespace quorvane
