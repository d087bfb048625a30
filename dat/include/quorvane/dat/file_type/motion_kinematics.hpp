#pragma once
// The motion-kinematics asset: the library's own compact format (magic
// "KTOM") keeping only what moving a model needs from the retail data —
// each setup's default motion table, and per motion table its default style
// and the linear (velocity) and angular (omega) velocity of every cycle.
//
// Wire format, little-endian, no padding:
//   magic u32, version u32,
//   u32 count, then (u32 setup id, u32 motion table id) pairs,
//   u32 count, then tables: u32 id, u32 default_style, u32 cycle count, then
//   cycles: u32 key, u8 presence (0x01 velocity, 0x02 omega), the present
//   vectors, velocity first.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quorvane/common/math.hpp"
#include "quorvane/dat/record_io.hpp"
#include "quorvane/dat/resource.hpp"

namespace quorvane {

struct MotionTable;
struct SetupModel;

/// The namespace of assets the library derives itself (distinct from the
/// retail "eor/portal" and "eor/cell").
inline constexpr std::string_view QUORVANE_DERIVED_NAMESPACE = "quorvane/derived";

/// The velocities a cycle implies; either may be absent.
struct MotionCommandKinematics {
  static constexpr std::uint8_t HAS_VELOCITY = 0x01;  ///< presence bit of `velocity`
  static constexpr std::uint8_t HAS_OMEGA = 0x02;  ///< presence bit of `omega`

  std::optional<Vector3> velocity;  ///< linear velocity, when present
  std::optional<Vector3> omega;  ///< angular velocity, when present

  /// Reads the presence byte and the flagged vectors; other presence bits are ignored.
  static ReadResult<MotionCommandKinematics> read(BinReader& r);
  /// Writes the presence byte recomputed from the record, then the present vectors.
  void write(BinWriter& w) const;

  /// Equal when every field is.
  bool operator==(const MotionCommandKinematics&) const = default;
};

/// One motion table's kinematics.
struct MotionTableKinematics {
  std::uint32_t id = 0;             ///< the motion table's file id
  std::uint32_t default_style = 0;  ///< the style used when none is given
  /// Cycle key ((style << 16) | motion's low bits) -> velocities.
  std::map<std::uint32_t, MotionCommandKinematics> cycles;

  /// The kinematics of a decoded motion table: its id, default style, and
  /// the velocity and omega of every cycle.
  static MotionTableKinematics from_table(const MotionTable& table);

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<MotionTableKinematics> read(BinReader& r);
  /// Writes the record, fields in wire order.
  void write(BinWriter& w) const;

  /// Equal when every field is.
  bool operator==(const MotionTableKinematics&) const = default;
};

/// The asset.
struct MotionKinematics {
  static constexpr std::uint32_t MAGIC = 0x4D4F544B;  ///< "KTOM" as stored
  static constexpr std::uint32_t VERSION = 1;  ///< the version written
  /// The asset's file id within QUORVANE_DERIVED_NAMESPACE.
  static constexpr std::uint32_t FILE_ID = 0x00000001;

  std::uint32_t magic = MAGIC;      ///< not checked on reading
  std::uint32_t version = VERSION;  ///< not checked on reading
  std::map<std::uint32_t, std::uint32_t> setup_defaults;  ///< setup id -> motion table id
  std::map<std::uint32_t, MotionTableKinematics> tables;  ///< motion table id -> kinematics

  /// The fixed key under which the asset is stored.
  static constexpr ResourceKey resource_key() { return ResourceKey{QUORVANE_DERIVED_NAMESPACE, FILE_ID}; }

  /// Builds the asset from decoded records: a setup's default motion table
  /// is the first of its trailer ids that names a motion table (kind 0x09);
  /// setups without one are left out. Every table is added by its id.
  static MotionKinematics build(std::span<const SetupModel> setups, std::span<const MotionTable> motion_tables);

  /// Reads the asset; a key read twice keeps the entry read last, and each
  /// table is filed under its own id.
  static ReadResult<MotionKinematics> read(BinReader& r);
  /// Decodes the asset from the start of `bytes`.
  static Result<MotionKinematics> unpack(std::span<const std::uint8_t> bytes);
  /// Writes the asset deterministically: maps in ascending key order. A
  /// table filed under a key other than its own id fails with "cannot write
  /// MotionKinematics: tables key 0x{:08X} holds table 0x{:08X}" (read back,
  /// it would be filed under its id).
  ReadResult<void> write(BinWriter& w) const;
  /// The encoded asset; fails as `write` does.
  Result<std::vector<std::uint8_t>> pack() const;

  /// The velocities of the cycle of `motion` in `style` in table `table_id`:
  /// the key is (style << 16) | (motion & 0xFFFFF), so only the style's low
  /// 16 bits count. Null when the table or the cycle is not present.
  const MotionCommandKinematics* cycle_kinematics(std::uint32_t table_id, std::uint32_t style,
                                                  std::uint32_t motion) const;

  /// Equal when every field is.
  bool operator==(const MotionKinematics&) const = default;
};

}  // namespace quorvane
