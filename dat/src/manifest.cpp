/*
 * Decides which dat entries a stripper keeps. Each ManifestRule may fix a namespace, a file id and
 * a kind, and a field left unset matches anything. The three should_keep queries differ in which
 * rules they consider. The logic_only, micro and boot functions build preset rule lists, and boot
 * extends micro with the cell entries around a spawn landblock.
 */
#include "quorvane/dat/manifest.hpp"

#include <algorithm>

#include "quorvane/dat/resource.hpp"

namespace quorvane {

namespace {

// A rule that matches every entry of this kind, in any namespace and with any id.
ManifestRule kind(DatFileType type) { return ManifestRule{std::nullopt, std::nullopt, type}; }

ManifestRule id_in(std::string_view ns, std::uint32_t file_id) {
  return ManifestRule{std::string(ns), file_id, std::nullopt};
}

}  // namespace

bool ManifestRule::matches(std::string_view ns_text, std::uint32_t id, DatFileType type) const {
  // A rule with every field unset matches every entry.
  return (!ns || *ns == ns_text) && (!file_id || *file_id == id) && (!file_type || *file_type == type);
}

bool StripperManifest::should_keep_entry(std::string_view ns, std::uint32_t file_id, DatFileType file_type) const {
  return std::ranges::any_of(rules, [&](const ManifestRule& rule) { return rule.matches(ns, file_id, file_type); });
}

// Rules bound to a namespace are skipped entirely, so id_in rules never make a file count as kept
// here.
bool StripperManifest::should_keep_file(std::uint32_t file_id, DatFileType file_type) const {
  return std::ranges::any_of(rules, [&](const ManifestRule& rule) {
    return !rule.ns && (!rule.file_id || *rule.file_id == file_id) && (!rule.file_type || *rule.file_type == file_type);
  });
}

bool StripperManifest::should_keep(DatFileType file_type) const {
  // Only rules that set a kind and nothing else count here.
  return std::ranges::any_of(
      rules, [&](const ManifestRule& rule) { return !rule.ns && !rule.file_id && rule.file_type == file_type; });
}

StripperManifest StripperManifest::logic_only() {
  return StripperManifest{{
      kind(DatFileType::Model),
      kind(DatFileType::Setup),
      kind(DatFileType::Audio),
      kind(DatFileType::Environment),
      kind(DatFileType::Table),
      kind(DatFileType::Region),
      kind(DatFileType::ParticleEmitter),
      kind(DatFileType::PhysicsScript),
      kind(DatFileType::PhysicsScriptTable),
      kind(DatFileType::SoundTable),
      kind(DatFileType::Landblock),
      kind(DatFileType::LandblockInfo),
      kind(DatFileType::EnvCell),
  }};
}

StripperManifest StripperManifest::micro() {
  return StripperManifest{{
      id_in(EOR_PORTAL_NAMESPACE, CHAR_GEN_FILE_ID),
      id_in(EOR_PORTAL_NAMESPACE, CHAT_POSE_TABLE_FILE_ID),
      id_in(EOR_PORTAL_NAMESPACE, SKILL_TABLE_FILE_ID),
      id_in(EOR_PORTAL_NAMESPACE, SPELL_TABLE_FILE_ID),
      id_in(EOR_PORTAL_NAMESPACE, XP_TABLE_FILE_ID),
  }};
}

StripperManifest StripperManifest::boot(std::uint16_t spawn_landblock) {
  StripperManifest manifest = micro();
  // The high byte is x and the low byte is y: 0xA9B4 gives x 0xA9 and y 0xB4.
  const int sx = spawn_landblock >> 8;
  const int sy = spawn_landblock & 0xFF;
  // The 3 x 3 landblocks around the spawn, without wrapping at the world edge.
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      const int x = sx + dx;
      const int y = sy + dy;
      // Neighbours past the edge are skipped, so a spawn at x 0 adds 2 columns of 3 landblocks, 6
      // in all, instead of 9.
      if (x < 0 || x > 0xFF || y < 0 || y > 0xFF) continue;
      // x fills the top byte and y the next: x 0xA9 and y 0xB4 give 0xA9B40000, and the terrain
      // rule's id is 0xA9B4FFFF.
      const std::uint32_t block = (static_cast<std::uint32_t>(x) << 24) | (static_cast<std::uint32_t>(y) << 16);
      manifest.rules.push_back(id_in(EOR_CELL_NAMESPACE, block | 0xFFFF));  // terrain
      manifest.rules.push_back(id_in(EOR_CELL_NAMESPACE, block | 0xFFFE));  // landblock information
    }
  }
  return manifest;
}

}  // namespace quorvane
