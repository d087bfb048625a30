/*
 * Checks that Environment and EnvCell records decode and encode faithfully. Values are built by
 * hand or from a seeded random generator, turned into bytes by the testing helpers
 * build_environment and build_env_cell, then unpacked and compared whole. Shorter prefixes of
 * those bytes are then fed back in to see which failures come out. The EnvCell tests also cover
 * what pack refuses: flags that disagree with the optional parts, and counts too wide for their
 * fields. The retail test reads real files only when QUORVANE_PORTAL_DAT names a portal dat, and
 * is skipped otherwise.
 */
#include "quorvane/dat/dev_paths.hpp"
#include "quorvane/dat/file_type/env_cell.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/file_type/environment.hpp"
#include "quorvane/testing/geometry.hpp"

namespace quorvane {
namespace {

using testing::Bytes;

// The cell holds three vertices at x = 0, 1 and 2 and one three-sided polygon over them. It has a
// cell BSP and a physics BSP but no drawing BSP, so drawing_bsp must read back empty while the
// other two are present.
TEST(Environment, SyntheticEnvironmentDecodes) {
  CellStruct cell;
  for (std::uint16_t id = 0; id < 3; ++id) cell.vertex_array.vertices[id] = SWVertex{0, {float(id), 0, 0}, {}, {}};
  cell.vertex_array.vertices[0].origin = {};
  cell.polygons[0] = Polygon{3, Polygon::NO_POS_UVS, 0, 0, 0, {0, 1, 2}, {}, {}};
  cell.cell_bsp = BspTree{{BspLeaf{}}};
  cell.physics_bsp = BspTree{{BspLeaf{0, 0, Sphere{}, {}}}};
  // The environment starts with an empty cell map and gets its one cell at key 0, so cells.at(0)
  // must find it after decoding.
  Environment env{0x0D000001, {}};
  env.cells[0] = cell;
  const Bytes bytes = testing::build_environment(env);

  auto read = Environment::unpack(bytes);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->id, 0x0D000001u);
  ASSERT_EQ(read->cells.size(), 1u);
  const CellStruct& got = read->cells.at(0);
  EXPECT_EQ(got.vertex_array.vertices.size(), 3u);
  EXPECT_EQ(got.polygons.size(), 1u);
  EXPECT_TRUE(got.cell_bsp);
  EXPECT_TRUE(got.physics_bsp);
  EXPECT_FALSE(got.drawing_bsp);
  // The field checks above only narrow down a failure; this equality compares every field,
  // including the vertex data and the BSP trees.
  EXPECT_EQ(*read, env);
}

// Each seed gives a reproducible random environment that must round-trip exactly.
TEST(Environment, RandomEnvironmentsDecodeAndFailCleanlyWhenCut) {
  for (unsigned seed = 0; seed < 150; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const Environment env = testing::random_environment(rng);
    const Bytes bytes = testing::build_environment(env);
    auto read = Environment::unpack(bytes);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, env);
    // Only seeds 0 to 29 get the truncation sweep, because each sweep unpacks every prefix of the
    // bytes (bytes.size() decodes per seed).
    if (seed >= 30) continue;
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      auto cut = Environment::unpack(std::span(bytes).first(n));
      // Only the trailing padding of the last cell may be missing.
      if (cut) {
        // A prefix may decode only if it lacks no more than the last three bytes. For a 100-byte
        // encoding, n = 97, 98 and 99 may succeed, and every shorter prefix must fail.
        ASSERT_GT(n, bytes.size() - 4) << n;
      } else {
        // Every failing prefix must fail as an end-of-file read error, not as a bad value, a crash
        // or an allocation.
        ASSERT_TRUE(cut.error().bin_read_error().is_eof()) << n;
      }
    }
  }
}

// Builds a 40-byte buffer describing one cell with vertex type 1 and no vertices. One of the
// counts at offsets 12, 16 or 20 is then made enormous. The decoder must run out of bytes and
// report end-of-file rather than try to hold 0xFFFFFFFF entries.
TEST(Environment, HugeCountsFailWithoutReserving) {
  // One cell whose polygon, physics polygon and portal counts are huge.
  for (std::size_t count_at : {12u, 16u, 20u}) {
    Bytes bytes(40, 0);
    bytes[4] = 1;
    bytes[24] = 1;  // vertex type 1, no vertices
    // All four bytes are 0xFF, so the count reads as 0xFFFFFFFF whatever the byte order.
    bytes[count_at] = bytes[count_at + 1] = bytes[count_at + 2] = bytes[count_at + 3] = 0xFF;
    auto env = Environment::unpack(bytes);
    ASSERT_FALSE(env) << count_at;
    EXPECT_TRUE(env.error().bin_read_error().is_eof());
  }
}

