#pragma once
// The experience table (portal 0x0E000018): the experience needed for each
// rank of attributes, vitals, trained and specialized skills and character
// levels, and the skill credits granted per level. Every list holds one
// more entry than its stored count.

#include <cstdint>
#include <span>
#include <vector>

#include "quorvane/dat/record_io.hpp"
#include "quorvane/dat/file_type/file_type.hpp"

namespace quorvane {

/// The experience table (portal 0x0E000018): experience lists for
/// attributes, vitals, trained and specialised skills, and per character
/// level its experience and skill credits.
struct XpTable {
  /// The table's one id in the portal database.
  static constexpr std::uint32_t FILE_ID = XP_TABLE_FILE_ID;

  std::uint32_t id = 0;  ///< the record's own file id
  std::int32_t attribute_count = 0;  ///< entries of the attribute list, less one
  std::int32_t vital_count = 0;  ///< entries of the vital list, less one
  std::int32_t trained_skill_count = 0;  ///< entries of the trained-skill list, less one
  std::int32_t specialized_skill_count = 0;  ///< entries of the specialised-skill list, less one
  std::uint32_t level_count = 0;  ///< entries of the level lists, less one
  std::vector<std::uint32_t> attribute_xp_list;          ///< attribute_count + 1 entries
  std::vector<std::uint32_t> vital_xp_list;              ///< vital_count + 1 entries
  std::vector<std::uint32_t> trained_skill_xp_list;      ///< trained_skill_count + 1 entries
  std::vector<std::uint32_t> specialized_skill_xp_list;  ///< specialized_skill_count + 1 entries
  std::vector<std::uint64_t> character_level_xp_list;    ///< level_count + 1 entries (wrapping: 0xFFFFFFFF gives none)
  std::vector<std::uint32_t> character_level_skill_credit_list;  ///< level_count + 1 entries

  /// Reads the table. A signed count whose count + 1 (32-bit, wrapping) is
  /// negative fails with "count {} out of range of usize"; -1 gives an empty list.
  static ReadResult<XpTable> read(BinReader& r);
  /// Decodes a whole resource's bytes as this record.
  static Result<XpTable> unpack(std::span<const std::uint8_t> bytes);
  /// Equal when every field is.
  bool operator==(const XpTable&) const = default;
};

/// The highest index of `list` whose entry is not greater than `xp`, or 0
/// when there is none (including the empty list).
std::uint32_t level_for_xp(std::span<const std::uint32_t> list, std::uint64_t xp);

}  // namespace quorvane
