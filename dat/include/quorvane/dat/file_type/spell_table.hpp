#pragma once
// The spell table (portal 0x0E00000E): every spell with its texts, costs,
// ranges, effects and components, and the spell sets that group spells
// into tiers. Spell names and descriptions are stored with the two halves
// of each byte exchanged.
//
// Fields the format does not type are kept as raw little-endian words
// (u32 for 4 bytes, u64 for 8 bytes), so their bits survive whatever they
// hold (integer or float).

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "quorvane/dat/record_io.hpp"
#include "quorvane/dat/file_type/file_type.hpp"

namespace quorvane {

/// The duration data that follows a spell's fixed fields, chosen by its
/// `meta_spell_type`: 16 bytes for enchantments (1 or 12), 8 bytes for
/// portal summons (7), nothing otherwise.
struct SpellExtras {
  /// Enchantments (meta_spell_type 1 or 12).
  struct Enchantment {
    std::uint64_t duration = 0;  ///< kept as read
    std::uint32_t degrade_modifier = 0;  ///< kept as read
    std::uint32_t degrade_limit = 0;  ///< kept as read
    /// Equal when every field is.
    bool operator==(const Enchantment&) const = default;
  };
  /// Portal summons (meta_spell_type 7).
  struct PortalSummon {
    std::uint64_t portal_lifetime = 0;  ///< kept as read
    /// Equal when every field is.
    bool operator==(const PortalSummon&) const = default;
  };
  /// Every other spell: nothing follows.
  struct None {
    /// Equal when every field is.
    bool operator==(const None&) const = default;
  };

  std::variant<Enchantment, PortalSummon, None> value = None{};  ///< the shape meta_spell_type selects

  /// Tries Enchantment, PortalSummon, None in turn, putting the position
  /// back where the extras begin after each failed try; when all three
  /// fail, the error lists each one's failure.
  static ReadResult<SpellExtras> read(BinReader& r, std::uint32_t meta_spell_type);
  /// Equal when every field is.
  bool operator==(const SpellExtras&) const = default;
};

/// One spell. Each text is padded to a multiple of 4 after it.
struct SpellBase {
  std::string name;  ///< its name
  std::string description;  ///< its description
  std::uint32_t school = 0;  ///< kept as read
  std::uint32_t icon_id = 0;  ///< its icon's file id
  std::uint32_t category = 0;  ///< kept as read
  std::uint32_t bitfield = 0;  ///< kept as read
  std::uint32_t base_mana = 0;  ///< its base mana, as stored
  std::uint32_t base_range_constant = 0;  ///< kept as read
  std::uint32_t base_range_mod = 0;  ///< kept as read
  std::uint32_t power = 0;  ///< kept as read
  std::uint32_t spell_economy_mod = 0;  ///< kept as read
  std::uint32_t formula_version = 0;  ///< kept as read
  std::uint32_t component_loss = 0;  ///< kept as read
  std::uint32_t meta_spell_type = 0;  ///< selects the shape of `extras`
  std::uint32_t meta_spell_id = 0;  ///< kept as read
  SpellExtras extras;  ///< the data meta_spell_type selects
  std::array<std::uint32_t, 8> raw_components{};  ///< eight component ids, no count
  std::uint32_t caster_effect = 0;  ///< kept as read
  std::uint32_t target_effect = 0;  ///< kept as read
  std::uint32_t fizzle_effect = 0;  ///< kept as read
  std::uint64_t recovery_interval = 0;  ///< kept as read
  std::uint32_t recovery_amount = 0;  ///< kept as read
  std::uint32_t display_order = 0;  ///< kept as read
  std::uint32_t non_component_target_type = 0;  ///< kept as read
  std::uint32_t mana_mod = 0;  ///< kept as read

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<SpellBase> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const SpellBase&) const = default;
};

/// The spells of one tier of a spell set: an i32 count (negative fails),
/// then that many spell ids.
struct SpellSetTiers {
  std::int32_t spell_count = 0;  ///< the count as stored
  std::vector<std::uint32_t> spells;  ///< the spell ids

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<SpellSetTiers> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const SpellSetTiers&) const = default;
};

/// A spell set: a packed hash table from tier key to its spells.
struct SpellSet {
  std::map<std::uint32_t, SpellSetTiers> tiers;  ///< tier key to its spells

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<SpellSet> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const SpellSet&) const = default;
};

/// The spell table: its id, then two packed hash tables (spell id → spell,
/// set id → set). Bytes after the last set are ignored.
struct SpellTable {
  /// The table's one id in the portal database.
  static constexpr std::uint32_t FILE_ID = SPELL_TABLE_FILE_ID;

  std::uint32_t id = 0;  ///< the record's own file id
  std::map<std::uint32_t, SpellBase> spells;  ///< spell id to spell
  std::map<std::uint32_t, SpellSet> spell_sets;  ///< set id to set

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<SpellTable> read(BinReader& r);
  /// Decodes a whole resource's bytes as this record.
  static Result<SpellTable> unpack(std::span<const std::uint8_t> bytes);
  /// Equal when every field is.
  bool operator==(const SpellTable&) const = default;
};

}  // namespace quorvane