// Runs only against a real portal dat. Each listed id must decode to at least one cell, and one id
// is checked against known counts and a first vertex position.
TEST(Environment, RetailEnvironmentsDecode) {
  if (!std::getenv("QUORVANE_PORTAL_DAT")) GTEST_SKIP() << "QUORVANE_PORTAL_DAT not set";
  auto path = get_portal_dat_path();
  ASSERT_TRUE(path);
  auto db = DatDatabase::open(*path);
  ASSERT_TRUE(db) << db.error().to_string();
  for (std::uint32_t id : {0x0D00062Eu, 0x0D000098u, 0x0D0003B5u, 0x0D000444u}) {
    auto bytes = db->get_file(id);
    ASSERT_TRUE(bytes) << id;
    auto env = Environment::unpack(*bytes);
    ASSERT_TRUE(env) << env.error().to_string();
    EXPECT_FALSE(env->cells.empty());
    if (id == 0x0D00062E) {
      ASSERT_EQ(env->cells.size(), 1u);
      const CellStruct& cell = env->cells.at(0);
      EXPECT_EQ(cell.vertex_array.vertices.size(), 8u);
      EXPECT_EQ(cell.polygons.size(), 6u);
      EXPECT_EQ(cell.physics_polygons.size(), 6u);
      EXPECT_EQ(cell.vertex_array.vertices.at(0).origin, (Vector3{4.0f, -0.6f, 1.8f}));
    }
  }
}

// The helper sets id and cell_id to the same value, gives three surfaces and an environment id,
// and applies the given flags. It adds no static objects and no restriction object, so a flag that
// calls for either part at first meets an empty one.
EnvCell basic_cell(std::uint32_t flags) {
  EnvCell cell;
  cell.id = 0x01D90108;
  cell.cell_id = cell.id;
  cell.flags = flags;
  cell.surfaces = {1, 2, 3};
  cell.environment_id = 0x0D01;
  return cell;
}

// Each cell must pack to exactly the bytes build_env_cell writes and unpack back to an equal
// value. The last case sets HAS_STATIC_OBJS with an empty list, which is allowed.
TEST(EnvCell, OptionalPartsFollowFlags) {
  EnvCell statics = basic_cell(EnvCell::HAS_STATIC_OBJS);
  statics.static_objects.push_back(Stab{0x02001234, {}});
  EnvCell restricted = basic_cell(EnvCell::HAS_RESTRICTION_OBJ);
  restricted.restriction_obj = 0xCAFEF00D;
  const EnvCell seen = basic_cell(EnvCell::SEEN_OUTSIDE);
  EnvCell empty_statics = basic_cell(EnvCell::HAS_STATIC_OBJS);

  for (const EnvCell& cell : {statics, restricted, seen, empty_statics}) {
    SCOPED_TRACE(cell.flags);
    const Bytes bytes = cell.pack().value();
    EXPECT_EQ(bytes, testing::build_env_cell(cell));
    auto read = EnvCell::unpack(bytes);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, cell);
  }
  // Setting HAS_STATIC_OBJS writes a static object count even when the list is empty. If the seen
  // cell packs to N bytes, empty_statics packs to N + 4.
  EXPECT_EQ(empty_statics.pack()->size(), seen.pack()->size() + 4);

}

TEST(EnvCell, FlagsThatDisagreeWithTheDataAreNotWritten) {
  // Written as given, each would lose data or be unreadable.
  struct Case {
    std::uint32_t flags;
    bool statics, restriction;
    const char* message;
  };
  // The four cases are: a static object without its flag; a restriction object without its flag;
  // the restriction flag without an object; and both flags with neither part. In the last case
  // only the restriction is reported, because an empty static list under HAS_STATIC_OBJS is valid.
  for (const Case c : {
           Case{0, true, false, "static_objects holds 1 entries where 0 are stored (HAS_STATIC_OBJS is clear)"},
           Case{0, false, true, "restriction_obj holds 1 entries where 0 are stored (HAS_RESTRICTION_OBJ is clear)"},
           Case{EnvCell::HAS_RESTRICTION_OBJ, false, false,
                "restriction_obj holds 0 entries where 1 are stored (HAS_RESTRICTION_OBJ is set)"},
           Case{EnvCell::HAS_RESTRICTION_OBJ | EnvCell::HAS_STATIC_OBJS, false, false,
                "restriction_obj holds 0 entries where 1 are stored (HAS_RESTRICTION_OBJ is set)"},
       }) {
    EnvCell cell = basic_cell(c.flags);
    if (c.statics) cell.static_objects.push_back(Stab{});
    if (c.restriction) cell.restriction_obj = 5;
    auto packed = cell.pack();
    ASSERT_FALSE(packed) << c.message;
    // The write error is carried in bin_read_error's message, prefixed with "cannot write EnvCell:
    // ".
    EXPECT_EQ(packed.error().bin_read_error().message, std::string("cannot write EnvCell: ") + c.message);
  }
}

