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

struct XpTable {
  static constexpr std::uint32_t FILE_ID = XP_TABLE_FILE_ID;

  std::uint32_t id = 0;
  std::int32_t attribute_count = 0;
  std::int32_t vital_count = 0;
  std::int32_t trained_skill_count = 0;
  std::int32_t specialized_skill_count = 0;
  std::uint32_t level_count = 0;
  std::vector<std::uint32_t> attribute_xp_list;          ///< attribute_count + 1 entries
  std::vector<std::uint32_t> vital_xp_list;              ///< vital_count + 1 entries
  std::vector<std::uint32_t> trained_skill_xp_list;      ///< trained_skill_count + 1 entries
  std::vector<std::uint32_t> specialized_skill_xp_list;  ///< specialized_skill_count + 1 entries
  std::vector<std::uint64_t> character_level_xp_list;    ///< level_count + 1 entries (wrapping: 0xFFFFFFFF gives none)
  std::vector<std::uint32_t> character_level_skill_credit_list;  ///< level_count + 1 entries

  /// Reads the table. A signed count whose count + 1 (32-bit, wrapping) is
  /// negative fails with "count {} out of range of usize"; -1 gives an empty list.
  static ReadResult<XpTable> read(BinReader& r);
  static Result<XpTable> unpack(std::span<const std::uint8_t> bytes);
  bool operator==(const XpTable&) const = default;
};

/// The highest index of `list` whose entry is not greater than `xp`, or 0
/// when there is none (including the empty list).
std::uint32_t level_for_xp(std::span<const std::uint32_t> list, std::uint64_t xp);

}  // namespace quorvane
