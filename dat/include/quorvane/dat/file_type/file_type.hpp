#pragma once
// Resource kinds. In the portal database the top byte of an id is its kind;
// cell-database ids hold a landblock position in the top 16 bits and the
// kind in the low 16 (0xFFFF terrain, 0xFFFE landblock information, else an
// interior cell). The same id therefore classifies differently per database.

#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <string_view>

namespace quorvane {

enum class DatFileType : std::uint32_t {
  Model = 0x01,            ///< meshes (GfxObj)
  Setup = 0x02,            ///< multi-part setups (SetupModel)
  Animation = 0x03,
  Palette = 0x04,
  SurfaceTexture = 0x05,
  Texture = 0x06,
  Surface = 0x08,
  MotionTable = 0x09,
  Audio = 0x0A,            ///< waves
  Environment = 0x0D,
  Table = 0x0E,            ///< game tables
  Clothing = 0x10,
  Scene = 0x12,
  Region = 0x13,
  SoundTable = 0x20,
  ParticleEmitter = 0x32,
  PhysicsScript = 0x33,
  PhysicsScriptTable = 0x34,  ///< per-object tables of physics scripts by effect type
  EnvCell = 0xFD,          ///< cell database: interior cells
  Landblock = 0xFE,        ///< cell database: terrain, low 16 bits 0xFFFF
  LandblockInfo = 0xFF,    ///< cell database: landblock information, low 16 bits 0xFFFE
  Iteration = 0xFE01,      ///< the database's iteration record
  Custom = 0xFFFFFF00,     ///< a caller's own namespace (-256 as a signed value)
};

/// The id under which each database keeps its iteration record.
inline constexpr std::uint32_t ITERATION_FILE_ID = 0xFFFF0001;

/// Ids of the singleton game tables (portal namespace, kind Table).
inline constexpr std::uint32_t CHAR_GEN_FILE_ID = 0x0E000002;
inline constexpr std::uint32_t SKILL_TABLE_FILE_ID = 0x0E000004;
inline constexpr std::uint32_t CHAT_POSE_TABLE_FILE_ID = 0x0E000007;
inline constexpr std::uint32_t SPELL_TABLE_FILE_ID = 0x0E00000E;
inline constexpr std::uint32_t XP_TABLE_FILE_ID = 0x0E000018;

/// The kind of `id` in the portal database (`in_cell_database` false) or a
/// cell database (true); none when the id matches no known kind.
std::optional<DatFileType> from_id_in_dat(std::uint32_t id, bool in_cell_database);

/// The kind's 32-bit value (Model is 1).
constexpr std::uint32_t value_of(DatFileType type) { return static_cast<std::uint32_t>(type); }

/// The kind's name ("Model", "Landblock"), for listings.
std::string_view to_string(DatFileType type);
/// The kind's name after its indefinite article, for messages ("a Texture", "an Audio").
std::string to_string_with_article(DatFileType type);
/// Every kind with a name, in value order.
std::span<const DatFileType> named_kinds();
/// The kind named `name` (as to_string gives it, case-insensitive).
std::optional<DatFileType> file_type_from_name(std::string_view name);

}  // namespace quorvane