// Random cells must decode to the value they were built from and repack to identical bytes. For
// the first 40 seeds, every proper prefix must fail. No trailing bytes are optional here, unlike
// in Environment.
TEST(EnvCell, RandomCellsRoundTripByteForByte) {
  for (unsigned seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const EnvCell cell = testing::random_env_cell(rng);
    const Bytes bytes = testing::build_env_cell(cell);
    auto read = EnvCell::unpack(bytes);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, cell);
    EXPECT_EQ(read->pack().value(), bytes);
    if (seed >= 40) continue;
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      auto cut = EnvCell::unpack(std::span(bytes).first(n));
      ASSERT_FALSE(cut) << n;
      ASSERT_EQ(cut.error().bin_read_error().io.message, "failed to fill whole buffer");
    }
  }
}

TEST(EnvCell, NestedRecordsNameTheirFields) {
  EnvCell cell = basic_cell(EnvCell::HAS_STATIC_OBJS);
  cell.surfaces.clear();
  cell.portals.push_back(CellPortal{1, 2, 3, 4});
  cell.static_objects.push_back(Stab{});
  const Bytes bytes = cell.pack().value();
  // This gives portal = 48 and stab = 60; the 8-byte portal plus 4 more bytes come before the
  // stab. Each portal cut lands one byte into a two-byte field, so the failing field is the one
  // that cut splits.
  const std::size_t portal = 16 + 4 + 28, stab = portal + 8 + 4;
  const std::pair<std::size_t, const char*> cases[] = {
      {portal + 1, "While parsing field 'flags' in CellPortal"},
      {portal + 3, "While parsing field 'polygon_id' in CellPortal"},
      {portal + 5, "While parsing field 'other_cell_id' in CellPortal"},
      {portal + 7, "While parsing field 'other_portal_id' in CellPortal"},
      {stab + 3, "While parsing field 'stab_id' in Stab"},
      {stab + 30, "While parsing field 'position' in Stab"},
  };
  for (const auto& [cut, context] : cases) {
    auto read = EnvCell::unpack(std::span(bytes).first(cut));
    ASSERT_FALSE(read);
    // contexts.back() is the innermost context, so it names the record field being read when the
    // bytes ran out.
    EXPECT_EQ(read.error().bin_read_error().contexts.back(), context) << cut;
  }
}

// After prune and a pack/unpack round trip, the surfaces are gone while the environment id is
// kept.
TEST(EnvCell, PruneDropsSurfacesOnly) {
  EnvCell cell = basic_cell(0);
  cell.prune();
  auto read = EnvCell::unpack(cell.pack().value());
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->surfaces.empty());
  EXPECT_EQ(read->environment_id, 0x0D01);
}

// The surface and portal counts fail at 256 and the visible cell count at 65536, so their fields
// are one, one and two bytes wide. The error positions 12, 13 and 14 are where the out-of-range
// count was being written.
TEST(EnvCell, CountsThatDoNotFitTheirWidthFail) {
  struct Case {
    const char* name;
    std::size_t surfaces, portals, visible;
    std::uint64_t position;
  };
  const Case cases[] = {
      {"256 surfaces", 256, 0, 0, 12},
      {"256 portals", 0, 256, 0, 13},
      {"65536 visible cells", 0, 0, 65536, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvCell cell = basic_cell(0);
    cell.surfaces.assign(c.surfaces, 1);
    cell.portals.assign(c.portals, CellPortal{});
    cell.visible_cells.assign(c.visible, 1);
    auto packed = cell.pack();
    ASSERT_FALSE(packed);
    const auto& e = packed.error().bin_read_error();
    EXPECT_EQ(e.message, "out of range integral type conversion attempted");
    EXPECT_EQ(e.position, c.position);
  }
  // The largest values that fit (255, 255 and 65535) must pack and unpack to an equal cell.
  EnvCell full = basic_cell(0);
  full.surfaces.assign(255, 1);
  full.portals.assign(255, CellPortal{});
  full.visible_cells.assign(65535, 1);
  auto packed = full.pack();
  ASSERT_TRUE(packed);
  EXPECT_EQ(*EnvCell::unpack(*packed), full);
}

TEST(EnvCell, HugeStaticObjectCountFailsWithoutReserving) {
  EnvCell cell = basic_cell(EnvCell::HAS_STATIC_OBJS);
  Bytes bytes = cell.pack().value();
  // The last four bytes of a cell with HAS_STATIC_OBJS and no statics become 0xFF, so the stored
  // static count reads as 0xFFFFFFFF. Unpacking must then fail with end-of-file.
  std::fill(bytes.end() - 4, bytes.end(), 0xFF);
  auto read = EnvCell::unpack(bytes);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().bin_read_error().is_eof());
}

}  // namespace
}  // namespace quorvane
