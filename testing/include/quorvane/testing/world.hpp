#pragma once
// Builders and random generators for the world and motion records:
// landblock terrain, the region with its calendar, scenes, animations,
// motion tables, the motion-kinematics asset, particle emitters and
// physics scripts.
//
// Each build_* function encodes a record straight from the wire layout
// (independently of the library's writers), so decoding its output gives
// the record back. Each random_* function is deterministic for a given
// generator state; over a handful of seeds every optional part appears
// both present and absent.

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "quorvane/dat/file_type/animation.hpp"
#include "quorvane/dat/file_type/animation_hook.hpp"
#include "quorvane/dat/file_type/env_cell.hpp"
#include "quorvane/dat/file_type/game_time.hpp"
#include "quorvane/dat/file_type/motion_kinematics.hpp"
#include "quorvane/dat/file_type/motion_table.hpp"
#include "quorvane/dat/file_type/object_desc.hpp"
#include "quorvane/dat/file_type/particle_emitter.hpp"
#include "quorvane/dat/file_type/physics_script.hpp"
#include "quorvane/dat/file_type/region.hpp"
#include "quorvane/dat/file_type/scene.hpp"
#include "quorvane/dat/landblock.hpp"

namespace quorvane::testing {

std::vector<std::uint8_t> build_cell_landblock(const CellLandblock& landblock);
/// A landblock information record: its id, the number of interior cells,
/// the objects standing on the landblock, then an empty building list.
std::vector<std::uint8_t> build_landblock_info(std::uint32_t id, std::uint32_t cell_count,
                                               std::span<const Stab> objects = {});
/// The optional parts are written when present; `parts_mask` is written as
/// given, so keep its bits in step with them (other bits are free).
std::vector<std::uint8_t> build_region(const Region& region);
/// A calendar at the start of a resource (position 0 is aligned).
std::vector<std::uint8_t> build_game_time(const GameTime& game_time);
std::vector<std::uint8_t> build_scene(const Scene& scene);
std::vector<std::uint8_t> build_object_desc(const ObjectDesc& object);
/// Position frames are written when `flags` has HAS_POS_FRAMES; the counts
/// are written from `num_parts` and `num_frames`, so keep them in step with
/// the lists.
std::vector<std::uint8_t> build_animation(const Animation& animation);
/// Motion-data flags are written from which of velocity and omega are present.
std::vector<std::uint8_t> build_motion_table(const MotionTable& table);
std::vector<std::uint8_t> build_motion_kinematics(const MotionKinematics& kinematics);
std::vector<std::uint8_t> build_particle_emitter(const ParticleEmitter& emitter);
std::vector<std::uint8_t> build_physics_script(const PhysicsScript& script);

CellLandblock random_cell_landblock(std::mt19937& rng);
/// Every optional part switched on or off at random, with stray mask bits.
Region random_region(std::mt19937& rng);
GameTime random_game_time(std::mt19937& rng);
Scene random_scene(std::mt19937& rng);
ObjectDesc random_object_desc(std::mt19937& rng);
/// A hook of any supported type, replace-object hooks with short and long ids.
AnimationHook random_animation_hook(std::mt19937& rng);
Animation random_animation(std::mt19937& rng);
MotionTable random_motion_table(std::mt19937& rng);
/// Tables filed under their own ids; cycles with every presence combination.
MotionKinematics random_motion_kinematics(std::mt19937& rng);
ParticleEmitter random_particle_emitter(std::mt19937& rng);
PhysicsScript random_physics_script(std::mt19937& rng);

}  // namespace quorvane::testing
