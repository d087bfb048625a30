// Corruption sweep: every truncation and thousands of seeded byte mutations
// of each test-kit fixture (databases, archives, an LRS block, one record
// of every kind) give a value or a DatError, quickly, and without peak heap
// use beyond a small multiple of the input.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <functional>
#include <malloc.h>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/file_type/char_gen.hpp"
#include "quorvane/dat/file_type/chat_pose_table.hpp"
#include "quorvane/dat/file_type/skill_table.hpp"
#include "quorvane/dat/file_type/sound_table.hpp"
#include "quorvane/dat/file_type/spell_table.hpp"
#include "quorvane/dat/file_type/surface.hpp"
#include "quorvane/dat/file_type/surface_texture.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/dat/file_type/wave.hpp"
#include "quorvane/dat/file_type/xp_table.hpp"
#include "quorvane/dat/lrs.hpp"
#include "quorvane/testing/archive_kit.hpp"
#include "quorvane/testing/dat_writer.hpp"
#include "quorvane/testing/geometry.hpp"
#include "quorvane/testing/lrs_encoder.hpp"
#include "quorvane/testing/media.hpp"
#include "quorvane/testing/tables.hpp"
#include "quorvane/testing/world.hpp"

// ---- Counting allocator -----------------------------------------------------------
// Every global allocation of this executable is counted, so a sweep can ask
// how far above its starting point the heap rose while one input was read.

