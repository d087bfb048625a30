/*
 * Tests PhysicsScript decoding. A script is built with BinWriter as an id, an entry count, and
 * then per entry a double start time and an animation hook. That script, random scripts from the
 * test kit, and the real script stored under the same id must decode as expected. The real script
 * is read only when QUORVANE_PORTAL_DAT names a portal database. Counts larger than the data fail
 * with end-of-input at the first missing entry, and an unsupported hook type's error passes
 * through unchanged.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/file_type/physics_script.hpp"
#include "quorvane/testing/tables.hpp"
#include "quorvane/testing/world.hpp"

using namespace quorvane;
namespace kit = quorvane::testing;

namespace {

// Reads the first four payload bytes in host order. The payload must hold at least four bytes.
std::uint32_t first_word(const std::vector<std::uint8_t>& payload) {
  std::uint32_t v = 0;
  std::memcpy(&v, payload.data(), 4);
  return v;
}

// Three entries at time 0, each a type-13 hook naming an emitter.
std::vector<std::uint8_t> emitter_script() {
  // 8 header bytes plus 3 entries of 56 bytes each (8 time, 4 type, 4 zero, 4 emitter, 36 zero)
  // make 176.
  BinWriter w;
  w.write_u32(0x330007DB);
  w.write_u32(3);
  for (std::uint32_t emitter : {0x32000455u, 0x32000456u, 0x32000457u}) {
    w.write(0.0);
    w.write_u32(13);
    w.write_u32(0);
    w.write_u32(emitter);
    for (int i = 0; i < 9; ++i) w.write_u32(0);
  }
  return std::move(w).take();
}

}  // namespace

TEST(PhysicsScript, TimedEmitterHooks) {
  const auto bytes = emitter_script();
  ASSERT_EQ(bytes.size(), 176u);
  const auto s = PhysicsScript::unpack(bytes);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->id, 0x330007DBu);
  ASSERT_EQ(s->script_data.size(), 3u);
  const std::uint32_t emitters[] = {0x32000455, 0x32000456, 0x32000457};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s->script_data[i].start_time, 0.0);
    EXPECT_EQ(s->script_data[i].hook.hook_type, 13u);
    // The 40-byte payload starts at the emitter id, so the word between the hook type and the
    // emitter id is read apart from the payload.
    ASSERT_EQ(s->script_data[i].hook.payload.size(), 40u);
    EXPECT_EQ(first_word(s->script_data[i].hook.payload), emitters[i]);
  }
}

TEST(PhysicsScript, GeneratedScriptsDecodeExactly) {
  for (unsigned seed = 0; seed < 30; ++seed) {
    std::mt19937 rng(seed);
    const auto s = kit::random_physics_script(rng);
    EXPECT_EQ(PhysicsScript::unpack(kit::build_physics_script(s)), s);
  }
}

TEST(PhysicsScript, CountBeyondTheBytesFailsAtTheFirstMissingEntry) {
  auto bytes = emitter_script();
  // No proper prefix of the script may decode, and no prefix may fail with an error the report
  // counts as other.
  const auto report = kit::decode_prefixes(bytes, PhysicsScript::unpack);
  EXPECT_TRUE(report.decoded.empty());
  EXPECT_TRUE(report.other_errors.empty());

  // With either count the three entries still read, and the error lands at byte 176, where a
  // fourth entry would start.
  for (const std::uint32_t count : {4u, 0xFFFFFFFFu}) {
    std::memcpy(bytes.data() + 4, &count, 4);
    const auto result = PhysicsScript::unpack(bytes);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().bin_read_error().is_eof());
    EXPECT_EQ(result.error().bin_read_error().position, 176u);
  }
}

TEST(PhysicsScript, HookErrorsPassThrough) {
  BinWriter w;
  w.write_u32(0x33000001);
  w.write_u32(1);
  w.write(1.5);
  // Hook type 27 is followed by a single word and no payload. The decoder's message shows the type
  // as 0x0000001B.
  w.write_u32(27);
  w.write_u32(0);
  const auto result = PhysicsScript::unpack(w.bytes());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().bin_read_error().cause_text(), "Unsupported AnimationHook type: 0x0000001B");
}

TEST(PhysicsScript, RetailEmitterScript) {
  const char* path = std::getenv("QUORVANE_PORTAL_DAT");
  // The test is skipped unless a real portal database is named in the environment.
  if (path == nullptr) GTEST_SKIP() << "QUORVANE_PORTAL_DAT is not set";
  auto dat = DatDatabase::open(path);
  ASSERT_TRUE(dat) << dat.error().to_string();
  const auto bytes = dat->get_file(0x330007DB);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  EXPECT_EQ(bytes->size(), 176u);
  const auto s = PhysicsScript::unpack(*bytes);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->id, 0x330007DBu);
  ASSERT_EQ(s->script_data.size(), 3u);
  const std::uint32_t emitters[] = {0x32000455, 0x32000456, 0x32000457};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s->script_data[i].start_time, 0.0);
    EXPECT_EQ(s->script_data[i].hook.hook_type, 13u);
    EXPECT_EQ(first_word(s->script_data[i].hook.payload), emitters[i]);
  }
}
