#pragma once
// Setups that move: the animations a setup reaches through its motion
// tables, exported as glTF animations of its part nodes, and an
// animation's key frames as flat arrays.
//
// Which animations belong to a setup. A setup's trailer_ids may name motion
// tables (0x09...); a motion table's cycles, modifiers and links list
// AnimData, four 32-bit words that the data do not label. A word is taken
// for an animation only when the source holds an Animation (0x03...) under
// that id whose num_parts equals the setup's part count; any other word (a
// frame number, a speed, an animation made for another model) is passed
// over. The walk visits the trailer ids in slot order, in each motion table
// the cycles, then the modifiers (ascending keys), then the links (ascending
// outer key, then inner key), in each entry its anims in order and in each
// AnimData its four words in order. Each animation is taken once, under the
// first key it is met at; one without key frames is left out. A motion
// table the source does not hold is passed over (reduced archives leave
// them out); one it holds that cannot be read or decoded, and such an
// animation, are left out with a warning through ExportSource::warn.
//
// What an exported animation holds. With F key frames of P parts, key f
// (0 <= f < F) is at time float(f) / key_frames_per_second seconds (f32
// arithmetic), and each part node gets two LINEAR channels of F keys:
//   - TRANSLATION: the part's frame origin (x, y, z) as stored;
//   - ROTATION: its orientation, stored w first, written x, y, z, w, and
//     negated whenever its dot product with the part's previous written
//     key is negative: q and -q are the same rotation, and keeping
//     neighbours on one hemisphere makes interpolation take the short way
//     round instead of spinning a part nearly a full turn.
// A key frame poses the parts as a placement pose does, relative to the
// setup's origin. When at least one animation is exported, the parts hang
// below a root node "setup 0x02000001" at the origin; an animation with
// root position frames animates that node with the same two channels from
// its pos_frames. The nodes' own transforms stay the resting pose (as in
// setup_scene), which a viewer shows when nothing plays. Hooks are not
// exported. Each mesh is written once however many parts use it.

#include <cstdint>
#include <optional>
#include <vector>

#include "quorvane/dat/error.hpp"
#include "quorvane/dat/file_type/animation.hpp"
#include "quorvane/export/gltf.hpp"
#include "quorvane/export/model.hpp"

namespace quorvane {

/// Key frames a second when the caller names no rate (the data give none).
inline constexpr float DEFAULT_KEY_FRAMES_PER_SECOND = 30.0f;

/// Which animations an export of a setup or an animation carries, and how fast.
struct AnimationOptions {
  /// Setups: export the animations they reach (false: the resting pose only).
  bool include = true;
  /// Key frames a second; a positive, finite number.
  float key_frames_per_second = DEFAULT_KEY_FRAMES_PER_SECOND;
  /// Animations: the setup (0x02...) an animation is exported on.
  std::optional<std::uint32_t> setup{};
};

/// True when `animation` can play on a setup of `part_count` parts: it
/// animates exactly that many.
bool animation_fits(const Animation& animation, std::size_t part_count);

/// setup_scene, plus one glTF animation per animation the setup reaches
/// (rule above), each named by its id and the key it was found under:
/// "0x03000002 (cycle 0x003D0003)", "0x03000004 (modifier 0x2000004A)",
/// "0x03000005 (link 0x8000003D 0x41000003)". Fails as setup_scene does,
/// or with DatError::Other for a rate that is not positive and finite.
Result<GltfScene> animated_setup_scene(const ExportSource& source, std::uint32_t setup_id,
                                       const AnimationOptions& options = {});

/// Setup `setup_id` with animation `animation_id` as its one glTF animation,
/// named "0x03000002". Fails when either cannot be fetched or decoded, and
/// with DatError::Other when the part counts differ ("animation 0x03000001
/// animates 2 parts; setup 0x02000011 has 3") or the rate is not positive
/// and finite.
Result<GltfScene> animation_on_setup_scene(const ExportSource& source, std::uint32_t animation_id,
                                           std::uint32_t setup_id, const AnimationOptions& options = {});

/// An animation's key frames as flat arrays of f32, exactly as stored
/// (quaternions w first, no hemisphere change), frame-major:
///   positions       [frames][parts][3]  origin x, y, z
///   rotations       [frames][parts][4]  orientation w, x, y, z
///   root_positions  [frames][3]         empty without root position frames
///   root_rotations  [frames][4]         empty without root position frames
struct AnimationTracks {
  std::size_t frames = 0;              ///< key frames
  std::size_t parts = 0;               ///< parts animated in each frame
  std::vector<float> positions{};      ///< frames * parts * 3 floats
  std::vector<float> rotations{};      ///< frames * parts * 4 floats
  std::vector<float> root_positions{}; ///< frames * 3 floats, or none
  std::vector<float> root_rotations{}; ///< frames * 4 floats, or none
};

AnimationTracks animation_tracks(const Animation& animation);

}  // namespace quorvane
