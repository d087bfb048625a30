/*
 * Tests the three predicates of StripperManifest over the boot, logic-only and micro presets and
 * over hand-built rule lists. Each rule may name a namespace, a file id and a file type.
 * should_keep_entry answers for a namespace, id and type; should_keep_file answers for an id and
 * type without a namespace; should_keep answers for a whole type. The cases show which rule shapes
 * count for each question and how boot limits landblocks to a neighbourhood.
 */
#include "quorvane/dat/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

// One question to the manifest together with the expected answer.
struct Query {
  std::string ns;
  std::uint32_t file_id;
  DatFileType type;
  bool kept;
};

// Asks should_keep_entry for each query and prints the namespace, the id in hex and the type on a
// mismatch.
void expect_answers(const StripperManifest& manifest, const std::vector<Query>& queries) {
  for (const auto& q : queries) {
    EXPECT_EQ(manifest.should_keep_entry(q.ns, q.file_id, q.type), q.kept)
        << q.ns << " " << std::hex << q.file_id << " " << to_string(q.type);
  }
}

TEST(StripperManifest, BootKeepsTablesAndTheNeighbourhoodOfTheSpawn) {
  // Landblocks one step away in both x and y (0xA8B3, 0xAAB5) keep both record types, but one two
  // steps away (0xAAB6) does not; EnvCells and portal-namespace landblocks are dropped.
  const auto boot = StripperManifest::boot(0xA9B4);
  EXPECT_EQ(boot.rules.size(), 23u);
  expect_answers(boot, {
                           {"eor/portal", CHAR_GEN_FILE_ID, DatFileType::Table, true},
                           {"eor/portal", SKILL_TABLE_FILE_ID, DatFileType::Table, true},
                           {"eor/cell", 0xA9B4FFFF, DatFileType::Landblock, true},
                           {"eor/cell", 0xA9B4FFFE, DatFileType::LandblockInfo, true},
                           {"eor/cell", 0xA8B3FFFF, DatFileType::Landblock, true},
                           {"eor/cell", 0xAAB5FFFE, DatFileType::LandblockInfo, true},
                           {"eor/cell", 0xAAB6FFFF, DatFileType::Landblock, false},
                           {"eor/cell", 0xA9B40100, DatFileType::EnvCell, false},
                           {"eor/cell", 0x0000FFFF, DatFileType::Landblock, false},
                           {"eor/portal", 0x01000827, DatFileType::Model, false},
                           {"eor/portal", 0xA9B4FFFF, DatFileType::Landblock, false},
                       });
}

TEST(StripperManifest, BootClampsAtTheWorldEdge) {
  const auto corner = StripperManifest::boot(0x0000);
  // At a corner, five of the eight neighbours fall off the map: 23 - 2 × 5 = 13 rules.
  EXPECT_EQ(corner.rules.size(), 13u);
  // Neighbours do not wrap around the world edge, so the 0xFF row and column are not kept for
  // 0x0000.
  expect_answers(corner, {
                             {"eor/cell", 0x0000FFFF, DatFileType::Landblock, true},
                             {"eor/cell", 0x0101FFFF, DatFileType::Landblock, true},
                             {"eor/cell", 0x0100FFFE, DatFileType::LandblockInfo, true},
                             {"eor/cell", 0xFFFFFFFF, DatFileType::Landblock, false},
                             {"eor/cell", 0xFF00FFFF, DatFileType::Landblock, false},
                             {"eor/cell", 0x00FFFFFF, DatFileType::Landblock, false},
                         });
  const auto far_corner = StripperManifest::boot(0xFFFF);
  EXPECT_EQ(far_corner.rules.size(), 13u);
  // From 0xFFFF the inward diagonal 0xFEFE is kept, and 0x0000 is not reached by wrapping.
  expect_answers(far_corner, {
                                 {"eor/cell", 0xFEFEFFFF, DatFileType::Landblock, true},
                                 {"eor/cell", 0x0000FFFF, DatFileType::Landblock, false},
                             });
  // Along one edge three neighbours are lost: 23 - 2 × 3 = 17.
  EXPECT_EQ(StripperManifest::boot(0x00B4).rules.size(), 17u);  // one edge: 6 neighbours
}

