/*
 * Tests MotionKinematics, a packed asset that maps setups to motion tables and holds optional
 * velocity and omega for each motion cycle. Values are built by hand, by the kit, or by build from
 * SetupModel and MotionTable records, then packed, unpacked and compared. cycle_kinematics looks a
 * cycle up by table id, style and motion. The cases fix the lookup key, the byte layout and its
 * independence from insertion order, and failure on truncated or lying input.
 */
#include <gtest/gtest.h>

#include <random>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/file_type/motion_kinematics.hpp"
#include "quorvane/dat/file_type/motion_table.hpp"
#include "quorvane/dat/file_type/setup_model.hpp"
#include "quorvane/dat/resource.hpp"
#include "quorvane/testing/tables.hpp"
#include "quorvane/testing/world.hpp"

using namespace quorvane;
namespace kit = quorvane::testing;

namespace {

// Two setups point at tables, but only one table exists. Its walk cycle has velocity only and its
// turn cycle has omega only.
MotionKinematics walking_asset() {
  MotionKinematics k;
  k.setup_defaults = {{0x02000011, 0x09000011}, {0x02000012, 0x09000012}};
  MotionTableKinematics t;
  t.id = 0x09000011;
  t.default_style = 0x80000003;
  t.cycles[0x00030005] = {Vector3{1, 0, 0}, {}};
  t.cycles[0x0003000D] = {{}, Vector3{0, 0, 1.5f}};
  k.tables[t.id] = t;
  return k;
}

}  // namespace

TEST(MotionKinematics, WritesReadsBackAndLooksUpCycles) {
  const auto bytes = walking_asset().pack();
  ASSERT_TRUE(bytes);
  const auto k = MotionKinematics::unpack(*bytes);
  ASSERT_TRUE(k) << k.error().to_string();
  EXPECT_EQ(k->magic, 0x4D4F544Bu);
  // The magic is written as a little-endian u32, so its four bytes appear in reverse order.
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "KTOM");
  EXPECT_EQ(k->version, 1u);
  EXPECT_EQ(k->setup_defaults.at(0x02000011), 0x09000011u);
  EXPECT_EQ(k->tables.at(0x09000011).default_style, 0x80000003u);

  // The key here is 0x00030005: style 3 shifted up 16 bits, joined with motion 0x45000005 cut to
  // its low 20 bits, 0x00005.
  const auto* walk = k->cycle_kinematics(0x09000011, 3, 0x45000005);
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(walk->velocity, (Vector3{1, 0, 0}));
  EXPECT_FALSE(walk->omega);
  const auto* turn = k->cycle_kinematics(0x09000011, 3, 0x6500000D);
  ASSERT_NE(turn, nullptr);
  EXPECT_EQ(turn->omega, (Vector3{0, 0, 1.5f}));
  EXPECT_FALSE(turn->velocity);
  // Motion 7 has no cycle and table 0x09000099 does not exist; both lookups give null.
  EXPECT_EQ(k->cycle_kinematics(0x09000011, 3, 0x44000007), nullptr);
  EXPECT_EQ(k->cycle_kinematics(0x09000099, 3, 0x45000005), nullptr);
  // Only the style's low 16 bits form the key.
  EXPECT_EQ(k->cycle_kinematics(0x09000011, 0x80000003, 0x45000005), walk);
}

TEST(MotionKinematics, LookupKeepsTwentyMotionBits) {
  MotionKinematics k;
  k.tables[1].id = 1;
  k.tables[1].cycles[0x000F0005] = {Vector3{1, 1, 1}, {}};
  // Motion 0x120F0005 keeps its low 20 bits, 0x0F0005, which alone matches the key. Style 0xF can
  // supply the same bits from above instead, while style 0 with motion 5 misses.
  EXPECT_NE(k.cycle_kinematics(1, 0, 0x120F0005), nullptr);
  EXPECT_NE(k.cycle_kinematics(1, 0xF, 0x00000005), nullptr);
  EXPECT_EQ(k.cycle_kinematics(1, 0, 0x00000005), nullptr);
}

TEST(MotionKinematics, WriteIsDeterministicAndMatchesTheWireLayout) {
  for (unsigned seed = 0; seed < 30; ++seed) {
    std::mt19937 rng(seed);
    const auto k = kit::random_motion_kinematics(rng);
    const auto expected = kit::build_motion_kinematics(k);
    EXPECT_EQ(k.pack(), expected);
    EXPECT_EQ(MotionKinematics::unpack(expected), k);

    // The same content filled in reverse order writes the same bytes.
    MotionKinematics reversed;
    // Insertion order is reversed at every level, yet the packed bytes must still equal the kit's
    // layout.
    for (auto it = k.setup_defaults.rbegin(); it != k.setup_defaults.rend(); ++it) reversed.setup_defaults.insert(*it);
    for (auto it = k.tables.rbegin(); it != k.tables.rend(); ++it) {
      MotionTableKinematics t{it->second.id, it->second.default_style, {}};
      for (auto c = it->second.cycles.rbegin(); c != it->second.cycles.rend(); ++c) t.cycles.insert(*c);
      reversed.tables.emplace(it->first, std::move(t));
    }
    EXPECT_EQ(reversed.pack(), expected);
  }
}

