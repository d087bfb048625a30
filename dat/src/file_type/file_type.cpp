/*
 * Names DatFileType values and tells a file's kind from its id. kNames is the single source of
 * kinds and names. kKinds and kByByte are built from it at compile time, so a kind added to kNames
 * reaches named_kinds, from_id_in_dat, to_string and file_type_from_name without further edits.
 */
#include "quorvane/dat/file_type/file_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace quorvane {

namespace {

// The declared size must equal the number of entries; table order is the order named_kinds returns
// and the order name lookups try.
constexpr std::array<std::pair<DatFileType, std::string_view>, 23> kNames = {{
    {DatFileType::Model, "Model"},
    {DatFileType::Setup, "Setup"},
    {DatFileType::Animation, "Animation"},
    {DatFileType::Palette, "Palette"},
    {DatFileType::SurfaceTexture, "SurfaceTexture"},
    {DatFileType::Texture, "Texture"},
    {DatFileType::Surface, "Surface"},
    {DatFileType::MotionTable, "MotionTable"},
    {DatFileType::Audio, "Audio"},
    {DatFileType::Environment, "Environment"},
    {DatFileType::Table, "Table"},
    {DatFileType::Clothing, "Clothing"},
    {DatFileType::Scene, "Scene"},
    {DatFileType::Region, "Region"},
    {DatFileType::SoundTable, "SoundTable"},
    {DatFileType::ParticleEmitter, "ParticleEmitter"},
    {DatFileType::PhysicsScript, "PhysicsScript"},
    {DatFileType::PhysicsScriptTable, "PhysicsScriptTable"},
    {DatFileType::EnvCell, "EnvCell"},
    {DatFileType::Landblock, "Landblock"},
    {DatFileType::LandblockInfo, "LandblockInfo"},
    {DatFileType::Iteration, "Iteration"},
    {DatFileType::Custom, "Custom"},
}};

// Built once at compile time so named_kinds can return a span over static storage.
constexpr auto kKinds = [] {
  std::array<DatFileType, kNames.size()> kinds{};
  for (std::size_t i = 0; i < kNames.size(); ++i) kinds[i] = kNames[i].first;
  return kinds;
}();

// Where in kNames each one-byte kind value lies (-1: none), so that telling
// a portal id's kind and naming a kind, done for every entry of a listing,
// is one lookup.
constexpr auto kByByte = [] {
  std::array<std::int8_t, 256> out{};
  out.fill(-1);
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // Kinds whose value does not fit a byte get no slot; to_string finds them by a linear scan.
    // With 23 entries, every index fits an int8_t.
    if (value_of(kNames[i].first) < out.size()) out[value_of(kNames[i].first)] = static_cast<std::int8_t>(i);
  }
  return out;
}();

}  // namespace

std::span<const DatFileType> named_kinds() { return kKinds; }

// In the cell database the low 16 bits decide. For example, 0x1234FFFF is a Landblock, 0x1234FFFE
// a LandblockInfo, 0x12340100 an EnvCell, and 0x123400FF no kind. The iteration id is tested first
// in either database.
std::optional<DatFileType> from_id_in_dat(std::uint32_t id, bool in_cell_database) {
  if (id == ITERATION_FILE_ID) return DatFileType::Iteration;
  if (in_cell_database) {
    const std::uint32_t low = id & 0xFFFF;
    if (low == 0xFFFF) return DatFileType::Landblock;
    if (low == 0xFFFE) return DatFileType::LandblockInfo;
    // Interior cells are numbered from 0x0100 within their landblock.
    if (low < 0x0100) return std::nullopt;
    return DatFileType::EnvCell;
  }
  // Portal ids: the kind whose value is the top byte.
  const int known = kByByte[id >> 24];
  if (known < 0) return std::nullopt;
  return kNames[static_cast<std::size_t>(known)].first;
}

std::string_view to_string(DatFileType type) {
  if (value_of(type) < kByByte.size()) {
    const int known = kByByte[value_of(type)];
    return known < 0 ? "Unknown" : kNames[static_cast<std::size_t>(known)].second;
  }
  for (const auto& [t, name] : kNames) {
    if (t == type) return name;
  }
  return "Unknown";
}

std::string to_string_with_article(DatFileType type) {
  const auto name = to_string(type);
  // Every name, "Unknown" included, is non-empty and capitalised, so front() is valid. For
  // example, Audio gives "an Audio" and Model gives "a Model".
  const bool vowel = std::string_view("AEIOU").find(name.front()) != std::string_view::npos;
  return std::string(vowel ? "an " : "a ").append(name);
}

std::optional<DatFileType> file_type_from_name(std::string_view name) {
  for (const auto& [t, known] : kNames) {
    // equal also compares lengths, so "model" matches Model but "mod" matches nothing.
    if (std::ranges::equal(known, name, [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return t;
    }
  }
  return std::nullopt;
}

}  // namespace quorvane
