#pragma once
// The skill table (portal 0x0E000004): every skill's texts, costs, the
// attribute formula of its base value and its bounds. The reader also
// completes the table with the ten retired weapon skills that the retail
// data no longer carries, so callers always find them.

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "quorvane/dat/record_io.hpp"
#include "quorvane/dat/file_type/file_type.hpp"

namespace quorvane {

/// The attribute formula of a skill's base value: six 32-bit integers.
struct SkillFormula {
  std::int32_t w = 0;  ///< kept as read
  std::int32_t x = 0;  ///< kept as read
  std::int32_t y = 0;  ///< kept as read
  std::int32_t z = 0;  ///< kept as read
  std::uint32_t attr1 = 0;  ///< the first attribute
  std::uint32_t attr2 = 0;  ///< the second attribute

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<SkillFormula> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const SkillFormula&) const = default;
};

/// One skill. Unlike a spell, its description comes before its name, and
/// both are plain aligned pstrings.
struct SkillBase {
  std::string description;  ///< its description
  std::string name;  ///< its name
  std::uint32_t icon_id = 0;  ///< its icon's file id
  std::int32_t trained_cost = 0;  ///< the cost of training it, as stored
  std::int32_t specialized_cost = 0;  ///< the cost of specialising it, as stored
  std::uint32_t category = 0;  ///< kept as read
  std::uint32_t chargen_use = 0;  ///< kept as read
  std::uint32_t min_level = 0;  ///< kept as read
  SkillFormula formula;  ///< how its base value follows from attributes
  double upper_bound = 0.0;  ///< kept as read
  double lower_bound = 0.0;  ///< kept as read
  double learn_mod = 0.0;  ///< kept as read

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<SkillBase> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const SkillBase&) const = default;
};

/// The skill table: its id, then a packed hash table from skill id to
/// skill. Bytes after the last entry are ignored.
struct SkillTable {
  /// The table's one id in the portal database.
  static constexpr std::uint32_t FILE_ID = SKILL_TABLE_FILE_ID;

  std::uint32_t id = 0;  ///< the record's own file id
  std::map<std::uint32_t, SkillBase> skill_base_hash;  ///< skill id to skill

  /// Reads the table, then adds each retired skill (Axe, Bow, Crossbow,
  /// Dagger, Mace, Spear, Staff, Sword, Thrown Weapon, Unarmed Combat)
  /// whose id the data does not hold; held ids are left untouched.
  static ReadResult<SkillTable> read(BinReader& r);
  /// Decodes a whole resource's bytes as this record.
  static Result<SkillTable> unpack(std::span<const std::uint8_t> bytes);
  /// Equal when every field is.
  bool operator==(const SkillTable&) const = default;
};

}  // namespace quorvane