TEST(MotionKinematics, PresenceByteIsRecomputed) {
  BinWriter w;
  // Magic, version, no setup defaults and one table holding one cycle keyed 0x00010002; these
  // eight words fill bytes 0-31.
  for (std::uint32_t v : {MotionKinematics::MAGIC, 1u, 0u, 1u, 0x09000001u, 0u, 1u, 0x00010002u}) w.write_u32(v);
  // Presence byte 0x07. Both vectors follow and decode, and packing writes 0x03 at this position.
  w.write_u8(0x07);
  for (float f : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}) w.write_f32(f);
  const auto input = std::move(w).take();
  const auto k = MotionKinematics::unpack(input);
  ASSERT_TRUE(k);
  const auto& cycle = k->tables.at(0x09000001).cycles.at(0x00010002);
  EXPECT_EQ(cycle.velocity, (Vector3{1, 2, 3}));
  EXPECT_EQ(cycle.omega, (Vector3{4, 5, 6}));
  auto expected = input;
  expected[32] = 0x03;
  EXPECT_EQ(k->pack(), expected);
}

TEST(MotionKinematics, TruncationAndLyingCountsFail) {
  const auto bytes = *walking_asset().pack();
  // The kit's report over shorter prefixes must list no decoded prefix and no unexpected error.
  const auto report = kit::decode_prefixes(bytes, MotionKinematics::unpack);
  EXPECT_TRUE(report.decoded.empty());
  EXPECT_TRUE(report.other_errors.empty());

  for (const std::size_t count_at : {8u, 28u}) {  // setup default count, table count
    auto lying = bytes;
    // A count of 0xFFFFFFFF must end in an end-of-input error as the entries run out.
    lying[count_at] = lying[count_at + 1] = lying[count_at + 2] = lying[count_at + 3] = 0xFF;
    const auto result = MotionKinematics::unpack(lying);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().bin_read_error().is_eof());
  }
}

TEST(MotionKinematics, ResourceKeyIsInTheLibrarysOwnNamespace) {
  const auto key = MotionKinematics::resource_key();
  // The key's namespace is valid and differs from both the portal and cell namespaces.
  EXPECT_TRUE(ResourceNamespace::create(key.ns));
  EXPECT_NE(key.ns, EOR_PORTAL_NAMESPACE);
  EXPECT_NE(key.ns, EOR_CELL_NAMESPACE);
  EXPECT_EQ(key.file_id, MotionKinematics::FILE_ID);
}

TEST(MotionKinematics, BuiltFromSetupsAndMotionTables) {
  SetupModel walker;
  walker.id = 0x02000001;
  walker.trailer_ids = {std::nullopt, 0x34000010u, 0x09000020u, 0x20000001u, std::nullopt};
  SetupModel statue;
  statue.id = 0x02000002;
  // The statue has no id in the third trailer slot, where the walker holds its table id, so only
  // the walker gets a setup default.
  statue.trailer_ids = {0x34000011u, std::nullopt, std::nullopt, 0x20000001u, std::nullopt};

  MotionTable table;
  table.id = 0x09000020;
  table.default_style = 0x8000003D;
  MotionData walk;
  walk.velocity = Vector3{0, 3, 0};
  MotionData turn;
  turn.omega = Vector3{0, 0, 1.5f};
  table.cycles = {{0x003D0005, walk}, {0x003D000D, turn}, {0x003D0003, MotionData{}}};
  // The modifier must not turn into a cycle.
  table.modifiers = {{0x003D0099, walk}};

  const std::vector setups{walker, statue};
  const std::vector tables{table};
  const auto k = MotionKinematics::build(setups, tables);
  EXPECT_EQ(k.setup_defaults, (std::map<std::uint32_t, std::uint32_t>{{0x02000001, 0x09000020}}));
  ASSERT_EQ(k.tables.size(), 1u);
  const auto& t = k.tables.at(0x09000020);
  EXPECT_EQ(t.id, 0x09000020u);
  EXPECT_EQ(t.default_style, 0x8000003Du);
  EXPECT_EQ(t.cycles.size(), 3u);  // cycles only, standing ones included
  EXPECT_EQ(k.cycle_kinematics(0x09000020, 0x8000003D, 0x45000005)->velocity, (Vector3{0, 3, 0}));
  EXPECT_EQ(k.cycle_kinematics(0x09000020, 0x8000003D, 0x6500000D)->omega, (Vector3{0, 0, 1.5f}));
  // Motion 0x99 gives key 0x003D0099, which exists only as a modifier.
  EXPECT_EQ(k.cycle_kinematics(0x09000020, 0x8000003D, 0x99), nullptr);
  EXPECT_EQ(MotionKinematics::unpack(*k.pack()), k);
}
