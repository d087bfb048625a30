/*
 * Tests ParticleEmitter decoding in three ways. A hand-laid 176-byte record is checked field by
 * field at fixed offsets. Emitters generated by the test kit and built to STORED_SIZE bytes must
 * decode back exactly. Inputs cut short must fail with end-of-input, name the field being read
 * through nested contexts, and leave the reader at position 0.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include <fmt/format.h>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/file_type/particle_emitter.hpp"
#include "quorvane/testing/world.hpp"

using namespace quorvane;
namespace kit = quorvane::testing;

namespace {

template <class T>
void put(std::vector<std::uint8_t>& bytes, std::size_t at, T v) {
  // Copies v's bytes in host order at offset at. The caller must keep at + sizeof v within the
  // buffer.
  std::memcpy(bytes.data() + at, &v, sizeof v);
}

}  // namespace

TEST(ParticleEmitter, EveryFieldAtItsOffset) {
  std::vector<std::uint8_t> bytes(176, 0);
  // Six distinct words fill offsets 0 to 23, so any two swapped fields show up in the checks.
  for (std::size_t i = 0; i < 6; ++i) put<std::uint32_t>(bytes, 4 * i, 0x32000100 + static_cast<std::uint32_t>(i));
  // 1.25 is a double, so it takes the 8 bytes from 24 to 31. The doubles at 44, 52 and 60 likewise
  // fill 44 to 67.
  put(bytes, 24, 1.25);
  put<std::uint32_t>(bytes, 32, 100);
  put<std::uint32_t>(bytes, 36, 10);
  put<std::uint32_t>(bytes, 40, 1000);
  put(bytes, 44, 2.5);
  put(bytes, 52, 3.5);
  put(bytes, 60, 4.5);
  // From 68: offset_dir, min/max_offset, a, min/max_a, b, ..., trans_rand: 26 floats.
  for (std::size_t i = 0; i < 26; ++i) put(bytes, 68 + 4 * i, static_cast<float>(i + 1));
  // The last word, at 172 to 175, is nonzero here and is expected to read as true.
  put<std::uint32_t>(bytes, 172, 2);

  const auto e = ParticleEmitter::unpack(bytes);
  ASSERT_TRUE(e) << e.error().to_string();
  EXPECT_EQ(e->id, 0x32000100u);
  EXPECT_EQ(e->reserved, 0x32000101u);
  EXPECT_EQ(e->emitter_type, 0x32000102u);
  EXPECT_EQ(e->particle_type, 0x32000103u);
  EXPECT_EQ(e->gfx_obj_id, 0x32000104u);
  EXPECT_EQ(e->hw_gfx_obj_id, 0x32000105u);
  EXPECT_EQ(e->birthrate, 1.25);
  EXPECT_EQ(e->max_particles, 100u);
  EXPECT_EQ(e->initial_particles, 10u);
  EXPECT_EQ(e->total_particles, 1000u);
  EXPECT_EQ(e->total_seconds, 2.5);
  EXPECT_EQ(e->lifespan, 3.5);
  EXPECT_EQ(e->lifespan_rand, 4.5);
  EXPECT_EQ(e->offset_dir, (Vector3{1, 2, 3}));
  EXPECT_EQ(e->min_offset, 4);
  EXPECT_EQ(e->max_offset, 5);
  EXPECT_EQ(e->a, (Vector3{6, 7, 8}));
  EXPECT_EQ(e->min_a, 9);
  EXPECT_EQ(e->max_a, 10);
  EXPECT_EQ(e->b, (Vector3{11, 12, 13}));
  EXPECT_EQ(e->min_b, 14);
  EXPECT_EQ(e->max_b, 15);
  EXPECT_EQ(e->c, (Vector3{16, 17, 18}));
  EXPECT_EQ(e->min_c, 19);
  EXPECT_EQ(e->max_c, 20);
  EXPECT_EQ(e->start_scale, 21);
  EXPECT_EQ(e->final_scale, 22);
  EXPECT_EQ(e->scale_rand, 23);
  EXPECT_EQ(e->start_trans, 24);
  EXPECT_EQ(e->final_trans, 25);
  EXPECT_EQ(e->trans_rand, 26);
  EXPECT_TRUE(e->is_parent_local);

  // With the word zeroed the flag must read false, and one extra byte past the record must not
  // make unpack fail.
  put<std::uint32_t>(bytes, 172, 0);
  bytes.push_back(0xFF);  // ignored
  EXPECT_FALSE(ParticleEmitter::unpack(bytes)->is_parent_local);
}

TEST(ParticleEmitter, GeneratedEmittersDecodeExactly) {
  for (unsigned seed = 0; seed < 20; ++seed) {
    std::mt19937 rng(seed);
    const auto e = kit::random_particle_emitter(rng);
    const auto bytes = kit::build_particle_emitter(e);
    // The builder must produce exactly the stored size of the record.
    ASSERT_EQ(bytes.size(), ParticleEmitter::STORED_SIZE);
    EXPECT_EQ(ParticleEmitter::unpack(bytes), e);
  }
}

TEST(ParticleEmitter, ShortInputNamesTheField) {
  std::mt19937 rng(1);
  const auto bytes = kit::build_particle_emitter(kit::random_particle_emitter(rng));
  struct Case {
    std::size_t length;
    std::vector<std::string> contexts;
  };
  // Formats the context that names a field of ParticleEmitter.
  const auto in = [](std::string_view field) { return fmt::format("While parsing field '{}' in ParticleEmitter", field); };
  // Each length ends inside or just before a field. 24 stops exactly after hw_gfx_obj_id, so
  // birthrate fails. 72 holds offset_dir.x at 68 to 71, so its y fails. 131 cuts c.x at 128 to
  // 131. Nested contexts list the Vector3 field first and the emitter field after it.
  const Case cases[] = {
      {0, {in("id")}},
      {3, {in("id")}},
      {23, {in("hw_gfx_obj_id")}},
      {24, {in("birthrate")}},
      {31, {in("birthrate")}},
      {63, {in("lifespan_rand")}},
      {72, {"While parsing field 'y' in Vector3", in("offset_dir")}},
      {131, {"While parsing field 'x' in Vector3", in("c")}},
      {175, {in("is_parent_local")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    BinReader r{std::span(bytes).first(c.length)};
    const auto result = ParticleEmitter::read(r);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_eof());
    EXPECT_EQ(result.error().contexts, c.contexts);
    // The failed read must not consume bytes, so a caller can retry or report from the record's
    // start.
    EXPECT_EQ(r.position(), 0u);  // a fixed record leaves the reader at its start
  }
}
