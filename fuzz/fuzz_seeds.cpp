// Writes the seed corpora of the fuzz targets from the test kit:
// fuzz_seeds DIR puts each target's seeds in DIR/<target>/. Records are
// drawn from the kit's random generators with fixed seeds, and only small
// ones are kept so the committed corpora stay a few kilobytes per target.
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <random>
#include <string>

#include "quorvane/testing/archive_kit.hpp"
#include "quorvane/testing/dat_writer.hpp"
#include "quorvane/testing/geometry.hpp"
#include "quorvane/testing/lrs_encoder.hpp"
#include "quorvane/testing/media.hpp"
#include "quorvane/testing/tables.hpp"
#include "quorvane/testing/world.hpp"

using namespace quorvane;
using namespace quorvane::testing;

namespace {

// The default cap for add, and the fixed cap add_small checks each draw against; the container and
// command-line seeds pass 8192 to add instead.
constexpr std::size_t MAX_SEED_BYTES = 3000;
// If fewer than `keep` of these draws come in under MAX_SEED_BYTES, add_small writes fewer seeds
// rather than drawing more.
constexpr int DRAWS = 40;  // random records tried per selector

// Writes each seed as its own file under root/<target>/, numbered per target in call order, so the
// same calls in the same order give the same file names.
class Corpus {
 public:
  explicit Corpus(std::filesystem::path root) : root_(std::move(root)) {}

  /// Keeps `bytes` (after the selector byte, when given) if it is small and
  /// the target has room for it.
  void add(const std::string& target, std::optional<std::uint8_t> selector, const Bytes& bytes,
           std::size_t max_bytes = MAX_SEED_BYTES) {
    // An oversized seed is dropped without touching counts_, so a target's file numbers stay
    // consecutive.
    if (bytes.size() > max_bytes) return;
    Bytes seed;
    // The selector becomes byte 0 of the seed; the targets that take one reduce it modulo their
    // case count, such as % 5 in fuzz_tables. Container and command-line seeds pass nullopt and
    // are written unchanged.
    if (selector) seed.push_back(*selector);
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    const auto dir = root_ / target;
    std::filesystem::create_directories(dir);
    // counts_[target] starts at 0 on first use and is post-incremented, so the first seed is
    // seed_000, then seed_001, and so on.
    write_file(dir / fmt::format("seed_{:03}", counts_[target]++), seed);
  }

  /// Adds the first small record among DRAWS draws of `make`.
  template <class Make>
  void add_small(const std::string& target, std::uint8_t selector, std::mt19937& rng, Make make,
                 int keep = 2) {
    // Each draw advances the shared rng whether or not it is kept, so the number of draws one call
    // makes shifts every record drawn after it.
    for (int i = 0, kept = 0; i < DRAWS && kept < keep; ++i) {
      const Bytes bytes = make(rng);
      // add would reject this too, but checking here keeps an oversized draw from counting towards
      // `kept`.
      if (bytes.size() > MAX_SEED_BYTES) continue;
      add(target, selector, bytes);
      ++kept;
    }
  }

