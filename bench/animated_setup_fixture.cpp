// Writes the small portal database that scripts/bench.sh stacks on a
// retail-scale world to time the export of an animated setup: the world's
// setup of the most parts (the lowest id among them), given a motion table that
// reaches ANIMATIONS animations of its part count, each of KEY_FRAMES key
// frames, every other one with root position frames. Its meshes, surfaces
// and textures stay the world's. Prints the setup's id.
//
//   quorvane_bench_animated_setup WORLD_PORTAL.dat OUT.dat

#include <cmath>
#include <cstdio>
#include <numbers>

#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/file_type/animation.hpp"
#include "quorvane/dat/file_type/motion_table.hpp"
#include "quorvane/dat/file_type/setup_model.hpp"
#include "quorvane/testing/dat_writer.hpp"
#include "quorvane/testing/geometry.hpp"
#include "quorvane/testing/world.hpp"

using namespace quorvane;

namespace {

constexpr std::uint32_t ANIMATIONS = 12;
constexpr std::uint32_t KEY_FRAMES = 60;
constexpr std::uint32_t FIRST_ANIMATION = 0x03F00001;  // above the world's own ids
constexpr std::uint32_t MOTION_TABLE = 0x09F00001;

Animation animation(std::uint32_t index, std::uint32_t parts) {
  Animation a;
  a.id = FIRST_ANIMATION + index;
  a.flags = index % 2 == 0 ? Animation::HAS_POS_FRAMES : 0;
  a.num_parts = parts;
  a.num_frames = KEY_FRAMES;
  for (std::uint32_t f = 0; f < KEY_FRAMES; ++f) {
    const float t = 2 * std::numbers::pi_v<float> * static_cast<float>(f) / KEY_FRAMES;
    if (a.flags) a.pos_frames.push_back(Frame{Vector3{0, t, 0}, Quaternion{}});
    AnimationFrame key;
    for (std::uint32_t p = 0; p < parts; ++p) {
      const float half = 0.5f * t * static_cast<float>(index + 1) + static_cast<float>(p);
      key.frames.push_back(Frame{Vector3{0, 0, 0.5f * static_cast<float>(p)},
                                 Quaternion{std::cos(half), 0, std::sin(half) * 0.6f, std::sin(half) * 0.8f}});
    }
    a.part_frames.push_back(std::move(key));
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s WORLD_PORTAL.dat OUT.dat\n", argv[0]);
    return 2;
  }
  auto world = DatDatabase::open(argv[1]);
  if (!world) {
    std::fprintf(stderr, "%s: %s\n", argv[1], world.error().to_string().c_str());
    return 1;
  }
  std::optional<SetupModel> chosen;
  for (const auto& entry : world->files) {
    if (entry.id >> 24 != 0x02) continue;
    auto bytes = world->get_file(entry.id);
    if (!bytes) continue;
    auto setup = SetupModel::unpack(*bytes);
    if (!setup) continue;
    const bool better = !chosen || setup->parts.size() > chosen->parts.size() ||
                        (setup->parts.size() == chosen->parts.size() && setup->id < chosen->id);
    if (better) chosen = std::move(*setup);
  }
  if (!chosen) {
    std::fprintf(stderr, "%s: no setup\n", argv[1]);
    return 1;
  }
  const auto parts = static_cast<std::uint32_t>(chosen->parts.size());
  chosen->trailer_ids[4] = MOTION_TABLE;
  testing::DatWriter writer(1024, testing::DatFlavour::Portal);
  writer.add(chosen->id, testing::build_setup_model(*chosen));
  MotionTable table;
  table.id = MOTION_TABLE;
  for (std::uint32_t i = 0; i < ANIMATIONS; ++i) {
    MotionData data;
    data.anims = {AnimData{{FIRST_ANIMATION + i, 0, KEY_FRAMES - 1, 0}}};
    table.cycles[0x003D0000 | (i + 1)] = data;
    writer.add(FIRST_ANIMATION + i, testing::build_animation(animation(i, parts)));
  }
  writer.add(MOTION_TABLE, testing::build_motion_table(table));
  testing::write_file(argv[2], writer.build().bytes);
  std::printf("0x%08X %u\n", chosen->id, parts);
  return 0;
}