namespace {

// Bytes currently allocated, measured with malloc_usable_size so the amount added on allocation is
// the same amount taken back on free.
std::atomic<std::size_t> g_live{0};
// Highest value g_live has reached since sweep_one last reset this to the live count.
std::atomic<std::size_t> g_peak{0};

// Serves the replaced operator new forms. Alignment 0, or any alignment up to max_align_t, goes to
// malloc; larger alignments go to aligned_alloc.
void* counted_alloc(std::size_t size, std::size_t alignment) {
  // A zero-byte request becomes one byte, so each new still returns a distinct block.
  if (size == 0) size = 1;
  // aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded up: 100
  // bytes at alignment 64 become 128.
  void* p = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                                                  : std::malloc(size);
  if (p == nullptr) return nullptr;
  // fetch_add returns the value before the addition, so the usable size is added again to get the
  // live total including this block.
  const std::size_t live = g_live.fetch_add(::malloc_usable_size(p)) + ::malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  // Raises the peak only if this total is higher. A failed exchange reloads peak, and the loop
  // ends once this or another thread has stored a value at least as high.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void counted_free(void* p) {
  if (p == nullptr) return;
  // Subtracts the same usable size counted_alloc added, so sized and unsized deletes balance
  // alike.
  g_live.fetch_sub(::malloc_usable_size(p));
  std::free(p);
}

void* throwing_alloc(std::size_t size, std::size_t alignment) {
  void* p = counted_alloc(size, alignment);
  // Throwing forms of operator new must not return null, so a failed allocation becomes
  // std::bad_alloc. The nothrow forms call counted_alloc directly and pass null through.
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

// The plain, array, aligned and nothrow forms of new, and the matching deletes, are replaced
// globally. Allocations made inside the library's decoders are therefore counted too.
void* operator new(std::size_t size) { return throwing_alloc(size, 0); }
void* operator new[](std::size_t size) { return throwing_alloc(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return throwing_alloc(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return throwing_alloc(size, std::size_t(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size, 0); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
// Sized deletes ignore the size, since counted_free looks up the block's size itself.
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }

using namespace quorvane;
namespace kit = quorvane::testing;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Peak heap growth allowed while one input is read: a multiple of its
// length, plus room for the fixed-size scaffolding (maps, error texts).
constexpr std::size_t HEAP_FACTOR = 64;
// With both limits, a 100-byte input may raise the heap by at most 64 * 100 + 65536 = 71936 bytes.
constexpr std::size_t HEAP_SLACK = 64 * 1024;
// Wall time allowed for one input (sanitizer builds included).
constexpr auto TIME_LIMIT = std::chrono::seconds(2);
// Mutated copies tried per fixture, after its intact bytes and every truncation.
constexpr int MUTATIONS = 2000;

/// Reads an input the way a caller would; any result is acceptable.
using Reader = std::function<void(std::span<const std::uint8_t>)>;

// One family of inputs: a name used in failure messages, intact bytes from the testing kit, and
// the reader that drives them.
struct Fixture {
  std::string name;
  Bytes bytes;
  Reader read;
};

template <class Record>
Reader unpack_only() {
  return [](std::span<const std::uint8_t> bytes) { (void)Record::unpack(bytes); };
}

// For records decoded from a BinReader positioned at offset 0, rather than unpacked from a whole
// buffer.
template <class Record>
Reader read_only() {
  return [](std::span<const std::uint8_t> bytes) {
    BinReader r(bytes);
    (void)Record::read(r);
  };
}

// Meshes, setups and cells: what decodes is packed, pruned and packed again.
template <class Record>
Reader unpack_pack_prune() {
  // Packing before and after prune exercises the encoder on both the decoded record and its pruned
  // form. A record that fails to unpack is left alone.
  return [](std::span<const std::uint8_t> bytes) {
    auto record = Record::unpack(bytes);
    if (!record) return;
    (void)record->pack();
    record->prune();
    (void)record->pack();
  };
}

// Hands from_bytes its own copy of the input, then reads every listed file and looks up its
// metadata under the database's namespace label, discarding each result.
void read_database(std::span<const std::uint8_t> bytes) {
  auto db = DatDatabase::from_bytes(Bytes(bytes.begin(), bytes.end()));
  if (!db) return;
  for (const auto& entry : db->files) {
    (void)db->get_file(entry.id);
    (void)db->get_metadata_by_key(ResourceKey{db->namespace_label(), entry.id});
  }
}

// The same pattern for archives: list the entries, then read each one both through its entry and
// by namespace and id.
void read_archive(std::span<const std::uint8_t> bytes) {
  auto reader = QvaReader::from_bytes(Bytes(bytes.begin(), bytes.end()));
  if (!reader) return;
  auto entries = reader->entries();
  if (!entries) return;
  for (const QvaEntry& entry : *entries) {
    (void)reader->read_entry_data(entry);
    (void)reader->get_file_in_namespace(entry.namespace_str(), entry.file_id);
  }
}

void read_texture(std::span<const std::uint8_t> bytes) {
  auto texture = Texture::unpack(bytes);
  // The size check below takes the product in 64 bits so large dimensions cannot wrap. With a
  // 64-byte input, at most 256 pixels are converted: 16 x 16 passes and 17 x 16 is skipped.
  if (!texture) return;
  // A DXT image is width * height * 4 bytes however little data there is;
  // only images the input could plausibly describe are converted.
  if (std::uint64_t{texture->width} * texture->height > 4 * bytes.size()) return;
  // Whatever palette id the texture asks for, it gets this one 300-entry palette, so paletted
  // formats can convert without a real lookup.
  const Palette palette{0x04000001, std::vector<std::uint32_t>(300, 0xFF102030)};
  (void)texture->to_rgba8([&](std::uint32_t) -> std::expected<Palette, std::string> { return palette; });
}

void read_wave(std::span<const std::uint8_t> bytes) {
  if (auto wave = Wave::unpack(bytes)) (void)wave->to_riff_wav();
}

// The first record among a few draws whose bytes stay small, so that every
// truncation can be tried.
template <class Make>
Bytes small_record(std::mt19937& rng, Make make, std::size_t limit = 6000) {
  // Keeps the first draw of at most limit bytes; if all 30 draws are larger, the smallest is used.
  // Each truncation is a full decode, so the sweep's cost grows with the square of the record
  // size.
  Bytes best;
  for (int i = 0; i < 30; ++i) {
    Bytes bytes = make(rng);
    if (bytes.size() <= limit) return bytes;
    if (best.empty() || bytes.size() < best.size()) best = std::move(bytes);
  }
  return best;
}

std::vector<Fixture> fixtures() {
  // All fixtures draw from this one generator in order. Adding, removing or moving a fixture
  // therefore changes the bytes of every fixture after it.
  std::mt19937 rng(7);
  std::vector<Fixture> out;
  const auto add = [&](std::string name, Bytes bytes, Reader read) {
    out.push_back({std::move(name), std::move(bytes), std::move(read)});
  };

  {
    kit::DatWriter writer(64, kit::DatFlavour::Portal);
    writer.add(0x06000001, Bytes(150, 0x41));
    writer.add(0x06000002, Bytes(300, 0x42), true);
    writer.add(0x0E000002, Bytes{1, 2, 3});
    add("DAT database", writer.build().bytes, read_database);
    kit::DatWriter scattered(96, kit::DatFlavour::Cell);
    scattered.scatter_blocks(3);
    // Ids 0x0101FFFF, 0x0102FFFF, 0x0103FFFF and 0x0104FFFF, with sizes 120 to 270 in steps of 50.
    // Each file is filled with its index, and the even ones are flagged.
    for (std::uint32_t k = 0; k < 4; ++k) scattered.add(0x0101FFFF + (k << 16), Bytes(120 + 50 * k, std::uint8_t(k)), k % 2 == 0);
    add("DAT database, scattered blocks", scattered.build().bytes, read_database);
  }
  add("archive, compressed",
      kit::build_qva(kit::random_archive_entries(rng, 6, 0, 300, {"eor/portal", "eor/cell", "mine"})), read_archive);
  // The trailing false builds this archive without compression, so stored payloads are swept as
  // well as compressed ones.
  add("archive, stored", kit::build_qva(kit::random_archive_entries(rng, 4, 1, 100, {"eor/portal"}), false),
      read_archive);
  {
    Bytes text(700);
    // The text repeats the pattern "abcab" and shifts every letter up by one after each 97 bytes,
    // so byte 100 is 'a' + 1, which is 'b'.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("abcab"[i % 5] + i / 97);
    add("LRS block", kit::encode_lrs(text), [](std::span<const std::uint8_t> b) { (void)decompress_lrs(b); });
  }

  // Each tree is read back with the kind it was built for, since BspTree::read must be told which
  // kind it is reading.
  for (auto kind : {BspTreeType::Drawing, BspTreeType::Physics, BspTreeType::Cell}) {
    add(fmt::format("BSP tree {}", int(kind)),
        small_record(rng, [kind](auto& g) { return kit::build_bsp_tree(kit::random_bsp_tree(g, kind), kind); }),
        [kind](std::span<const std::uint8_t> b) {
          BinReader r(b);
          (void)BspTree::read(r, kind);
        });
  }
  add("Polygon", small_record(rng, [](auto& g) { return kit::build_polygon(kit::random_polygon(g)); }),
      read_only<Polygon>());
  add("CVertexArray", small_record(rng, [](auto& g) { return kit::build_vertex_array(kit::random_vertex_array(g)); }),
      read_only<CVertexArray>());
  add("GfxObj", small_record(rng, [](auto& g) { return kit::build_gfx_obj(kit::random_gfx_obj(g)); }),
      unpack_pack_prune<GfxObj>());
  add("SetupModel", small_record(rng, [](auto& g) { return kit::build_setup_model(kit::random_setup_model(g)); }),
      unpack_pack_prune<SetupModel>());
  add("EnvCell", small_record(rng, [](auto& g) { return kit::build_env_cell(kit::random_env_cell(g)); }),
      unpack_pack_prune<EnvCell>());
  add("Environment", small_record(rng, [](auto& g) { return kit::build_environment(kit::random_environment(g)); }),
      unpack_only<Environment>());

  add("CellLandblock", kit::build_cell_landblock(kit::random_cell_landblock(rng)), unpack_only<CellLandblock>());
  add("Region", small_record(rng, [](auto& g) { return kit::build_region(kit::random_region(g)); }),
      unpack_only<Region>());
  add("GameTime", small_record(rng, [](auto& g) { return kit::build_game_time(kit::random_game_time(g)); }),
      read_only<GameTime>());
  add("Scene", small_record(rng, [](auto& g) { return kit::build_scene(kit::random_scene(g)); }), unpack_only<Scene>());
  add("ObjectDesc", small_record(rng, [](auto& g) { return kit::build_object_desc(kit::random_object_desc(g)); }),
      read_only<ObjectDesc>());
  add("Animation", small_record(rng, [](auto& g) { return kit::build_animation(kit::random_animation(g)); }),
      unpack_only<Animation>());
  add("MotionTable", small_record(rng, [](auto& g) { return kit::build_motion_table(kit::random_motion_table(g)); }),
      unpack_only<MotionTable>());
  add("MotionKinematics",
      small_record(rng, [](auto& g) { return kit::build_motion_kinematics(kit::random_motion_kinematics(g)); }),
      unpack_only<MotionKinematics>());
  add("ParticleEmitter",
      small_record(rng, [](auto& g) { return kit::build_particle_emitter(kit::random_particle_emitter(g)); }),
      unpack_only<ParticleEmitter>());
  add("PhysicsScript",
      small_record(rng, [](auto& g) { return kit::build_physics_script(kit::random_physics_script(g)); }),
      unpack_only<PhysicsScript>());

  using Kind = SurfacePixelFormat::Kind;
  // One fixture per pixel format, so each format's conversion in read_texture is swept.
  for (Kind format : {Kind::R8G8B8, Kind::A8R8G8B8, Kind::P8, Kind::Index16, Kind::Dxt1, Kind::Dxt3, Kind::Dxt5}) {
    add(fmt::format("Texture {}", int(format)),
        small_record(rng, [format](auto& g) { return kit::build_texture(kit::random_texture(g, format, 256)); }),
        read_texture);
  }
  add("Palette", kit::build_palette(kit::random_palette(rng, 64)), unpack_only<Palette>());
  add("Surface", small_record(rng, [](auto& g) { return kit::build_surface(kit::random_surface(g)); }),
      unpack_only<Surface>());
  add("SurfaceTexture",
      small_record(rng, [](auto& g) { return kit::build_surface_texture(kit::random_surface_texture(g)); }),
      unpack_only<SurfaceTexture>());
  add("Wave", small_record(rng, [](auto& g) { return kit::build_wave(kit::random_wave(g)); }), read_wave);
  add("SoundTable", small_record(rng, [](auto& g) { return kit::build_sound_table(kit::random_sound_table(g)); }),
      unpack_only<SoundTable>());

  add("SpellTable", small_record(rng, [](auto& g) { return kit::build_spell_table(kit::random_spell_table(g)); }),
      unpack_only<SpellTable>());
  add("SkillTable", small_record(rng, [](auto& g) { return kit::build_skill_table(kit::random_skill_table(g)); }),
      unpack_only<SkillTable>());
  add("XpTable", small_record(rng, [](auto& g) { return kit::build_xp_table(kit::random_xp_table(g)); }),
      unpack_only<XpTable>());
  add("ChatPoseTable",
      small_record(rng, [](auto& g) { return kit::build_chat_pose_table(kit::random_chat_pose_table(g)); }),
      unpack_only<ChatPoseTable>());
  add("CharGen", small_record(rng, [](auto& g) { return kit::build_char_gen(kit::random_char_gen(g)); }),
      unpack_only<CharGen>());
  return out;
}

// One to three damaging edits: a random byte, a flipped bit, or a word set
// to a count-like extreme (0, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000).
Bytes mutate(const Bytes& original, std::mt19937& rng) {
  // Works on a copy so the fixture's bytes stay intact for the next mutation.
  Bytes bytes = original;
  // An empty input comes back unchanged, which also keeps rng() % bytes.size() from dividing by
  // zero.
  if (bytes.empty()) return bytes;
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = rng() % bytes.size();
    switch (rng() % 3) {
      case 0: bytes[at] = static_cast<std::uint8_t>(rng()); break;
      case 1: bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
      case 2: {
        static constexpr std::uint32_t extremes[] = {0, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 0x10000};
        const std::uint32_t value = extremes[rng() % std::size(extremes)];
        // Writes the value low byte first, starting at at, and cuts it short at the end: at size -
        // 2 only its two low bytes land.
        for (std::size_t k = 0; k < 4 && at + k < bytes.size(); ++k) bytes[at + k] = std::uint8_t(value >> (8 * k));
        break;
      }
    }
  }
  return bytes;
}

// Tracks the worst ratio of peak growth to input length across the whole sweep, for the closing
// summary.
struct SweepStats {
  std::size_t inputs = 0;
  double worst_ratio = 0.0;  // peak heap growth / input length
  std::string worst_input;
};

// Reads one input, failing the test on a stray exception, a slow read or a
// heap peak above the bound.
void sweep_one(const Fixture& fixture, const Bytes& input, const std::string& label, SweepStats& stats) {
  // Resetting the peak to the current live count makes grown measure only what this read adds
  // above its starting point.
  const std::size_t base = g_live.load();
  g_peak.store(base);
  const auto start = std::chrono::steady_clock::now();
  try {
    // Only exceptions derived from std::exception are caught here and turned into a failure.
    fixture.read(input);
  } catch (const std::exception& e) {
    ADD_FAILURE() << fixture.name << " " << label << ": exception " << e.what();
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const std::size_t grown = g_peak.load() - base;
  ++stats.inputs;
  // The length is taken as at least 1 so that the empty truncation does not divide by zero.
  const double ratio = static_cast<double>(grown) / static_cast<double>(std::max<std::size_t>(input.size(), 1));
  // Inputs under 64 bytes stay out of the worst ratio, because fixed costs dominate them.
  if (input.size() >= 64 && ratio > stats.worst_ratio) {
    stats.worst_ratio = ratio;
    stats.worst_input = fixture.name + " " + label;
  }
  // Even a 0-byte truncation gets HEAP_SLACK, which lets fixed overheads pass on tiny inputs.
  EXPECT_LE(grown, HEAP_FACTOR * input.size() + HEAP_SLACK) << fixture.name << " " << label;
  EXPECT_LT(elapsed, TIME_LIMIT) << fixture.name << " " << label;
}

TEST(CorruptionSweep, EveryTruncationAndSeededMutationsOfEveryFixture) {
  SweepStats stats;
  std::size_t fixture_bytes = 0;
  const auto all = fixtures();
  for (const Fixture& fixture : all) {
    SCOPED_TRACE(fixture.name);
    ASSERT_FALSE(fixture.bytes.empty());
    fixture_bytes += fixture.bytes.size();
    sweep_one(fixture, fixture.bytes, "intact", stats);
    // Lengths 0 through size - 1: every strict prefix, the empty one included.
    for (std::size_t length = 0; length < fixture.bytes.size(); ++length) {
      sweep_one(fixture, Bytes(fixture.bytes.begin(), fixture.bytes.begin() + length),
                fmt::format("cut to {}", length), stats);
      // Stops the whole test at the first failure, so one broken decoder yields one report instead
      // of thousands.
      if (::testing::Test::HasFailure()) return;
    }
    // Seeding from the fixture's name gives each fixture its own mutation sequence, independent of
    // fixture order. std::hash values are implementation-defined, so the sequence can differ
    // between standard libraries.
    std::mt19937 rng(static_cast<std::uint32_t>(std::hash<std::string>{}(fixture.name)));
    for (int m = 0; m < MUTATIONS; ++m) {
      sweep_one(fixture, mutate(fixture.bytes, rng), fmt::format("mutation {}", m), stats);
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("swept %zu inputs from %zu fixtures (%zu bytes); highest peak heap growth "
              "%.1f x the input (%s)\n",
              stats.inputs, all.size(), fixture_bytes, stats.worst_ratio, stats.worst_input.c_str());
}

}  // namespace