 private:
  std::filesystem::path root_;
  std::map<std::string, int> counts_;
};

// Copies the characters as bytes, with no terminator.
Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Targets that take the whole input as one container get no selector byte: DAT images, QVA
// archives and LRS streams.
void containers(Corpus& corpus, std::mt19937& rng) {
  DatWriter small(64, DatFlavour::Portal);
  small.add(0x06000001, text_bytes("a stored file spanning a few blocks of the chain"));
  small.add(0x06000002, text_bytes("compressed compressed compressed compressed"), true);
  small.add(0x0E000002, Bytes(3, 7));
  // Raises the cap to 8192 because a whole DAT image is larger than one record.
  corpus.add("fuzz_dat_database", std::nullopt, small.build().bytes, 8192);
  DatWriter scattered(128, DatFlavour::Cell);
  scattered.scatter_blocks(5);
  // The ids step in the upper 16 bits: 0x0101FFFF, 0x0102FFFF, 0x0103FFFF. Payloads are 200, 201
  // and 202 bytes filled with i, and only the second gets `true`.
  for (std::uint32_t i = 0; i < 3; ++i) scattered.add(0x0101FFFF + (i << 16), Bytes(200 + i, std::uint8_t(i)), i == 1);
  corpus.add("fuzz_dat_database", std::nullopt, scattered.build().bytes, 8192);

  const std::vector<std::string> namespaces{"eor/portal", "eor/cell", "mine"};
  // Two archives from the same namespaces, drawn with different argument sets; the second passes
  // `false` to build_qva.
  corpus.add("fuzz_qva_reader", std::nullopt, build_qva(random_archive_entries(rng, 5, 0, 120, namespaces)));
  corpus.add("fuzz_qva_reader", std::nullopt, build_qva(random_archive_entries(rng, 3, 10, 60, namespaces), false));

  corpus.add("fuzz_lrs", std::nullopt, encode_lrs(text_bytes("abcabcabcabcabc the quick brown fox, the quick brown fox")));
  Bytes runs(600);
  // Value (i / 7) % 5 gives runs of seven equal bytes cycling 0..4, e.g. bytes 0-6 are 0 and bytes
  // 7-13 are 1, repeating every 35 bytes.
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = static_cast<std::uint8_t>((i / 7) % 5);
  corpus.add("fuzz_lrs", std::nullopt, encode_lrs(runs));
}

// Selectors here match the switch cases of the targets: fuzz_model 0-3, fuzz_world 0-9,
// fuzz_tables 0-4. fuzz_geometry gets 0, 1, 2 and then 4-6 for the three BSP tree kinds.
void records(Corpus& corpus, std::mt19937& rng) {
  corpus.add_small("fuzz_geometry", 0, rng, [](auto& g) { return build_sw_vertex(random_sw_vertex(g)); });
  corpus.add_small("fuzz_geometry", 1, rng, [](auto& g) { return build_vertex_array(random_vertex_array(g)); });
  corpus.add_small("fuzz_geometry", 2, rng, [](auto& g) { return build_polygon(random_polygon(g)); });
  for (std::uint8_t kind = 0; kind < 3; ++kind) {
    // Capturing `kind` by value gives each BSP kind's lambda its own copy of the tree type.
    corpus.add_small("fuzz_geometry", 4 + kind, rng, [kind](auto& g) {
      return build_bsp_tree(random_bsp_tree(g, BspTreeType(kind)), BspTreeType(kind));
    });
  }

  corpus.add_small("fuzz_model", 0, rng, [](auto& g) { return build_gfx_obj(random_gfx_obj(g)); });
  corpus.add_small("fuzz_model", 1, rng, [](auto& g) { return build_setup_model(random_setup_model(g)); });
  corpus.add_small("fuzz_model", 2, rng, [](auto& g) { return build_env_cell(random_env_cell(g)); });
  corpus.add_small("fuzz_model", 3, rng, [](auto& g) { return build_environment(random_environment(g)); });

  // The world, media and tables seeds keep one record per selector instead of the default two.
  corpus.add_small("fuzz_world", 0, rng, [](auto& g) { return build_cell_landblock(random_cell_landblock(g)); }, 1);
  corpus.add_small("fuzz_world", 1, rng, [](auto& g) { return build_region(random_region(g)); }, 1);
  corpus.add_small("fuzz_world", 2, rng, [](auto& g) { return build_game_time(random_game_time(g)); }, 1);
  corpus.add_small("fuzz_world", 3, rng, [](auto& g) { return build_scene(random_scene(g)); }, 1);
  corpus.add_small("fuzz_world", 4, rng, [](auto& g) { return build_object_desc(random_object_desc(g)); }, 1);
  corpus.add_small("fuzz_world", 5, rng, [](auto& g) { return build_animation(random_animation(g)); }, 1);
  corpus.add_small("fuzz_world", 6, rng, [](auto& g) { return build_motion_table(random_motion_table(g)); }, 1);
  corpus.add_small("fuzz_world", 7, rng, [](auto& g) { return build_motion_kinematics(random_motion_kinematics(g)); }, 1);
  corpus.add_small("fuzz_world", 8, rng, [](auto& g) { return build_particle_emitter(random_particle_emitter(g)); }, 1);
  corpus.add_small("fuzz_world", 9, rng, [](auto& g) { return build_physics_script(random_physics_script(g)); }, 1);

  using Kind = SurfacePixelFormat::Kind;
  // Each pixel format gets one selector-0 seed: a 16-sized texture followed directly by a 16-entry
  // palette.
  for (Kind format : {Kind::R8G8B8, Kind::A8R8G8B8, Kind::A8, Kind::P8, Kind::Index16, Kind::Dxt1, Kind::Dxt5}) {
    corpus.add_small("fuzz_media", 0, rng, [format](auto& g) {
      Bytes bytes = build_texture(random_texture(g, format, 16));
      const Bytes palette = build_palette(random_palette(g, 16));
      bytes.insert(bytes.end(), palette.begin(), palette.end());
      return bytes;
    }, 1);
  }
  corpus.add_small("fuzz_media", 1, rng, [](auto& g) { return build_palette(random_palette(g, 8)); }, 1);
  for (std::uint8_t variant = 0; variant < 3; ++variant) {
    // The same header is reused for selectors 2, 3 and 4, each with 32 fresh random bytes after
    // it. These seeds go through add, not add_small, so they always fit.
    Bytes dxt{8, 0, 4, 0};  // an 8 x 4 image: two blocks across
    for (int i = 0; i < 32; ++i) dxt.push_back(static_cast<std::uint8_t>(rng()));
    corpus.add("fuzz_media", 2 + variant, dxt);
  }
  corpus.add_small("fuzz_media", 5, rng, [](auto& g) { return build_surface(random_surface(g)); }, 1);
  corpus.add_small("fuzz_media", 6, rng, [](auto& g) { return build_surface_texture(random_surface_texture(g)); }, 1);
  corpus.add_small("fuzz_media", 7, rng, [](auto& g) { return build_wave(random_wave(g)); }, 1);
  corpus.add_small("fuzz_media", 8, rng, [](auto& g) { return build_sound_table(random_sound_table(g)); }, 1);

  corpus.add_small("fuzz_tables", 0, rng, [](auto& g) { return build_spell_table(random_spell_table(g)); }, 1);
  corpus.add_small("fuzz_tables", 1, rng, [](auto& g) { return build_skill_table(random_skill_table(g)); }, 1);
  corpus.add_small("fuzz_tables", 2, rng, [](auto& g) { return build_xp_table(random_xp_table(g)); }, 1);
  corpus.add_small("fuzz_tables", 3, rng, [](auto& g) { return build_chat_pose_table(random_chat_pose_table(g)); }, 1);
  corpus.add_small("fuzz_tables", 4, rng, [](auto& g) { return build_char_gen(random_char_gen(g)); }, 1);
}

// Seeds for fuzz_derived: one shared image under selectors 0-3, a mesh under 4 and a terrain input
// under 5.
void derived(Corpus& corpus, std::mt19937& rng) {
  // width u16, height u16, strength (or surface type) 4 bytes, then pixels.
  Bytes image{6, 0, 5, 0, 0, 0, 0x80, 0x3F};
  // Four bytes for each of the 6 x 5 pixels: 120 random bytes after the 8-byte header.
  for (int i = 0; i < 6 * 5 * 4; ++i) image.push_back(static_cast<std::uint8_t>(rng()));
  for (std::uint8_t selector = 0; selector < 4; ++selector) corpus.add("fuzz_derived", selector, image);
  corpus.add_small("fuzz_derived", 4, rng, [](auto& g) { return build_gfx_obj(random_gfx_obj(g)); }, 1);
  // factor, height scale 2.0, neighbour bits, then the landblock.
  Bytes terrain{2, 0, 0, 0, 0x40, 0x0F};
  // The landblock is drawn unfiltered, and the six header bytes go in front of it.
  const Bytes landblock = build_cell_landblock(random_cell_landblock(rng));
  terrain.insert(terrain.end(), landblock.begin(), landblock.end());
  // This goes through add with the default 3000-byte cap, so an oversized landblock leaves
  // selector 5 without a seed.
  corpus.add("fuzz_derived", 5, terrain);
}

}  // namespace

