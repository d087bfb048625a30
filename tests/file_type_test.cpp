/*
 * Checks how numeric file ids map to DatFileType kinds, and how kinds convert to and from their
 * names and numeric values. from_id_in_dat classifies an id given a flag saying whether it is
 * looked up as a cell-database id. The naming tests tie named_kinds, to_string and
 * file_type_from_name together, so that every listed name parses back to its own kind.
 */
#include "quorvane/dat/file_type/file_type.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace quorvane {
namespace {

// One table row: the id, whether it is classified as a cell-database id rather than a portal one,
// and the expected kind. A nullopt kind means the id must be left unclassified.
struct Classification {
  std::uint32_t id;
  bool cell;
  std::optional<DatFileType> expected;
};

TEST(DatFileType, ClassifiesIdsPerDatabase) {
  const Classification cases[] = {
      {0x01000827, false, DatFileType::Model},
      {0x02000001, false, DatFileType::Setup},
      {0x03000003, false, DatFileType::Animation},
      {0x09000001, false, DatFileType::MotionTable},
      {0x0A000001, false, DatFileType::Audio},
      {0x0E00ABCD, false, DatFileType::Table},
      {0x0E000099, false, DatFileType::Table},
      {0x10000001, false, DatFileType::Clothing},
      {0x0D00062E, false, DatFileType::Environment},
      {0x13000000, false, DatFileType::Region},
      {0x20000001, false, DatFileType::SoundTable},
      {0x32000000, false, DatFileType::ParticleEmitter},
      {0x3200FFFF, false, DatFileType::ParticleEmitter},
      {0x330007DB, false, DatFileType::PhysicsScript},
      {0x34000004, false, DatFileType::PhysicsScriptTable},
      {0x06001234, false, DatFileType::Texture},
      {0x08000001, false, DatFileType::Surface},
      // The same id differs by database.
      {0x0101FFFF, false, DatFileType::Model},
      {0x0101FFFF, true, DatFileType::Landblock},
      {0xA9B4FFFF, true, DatFileType::Landblock},
      {0xA9B4FFFE, true, DatFileType::LandblockInfo},
      {0x0000FFFE, true, DatFileType::LandblockInfo},
      {0xA9B40100, true, DatFileType::EnvCell},
      {0xA9B4013F, true, DatFileType::EnvCell},
      {ITERATION_FILE_ID, true, DatFileType::Iteration},
      {ITERATION_FILE_ID, false, DatFileType::Iteration},
      // No kind rather than a guess.
      {0x7F000000, false, std::nullopt},
      {0x00000001, false, std::nullopt},
      {0x11000001, false, std::nullopt},
      {0xA9B40005, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // A failing row prints its id in hex together with the database it was classified for.
    EXPECT_EQ(from_id_in_dat(c.id, c.cell), c.expected) << std::hex << c.id << (c.cell ? " cell" : " portal");
  }
}

TEST(DatFileType, ValuesAndNames) {
  EXPECT_EQ(value_of(DatFileType::Model), 1u);
  EXPECT_EQ(value_of(DatFileType::EnvCell), 253u);
  EXPECT_EQ(value_of(DatFileType::Landblock), 254u);
  EXPECT_EQ(value_of(DatFileType::LandblockInfo), 255u);
  EXPECT_EQ(value_of(DatFileType::Iteration), 0xFE01u);
  // Custom's value, read as a signed 32-bit number, is -256, so as an unsigned value it is the
  // largest kind, which is why it comes last among the named kinds below.
  EXPECT_EQ(static_cast<std::int32_t>(value_of(DatFileType::Custom)), -256);

  EXPECT_EQ(CHAR_GEN_FILE_ID, 0x0E000002u);
  EXPECT_EQ(SKILL_TABLE_FILE_ID, 0x0E000004u);
  EXPECT_EQ(CHAT_POSE_TABLE_FILE_ID, 0x0E000007u);
  EXPECT_EQ(SPELL_TABLE_FILE_ID, 0x0E00000Eu);
  EXPECT_EQ(XP_TABLE_FILE_ID, 0x0E000018u);

  EXPECT_EQ(to_string(DatFileType::LandblockInfo), "LandblockInfo");
  // Name lookup ignores case here: lower-case "landblockinfo" still finds LandblockInfo, while an
  // unknown name gives nullopt.
  EXPECT_EQ(file_type_from_name("landblockinfo"), DatFileType::LandblockInfo);
  EXPECT_EQ(file_type_from_name("Custom"), DatFileType::Custom);
  EXPECT_EQ(file_type_from_name("Mesh"), std::nullopt);

  // The list of named kinds holds each name once, in value order, and every
  // name is in it: a low byte with a name, or one of the two wider kinds.
  const auto named = named_kinds();
  EXPECT_TRUE(std::ranges::is_sorted(named, {}, value_of));
  EXPECT_EQ(std::ranges::adjacent_find(named), named.end());
  std::size_t found = 0;
  // The scan over every one-byte value counts the kinds that have names, since to_string gives
  // "Unknown" for the rest. A value must appear in named_kinds exactly when it has a name.
  for (std::uint32_t value = 0; value <= 0xFF; ++value) {
    const auto kind = static_cast<DatFileType>(value);
    const bool has_name = to_string(kind) != "Unknown";
    found += has_name;
    EXPECT_EQ(std::ranges::find(named, kind) != named.end(), has_name) << value;
  }
  // The two extra entries are Iteration at 0xFE01 and Custom, whose values do not fit in a byte
  // and so are missed by the scan.
  EXPECT_EQ(named.size(), found + 2);
  EXPECT_EQ(named.back(), DatFileType::Custom);
  for (const auto kind : named) EXPECT_EQ(file_type_from_name(to_string(kind)), kind);
  EXPECT_EQ(to_string_with_article(DatFileType::Texture), "a Texture");
  EXPECT_EQ(to_string_with_article(DatFileType::Audio), "an Audio");
  EXPECT_EQ(to_string_with_article(DatFileType::EnvCell), "an EnvCell");
}

}  // namespace
}  // namespace quorvane