TEST(StripperManifest, LogicOnlyKeepsWholeKinds) {
  const auto logic = StripperManifest::logic_only();
  // 13 rules match the 13 kinds kept below, each kept by type alone.
  EXPECT_EQ(logic.rules.size(), 13u);
  for (auto kept : {DatFileType::Model, DatFileType::Setup, DatFileType::Audio, DatFileType::Environment,
                    DatFileType::Table, DatFileType::Region, DatFileType::ParticleEmitter, DatFileType::PhysicsScript,
                    DatFileType::PhysicsScriptTable, DatFileType::SoundTable, DatFileType::Landblock,
                    DatFileType::LandblockInfo, DatFileType::EnvCell}) {
    EXPECT_TRUE(logic.should_keep(kept)) << to_string(kept);
  }
  for (auto dropped : {DatFileType::Iteration, DatFileType::Texture, DatFileType::Surface, DatFileType::Palette,
                       DatFileType::Animation, DatFileType::MotionTable, DatFileType::Clothing, DatFileType::Custom}) {
    EXPECT_FALSE(logic.should_keep(dropped)) << to_string(dropped);
  }
  // Kept by type whatever the id; Clothing is not among the kept kinds.
  EXPECT_TRUE(logic.should_keep_file(0x0E00ABCD, DatFileType::Table));
  EXPECT_TRUE(logic.should_keep_file(0x0A000001, DatFileType::Audio));
  EXPECT_FALSE(logic.should_keep_file(0x10000001, DatFileType::Clothing));
  // Type-only rules match in any namespace, including one not used elsewhere.
  expect_answers(logic, {
                            {"eor/portal", 0x01000001, DatFileType::Model, true},
                            {"any/ns", 0x12345678, DatFileType::EnvCell, true},
                            {"eor/portal", 0x06000001, DatFileType::Texture, false},
                        });
}

TEST(StripperManifest, MicroKeepsOnlyTheFiveTables) {
  const auto micro = StripperManifest::micro();
  for (auto id : {CHAR_GEN_FILE_ID, CHAT_POSE_TABLE_FILE_ID, SKILL_TABLE_FILE_ID, SPELL_TABLE_FILE_ID,
                  XP_TABLE_FILE_ID}) {
    // The five ids are kept only in the portal namespace and only through should_keep_entry.
    EXPECT_TRUE(micro.should_keep_entry("eor/portal", id, DatFileType::Table)) << std::hex << id;
    EXPECT_FALSE(micro.should_keep_entry("eor/cell", id, DatFileType::Table)) << std::hex << id;
    // Every rule names a namespace, so none counts without one.
    EXPECT_FALSE(micro.should_keep_file(id, DatFileType::Table)) << std::hex << id;
  }
  EXPECT_FALSE(micro.should_keep(DatFileType::Table));
  // Other tables and other kinds are dropped even in the portal namespace.
  expect_answers(micro, {
                            {"eor/portal", 0x01000001, DatFileType::Model, false},
                            {"eor/portal", 0x0E000099, DatFileType::Table, false},
                            {"eor/portal", 0x03000003, DatFileType::Animation, false},
                            {"eor/portal", 0x09000001, DatFileType::MotionTable, false},
                            {"eor/cell", 0x09000001, DatFileType::MotionTable, false},
                        });
}

TEST(StripperManifest, CustomRules) {
  // All the fields a rule names must match, and namespaces compare whole, so a longer name with
  // the same start does not match.
  const StripperManifest custom{{ManifestRule{"derived/test", std::nullopt, DatFileType::Custom}}};
  expect_answers(custom, {
                             {"derived/test", 0xDEADBEEF, DatFileType::Custom, true},
                             {"eor/portal", 0xDEADBEEF, DatFileType::Custom, false},
                             {"derived/test", 0xDEADBEEF, DatFileType::Model, false},
                             {"derived/testing", 0xDEADBEEF, DatFileType::Custom, false},
                         });
  // Even a question by type alone fails when the rule also names a namespace.
  EXPECT_FALSE(custom.should_keep(DatFileType::Custom));

  // A rule with only an id counts for should_keep_file but not should_keep.
  const StripperManifest by_id{{ManifestRule{std::nullopt, 0x01000001u, std::nullopt}}};
  EXPECT_TRUE(by_id.should_keep_file(0x01000001, DatFileType::Model));
  EXPECT_FALSE(by_id.should_keep_file(0x01000002, DatFileType::Model));
  EXPECT_FALSE(by_id.should_keep(DatFileType::Model));
  // An empty manifest keeps nothing.
  EXPECT_FALSE(StripperManifest{}.should_keep_entry("eor/portal", 1, DatFileType::Model));
}

}  // namespace
}  // namespace quorvane
