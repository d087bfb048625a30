// Hand-made records can hold states decoding never produces: a flag that
// announces data that is absent, a count that disagrees with its list. For
// each, pack either fails with a write error or writes bytes that unpack
// accepts and that decode back to the same record.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/file_type/env_cell.hpp"
#include "quorvane/dat/file_type/gfx_obj.hpp"
#include "quorvane/dat/file_type/motion_kinematics.hpp"
#include "quorvane/dat/file_type/setup_model.hpp"
#include "quorvane/testing/geometry.hpp"
#include "quorvane/testing/world.hpp"

using namespace quorvane;
namespace kit = quorvane::testing;

namespace {

// A Mutation edits a record in place and may draw values from the generator it is given.
template <class Record>
using Mutation = std::function<void(Record&, std::mt19937&)>;

// Gives a value in 0 to n-1. An n of 0 gives 0 instead of a division by zero, so callers that pass
// an empty container's size must not use the result as an index.
std::uint32_t below(std::mt19937& rng, std::uint32_t n) { return n == 0 ? 0 : rng() % n; }

/// Applies one to three random mutations to random records and checks that
/// pack fails with a write error or round-trips. `expected` gives the record
/// the bytes should decode to (the input, or it with recomputed layout bits).
/// Returns how many packs failed and how many succeeded.
template <class Record>
std::pair<int, int> check_pack_is_sound(Record (*make)(std::mt19937&), const std::vector<Mutation<Record>>& mutations,
                                        const std::function<Record(const Record&)>& expected) {
  // Each seed builds its own generator, so any failure reported with its seed can be reproduced
  // alone.
  int failed = 0, written = 0;
  for (unsigned seed = 0; seed < 3000; ++seed) {
    std::mt19937 rng(seed);
    Record record = make(rng);
    // Draws a count from 1 to 3, then picks mutations with replacement. A mutation can therefore
    // run twice, and a flag toggled twice ends up unchanged.
    for (std::uint32_t n = 1 + below(rng, 3); n > 0; --n) mutations[below(rng, mutations.size())](record, rng);
    auto bytes = record.pack();
    if (!bytes) {
      ++failed;
      // A refused pack counts only if it is a write error, recognised by its text, and not some
      // other failure.
      EXPECT_THAT(bytes.error().to_string(), ::testing::HasSubstr("cannot write")) << seed;
      continue;
    }
    ++written;
    auto back = Record::unpack(*bytes);
    if (!back) {
      ADD_FAILURE() << "seed " << seed << ": unpack rejects what pack wrote: " << back.error().to_string();
      continue;
    }
    // The decoded record must equal expected(record). Packing the decoded record again must give
    // the same bytes, so the bytes pack writes are stable.
    EXPECT_EQ(*back, expected(record)) << seed;
    EXPECT_EQ(back->pack().value(), *bytes) << seed;
  }
  // Callers require both counts to be above zero, so that across the 3000 seeds the mutations
  // reach both the refused path and the written path.
  return {failed, written};
}

// Pops the last element half the time when there is one, and otherwise appends value. List lengths
// therefore drift both above and below the generated counts.
template <class T>
void push_or_pop(std::vector<T>& list, std::mt19937& rng, T value = {}) {
  if (!list.empty() && rng() % 2) list.pop_back();
  else list.push_back(value);
}

// Empties a present value and fills an empty one with present, so an optional can disagree with
// the flag that announces it.
template <class T>
void toggle(std::optional<T>& value, T present) {
  if (value) value.reset();
  else value = present;
}

/// A random polygon of a polygon map, or null when the map is empty.
Polygon* some_polygon(std::map<std::uint16_t, Polygon>& polygons, std::mt19937& rng) {
  if (polygons.empty()) return nullptr;
  auto it = polygons.begin();
  // Advances to a random position, which takes steps linear in the map's size. A map of maps stays
  // small here.
  std::advance(it, below(rng, polygons.size()));
  return &it->second;
}

Polygon* some_polygon(GfxObj& obj, std::mt19937& rng) {
  // Half the time it picks from the drawing polygons and half the time from the physics polygons.
  return some_polygon(rng() % 2 ? obj.polygons : obj.physics_polygons, rng);
}

InternalNode* some_internal_node(GfxObj& obj, std::mt19937& rng) {
  // Picks one of the two trees at random. The result is null when that tree is absent or holds no
  // InternalNode.
  auto& tree = rng() % 2 ? obj.drawing_bsp : obj.physics_bsp;
  if (!tree) return nullptr;
  std::vector<InternalNode*> internal;
  for (auto& node : tree->nodes)
    if (auto* n = std::get_if<InternalNode>(&node)) internal.push_back(n);
  return internal.empty() ? nullptr : internal[below(rng, internal.size())];
}

}  // namespace