/// fuzz_qv inputs: a token count (bit 4: the file is named .qva), tokens
/// (indices into fuzz_qv.cpp's vocabulary), then the file's contents.
void command_lines(Corpus& corpus, std::mt19937& rng) {
  DatWriter portal(64, DatFlavour::Portal);
  portal.add(0x06000001, text_bytes("a stored file spanning a few blocks of the chain"));
  portal.add(0x06000002, text_bytes("compressed compressed compressed compressed"), true);
  portal.add(0x0E00000E, Bytes(3, 7));
  const auto dat = portal.build().bytes;
  // The archive gets only the two namespaces the vocabulary's --ns takes.
  const auto qva = build_qva(random_archive_entries(rng, 5, 0, 120, {"eor/portal", "eor/cell"}));
  // Each line's length goes into the low 4 bits of the header byte, so a line must stay under 16
  // tokens; the longest here has 7.
  const std::vector<Bytes> lines = {
      {0, 8},                       // info FILE
      {1, 8, 15, 16},               // ls FILE --kind Model
      {7, 8},                       // verify FILE
      {3, 8, 55},                   // dump FILE 0x06000001
      {2, 8, 55, 20, 22},           // cat FILE 0x06000001 -o out.bin
      {5, 8, 55, 20, 23},           // export FILE 0x06000001 -o out.png
      {6, 43, 8, 45, 46, 20, 27},   // strip --portal FILE --manifest logic -o out.qva
  };
  for (const auto& tokens : lines) {
    for (bool archive : {false, true}) {
      // Bit 4 makes fuzz_qv name the file input.qva; e.g. {0, 8} as an archive gives header 0x12.
      Bytes seed{static_cast<std::uint8_t>(tokens.size() | (archive ? 0x10 : 0))};
      seed.insert(seed.end(), tokens.begin(), tokens.end());
      // Every command line is paired with both the DAT image and the archive, giving 14 seeds.
      const auto& file = archive ? qva : dat;
      seed.insert(seed.end(), file.begin(), file.end());
      // The 8192 cap covers the header, the tokens and the whole file; a seed that goes over it is
      // dropped.
      corpus.add("fuzz_qv", std::nullopt, seed, 8192);
    }
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  Corpus corpus(argv[1]);
  // The fixed seed makes repeated runs write the same corpus.
  std::mt19937 rng(20240601);
  // All four passes draw from the one rng, so changing their order or any draw count changes every
  // seed that follows.
  containers(corpus, rng);
  records(corpus, rng);
  derived(corpus, rng);
  command_lines(corpus, rng);
  return 0;
}
