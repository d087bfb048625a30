#pragma once
// Builders and random generators for the game tables: the spell, skill,
// experience, chat pose and character generation tables.
//
// Each build_* function encodes a record straight from the wire layout (the
// library has no writers for these tables), so decoding its output must
// give the record back — except that the skill table reader adds the
// retired skills the data lacks. Each random_* function is deterministic
// for a given generator state and exercises every optional part.

#include <cstdint>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "quorvane/dat/file_type/char_gen.hpp"
#include "quorvane/dat/file_type/chat_pose_table.hpp"
#include "quorvane/dat/file_type/skill_table.hpp"
#include "quorvane/dat/file_type/spell_table.hpp"
#include "quorvane/dat/file_type/xp_table.hpp"

namespace quorvane::testing {

/// Spell texts are written scrambled (nibbles exchanged), each padded to 4;
/// `extras` is written as its variant says, whatever `meta_spell_type` holds.
std::vector<std::uint8_t> build_spell_table(const SpellTable& table);
/// Writes every entry of `skill_base_hash` as given (retired skills included
/// only if the table holds them).
std::vector<std::uint8_t> build_skill_table(const SkillTable& table);
/// Writes the counts and the lists as given; a consistent table has lists
/// one entry longer than their counts.
std::vector<std::uint8_t> build_xp_table(const XpTable& table);
std::vector<std::uint8_t> build_chat_pose_table(const ChatPoseTable& table);
/// Packed ids are written in their shortest form; subpalette offsets and
/// lengths must be multiples of 8 (a length of 2048 is written as 0).
std::vector<std::uint8_t> build_char_gen(const CharGen& table);

/// Many spells of every extras kind (types 1, 12, 7 and others) and spell
/// sets with empty and filled tiers.
SpellTable random_spell_table(std::mt19937& rng);
/// Skills with non-ASCII windows-1252 names, some under retired-skill ids.
SkillTable random_skill_table(std::mt19937& rng);
XpTable random_xp_table(std::mt19937& rng);
ChatPoseTable random_chat_pose_table(std::mt19937& rng);
/// Several heritage groups with templates and several genders, each with
/// hair styles, eye and face strips and gear; object descriptions with and
/// without palettes, short and long packed ids, and 2048-entry subpalettes.
CharGen random_char_gen(std::mt19937& rng);

/// What decoding every strict prefix of a resource gave.
struct TruncationReport {
  std::set<std::string> contexts;          ///< every context line of the errors met
  std::vector<std::size_t> decoded;        ///< prefix lengths that decoded anyway
  std::vector<std::string> other_errors;   ///< errors of a kind other than BinRead
};

/// Decodes bytes[0, n) for every n below the full length with `unpack`
/// (a `Result<T>(std::span<const std::uint8_t>)` function).
template <class Unpack>
TruncationReport decode_prefixes(std::span<const std::uint8_t> bytes, Unpack&& unpack) {
  TruncationReport report;
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    auto result = unpack(bytes.first(n));
    if (result) {
      report.decoded.push_back(n);
    } else if (result.error().kind() != DatError::Kind::BinRead) {
      report.other_errors.push_back(result.error().to_string());
    } else {
      const auto& contexts = result.error().bin_read_error().contexts;
      report.contexts.insert(contexts.begin(), contexts.end());
    }
  }
  return report;
}

}  // namespace quorvane::testing