TEST(PackConsistency, EnvCellFlagsAndData) {
  const std::vector<Mutation<EnvCell>> mutations = {
      [](EnvCell& c, std::mt19937&) { c.flags ^= EnvCell::HAS_STATIC_OBJS; },
      [](EnvCell& c, std::mt19937&) { c.flags ^= EnvCell::HAS_RESTRICTION_OBJ; },
      [](EnvCell& c, std::mt19937& rng) { toggle(c.restriction_obj, static_cast<std::uint32_t>(rng())); },
      [](EnvCell& c, std::mt19937& rng) { push_or_pop(c.static_objects, rng); },
  };
  // The identity as expected means flags are written as given: every accepted pack must decode
  // back to the mutated record unchanged.
  const auto [failed, written] =
      check_pack_is_sound<EnvCell>(kit::random_env_cell, mutations, [](const EnvCell& c) { return c; });
  // Both outcomes must occur: some mutated records are refused and others are still written and
  // round-trip.
  EXPECT_GT(failed, 0);
  EXPECT_GT(written, 0);
}

TEST(PackConsistency, SetupModelPartListsAndPlacements) {
  const std::vector<Mutation<SetupModel>> mutations = {
      [](SetupModel& m, std::mt19937&) { m.flags ^= SetupModel::HAS_PART_VALUES; },
      [](SetupModel& m, std::mt19937&) { m.flags ^= SetupModel::HAS_PART_VECTORS; },
      [](SetupModel& m, std::mt19937& rng) { push_or_pop(m.parts, rng, 0x01000001u); },
      [](SetupModel& m, std::mt19937& rng) { push_or_pop(m.part_values, rng); },
      [](SetupModel& m, std::mt19937& rng) { push_or_pop(m.part_vectors, rng); },
      [](SetupModel& m, std::mt19937& rng) {
        if (!m.placement_frames.empty()) push_or_pop(m.placement_frames.begin()->second.frames, rng);
      },
      [](SetupModel& m, std::mt19937& rng) { m.trailer_ids[below(rng, 5)] = 0u; },
  };
  const auto [failed, written] =
      check_pack_is_sound<SetupModel>(kit::random_setup_model, mutations, [](const SetupModel& m) { return m; });
  EXPECT_GT(failed, 0);
  EXPECT_GT(written, 0);
}

TEST(PackConsistency, GfxObjPolygonsVerticesAndTrees) {
  const std::vector<Mutation<GfxObj>> mutations = {
      [](GfxObj& o, std::mt19937&) { o.flags ^= GfxObj::HAS_PHYSICS | GfxObj::HAS_DRAWING | GfxObj::HAS_TRAILING_ID; },
      [](GfxObj& o, std::mt19937&) { o.physics_bsp.reset(); },
      [](GfxObj& o, std::mt19937&) { o.drawing_bsp.reset(); },
      [](GfxObj& o, std::mt19937&) { o.vertex_array.vertex_type ^= 3; },
      [](GfxObj& o, std::mt19937& rng) {
        if (o.vertex_array.vertices.empty()) return;
        auto& v = o.vertex_array.vertices.begin()->second;
        // Either changes the length of the uvs list or bumps num_uvs alone, so the count and the
        // list disagree.
        if (rng() % 2) push_or_pop(v.uvs, rng);
        else ++v.num_uvs;
      },
      [](GfxObj& o, std::mt19937& rng) {
        // 1 - 2 * (0 or 1) gives +1 or -1. The uint8_t cast wraps 0 - 1 to 255.
        if (auto* p = some_polygon(o, rng)) p->num_vertices = static_cast<std::uint8_t>(p->num_vertices + 1 - 2 * (rng() % 2));
      },
      [](GfxObj& o, std::mt19937& rng) {
        if (auto* p = some_polygon(o, rng)) push_or_pop(p->vertex_ids, rng);
      },
      [](GfxObj& o, std::mt19937& rng) {
        // Resizes either the positive or the negative UV index list independently of the polygon's
        // flags.
        if (auto* p = some_polygon(o, rng)) push_or_pop(rng() % 2 ? p->pos_uv_indices : p->neg_uv_indices, rng);
      },
      [](GfxObj& o, std::mt19937& rng) {
        if (auto* p = some_polygon(o, rng)) p->flags ^= rng() % 2 ? Polygon::NO_POS_UVS : Polygon::NO_NEG_UVS;
      },
      [](GfxObj& o, std::mt19937& rng) {
        // Sets sides_type to 0 when it is 2, and to 2 for any other value.
        if (auto* p = some_polygon(o, rng)) p->sides_type = p->sides_type == 2 ? 0 : 2;
      },
      [](GfxObj& o, std::mt19937& rng) {
        // Rewrites the tag to announce random children, which may disagree with the node's pos and
        // neg indices.
        if (auto* n = some_internal_node(o, rng)) n->tag = InternalNode::tag_with_children(rng() % 2, rng() % 2);
      },
      [](GfxObj& o, std::mt19937& rng) {
        // Gives an internal node a byte-swapped leaf or portal tag constant in place of an
        // internal tag.
        if (auto* n = some_internal_node(o, rng)) n->tag = std::byteswap(rng() % 2 ? BspTree::LEAF_TAG : BspTree::PORT_TAG);
      },
  };
  // The three layout bits follow what is present.
  const auto expected = [](const GfxObj& o) {
    // Clears the three layout bits and sets each one only when its data is present. For example, a
    // record whose physics_bsp was reset but whose HAS_PHYSICS bit is still set is expected back
    // with the bit cleared.
    GfxObj e = o;
    e.flags &= ~(GfxObj::HAS_PHYSICS | GfxObj::HAS_DRAWING | GfxObj::HAS_TRAILING_ID);
    if (e.physics_bsp) e.flags |= GfxObj::HAS_PHYSICS;
    if (e.drawing_bsp) e.flags |= GfxObj::HAS_DRAWING;
    if (e.trailing_id) e.flags |= GfxObj::HAS_TRAILING_ID;
    return e;
  };
  const auto [failed, written] = check_pack_is_sound<GfxObj>(kit::random_gfx_obj, mutations, expected);
  EXPECT_GT(failed, 0);
  EXPECT_GT(written, 0);
}

TEST(PackConsistency, MotionKinematicsTablesUnderTheirIds) {
  const std::vector<Mutation<MotionKinematics>> mutations = {
      [](MotionKinematics& k, std::mt19937& rng) {
        // Changes a table's id while its map key stays the same, so the table no longer sits under
        // its own id.
        if (!k.tables.empty()) k.tables.begin()->second.id = rng();
      },
      [](MotionKinematics& k, std::mt19937& rng) { k.setup_defaults[rng()] = rng(); },
  };
  const auto [failed, written] = check_pack_is_sound<MotionKinematics>(
      kit::random_motion_kinematics, mutations, [](const MotionKinematics& k) { return k; });
  EXPECT_GT(failed, 0);
  EXPECT_GT(written, 0);
}

TEST(PackConsistency, ErrorsNameTheFieldAndBothNumbers) {
  SetupModel model;
  model.parts = {0x01000001, 0x01000002, 0x01000003};
  model.flags = SetupModel::HAS_PART_VALUES;
  model.part_values = {7, 8};
  // Three parts with HAS_PART_VALUES set need three values. Two are given, so pack must refuse.
  auto packed = model.pack();
  ASSERT_FALSE(packed);
  EXPECT_EQ(packed.error().bin_read_error().message,
            "cannot write SetupModel: part_values holds 2 entries where 3 are stored (HAS_PART_VALUES is set: one "
            "per part)");

  Polygon polygon;
  polygon.num_vertices = 3;
  polygon.vertex_ids = {0, 1};
  BinWriter w;
  // Polygon::write is called directly with a BinWriter, so its error carries the message without
  // the record-level wrapping that pack adds.
  auto written = polygon.write(w);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "cannot write Polygon: vertex_ids holds 2 entries where 3 are stored (num_vertices)");
}
