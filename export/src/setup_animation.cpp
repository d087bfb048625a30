// Setups with their animations: the motion-table walk that finds them and
// the glTF channels that play them (setup_animation.hpp states the rules).

#include "quorvane/export/setup_animation.hpp"

#include <cmath>
#include <set>
#include <string>

#include "quorvane/dat/file_type/file_type.hpp"
#include "quorvane/dat/file_type/motion_table.hpp"
#include "quorvane/dat/file_type/setup_model.hpp"
#include "scene_builder.hpp"

namespace quorvane {

namespace {

/// An animation to export and the name it goes by.
struct Found {
  std::string name;
  Animation animation;
};

// Key frame f is placed at f / rate seconds, so NaN, infinite, zero and negative rates are refused
// before anything is loaded.
Result<void> check_rate(const AnimationOptions& options) {
  const float rate = options.key_frames_per_second;
  if (!std::isfinite(rate) || rate <= 0.0f) {
    return std::unexpected(DatError::usage(fmt::format("key frames per second must be positive and finite, not {}", rate)));
  }
  return {};
}

/// Walks a setup's motion tables for the animations that fit it.
class AnimationWalk {
 public:
  AnimationWalk(SceneBuilder& builder, std::size_t part_count) : builder_(builder), part_count_(part_count) {}

  // Each trailer id that names a motion table is read once. A table missing from the portal is
  // skipped quietly, while one that fails to load is warned about and skipped. Every table's
  // cycles, modifiers and links are then visited in that order. found_ is moved out, so a walk is
  // used once.
  std::vector<Found> walk(const SetupModel& setup) {
    for (const auto& trailer : setup.trailer_ids) {
      if (!trailer || from_id_in_dat(*trailer, false) != DatFileType::MotionTable) continue;
      if (!tables_.insert(*trailer).second) continue;
      if (!builder_.source().resources.get_metadata_by_key({builder_.source().portal_ns, *trailer})) continue;
      auto table = builder_.load<MotionTable>(builder_.source().portal_ns, *trailer);
      if (!table) {
        builder_.warn(fmt::format("motion table 0x{:08X}: {}; its animations left out", *trailer, table.error().to_string()));
        continue;
      }
      for (const auto& [key, data] : table->cycles) visit(data, fmt::format("cycle 0x{:08X}", key));
      for (const auto& [key, data] : table->modifiers) visit(data, fmt::format("modifier 0x{:08X}", key));
      for (const auto& [outer, targets] : table->links) {
        for (const auto& [inner, data] : targets) visit(data, fmt::format("link 0x{:08X} 0x{:08X}", outer, inner));
      }
    }
    return std::move(found_);
  }

 private:
  // tried_ spans every table of the walk, so an animation used by several motions is exported
  // once, named after the first motion that lists it.
  void visit(const MotionData& data, const std::string& key) {
    for (const auto& anim : data.anims) {
      for (const auto word : anim.words) {
        if (from_id_in_dat(word, false) != DatFileType::Animation || !tried_.insert(word).second) continue;
        const auto& source = builder_.source();
        if (!source.resources.get_metadata_by_key({source.portal_ns, word})) continue;
        auto animation = builder_.load<Animation>(source.portal_ns, word);
        if (!animation) {
          builder_.warn(fmt::format("animation 0x{:08X}: {}; left out", word, animation.error().to_string()));
          continue;
        }
        // Animations whose part count differs from the setup's, or that have no key frames, are
        // dropped without a warning.
        if (!animation_fits(*animation, part_count_) || animation->num_frames == 0) continue;
        // The name is the animation id followed by where it was found, for example "0x03000001
        // (cycle 0x00000002)".
        found_.push_back({fmt::format("0x{:08X} ({})", word, key), std::move(*animation)});
      }
    }
  }

  SceneBuilder& builder_;
  std::size_t part_count_;
  std::set<std::uint32_t> tables_, tried_;
  std::vector<Found> found_;
};

/// Part p's frame in a key frame; a decoded animation has one for every part.
const Frame& part_frame(const AnimationFrame& key, std::size_t p) {
  // Static, so the reference returned for a part beyond the key frame's list stays valid after the
  // call.
  static const Frame rest{};
  return p < key.frames.size() ? key.frames[p] : rest;
}

/// The TRANSLATION and ROTATION channels of one node from its frame at each key.
template <class FrameAt>
void add_channels(GltfAnimation& out, std::size_t node, const std::vector<float>& times, const FrameAt& frame_at) {
  // Both channels of a node share the same key times.
  GltfAnimationChannel translation{.node = node, .path = GltfAnimationPath::Translation, .times = times};
  GltfAnimationChannel rotation{.node = node, .path = GltfAnimationPath::Rotation, .times = times};
  translation.values.reserve(times.size() * 3);
  rotation.values.reserve(times.size() * 4);
  for (std::size_t f = 0; f < times.size(); ++f) {
    const Frame& frame = frame_at(f);
    translation.values.insert(translation.values.end(), {frame.origin.x, frame.origin.y, frame.origin.z});
    const auto& q = frame.orientation;
    // Stored x, y, z, w, the component order glTF rotations use.
    float key[4] = {q.x, q.y, q.z, q.w};
    // q and -q are the same rotation. Flipping a key whose dot product with the previous stored
    // key is negative keeps interpolation on the short arc. Example: previous (0,0,0,1) and next
    // (0,0,0,-1) give a dot of -1, so the next key is stored as (0,0,0,1). The comparison uses the
    // already flipped previous key.
    if (f > 0) {
      const float* previous = &rotation.values[rotation.values.size() - 4];
      const double dot = double{key[0]} * previous[0] + double{key[1]} * previous[1] + double{key[2]} * previous[2] +
                         double{key[3]} * previous[3];
      if (dot < 0.0) {
        for (auto& c : key) c = -c;
      }
    }
    rotation.values.insert(rotation.values.end(), std::begin(key), std::end(key));
  }
  out.channels.push_back(std::move(translation));
  out.channels.push_back(std::move(rotation));
}

GltfAnimation gltf_animation(const Found& found, const std::vector<std::size_t>& parts, std::size_t root, float rate) {
  const auto& animation = found.animation;
  std::vector<float> times(animation.part_frames.size());
  // For example, at 30 key frames per second, key 3 is placed at 0.1 s.
  for (std::size_t f = 0; f < times.size(); ++f) times[f] = static_cast<float>(f) / rate;
  GltfAnimation out{.name = found.name};
  // parts[p] is the node of setup part p, so part p of every key frame drives that node.
  for (std::size_t p = 0; p < parts.size(); ++p) {
    add_channels(out, parts[p], times, [&](std::size_t f) -> const Frame& { return part_frame(animation.part_frames[f], p); });
  }
  // Root motion is added only when there is one position frame per key frame, and it is applied to
  // the root node above all parts.
  if (animation.pos_frames.size() == times.size()) {
    add_channels(out, root, times, [&](std::size_t f) -> const Frame& { return animation.pos_frames[f]; });
  }
  return out;
}

/// The setup's parts, below a root node when anything moves, and the animations.
Result<GltfScene> scene_with(SceneBuilder& builder, const SetupModel& setup, const std::vector<Found>& found,
                             float rate) {
  auto parts = builder.setup_parts(setup);
  if (!parts) return std::unexpected(std::move(parts.error()));
  // Without animations the part nodes themselves become the scene roots. Otherwise they are
  // wrapped in one root node named after the setup, which the root channels can move.
  if (found.empty()) {
    builder.scene.roots = std::move(*parts);
    return std::move(builder.scene);
  }
  const auto root = builder.scene.add_node({.name = fmt::format("setup 0x{:08X}", setup.id), .children = *parts});
  builder.scene.roots = {root};
  for (const auto& f : found) builder.scene.animations.push_back(gltf_animation(f, *parts, root, rate));
  return std::move(builder.scene);
}

}  // namespace

bool animation_fits(const Animation& animation, std::size_t part_count) { return animation.num_parts == part_count; }

Result<GltfScene> animated_setup_scene(const ExportSource& source, std::uint32_t setup_id,
                                       const AnimationOptions& options) {
  if (auto rate = check_rate(options); !rate) return std::unexpected(std::move(rate.error()));
  SceneBuilder builder(source);
  auto setup = builder.load<SetupModel>(source.portal_ns, setup_id);
  if (!setup) return std::unexpected(std::move(setup.error()));
  // With animations not included, the scene is the bare setup.
  const auto found = options.include ? AnimationWalk(builder, setup->parts.size()).walk(*setup) : std::vector<Found>{};
  return scene_with(builder, *setup, found, options.key_frames_per_second);
}

Result<GltfScene> animation_on_setup_scene(const ExportSource& source, std::uint32_t animation_id,
                                           std::uint32_t setup_id, const AnimationOptions& options) {
  if (auto rate = check_rate(options); !rate) return std::unexpected(std::move(rate.error()));
  SceneBuilder builder(source);
  auto animation = builder.load<Animation>(source.portal_ns, animation_id);
  if (!animation) return std::unexpected(std::move(animation.error()));
  auto setup = builder.load<SetupModel>(source.portal_ns, setup_id);
  // Only the setup's load error is given the setup's context; the animation's error is passed on
  // as it is.
  if (!setup) return std::unexpected(SceneBuilder::about(source.portal_ns, setup_id, setup.error()));
  // An animation whose part count differs from the setup's is a usage error here, whereas the walk
  // simply skips it.
  if (!animation_fits(*animation, setup->parts.size())) {
    return std::unexpected(DatError::usage(fmt::format("animation 0x{:08X} animates {} parts; setup 0x{:08X} has {}",
                                                       animation_id, animation->num_parts, setup_id,
                                                       setup->parts.size())));
  }
  std::vector<Found> found;
  found.push_back({fmt::format("0x{:08X}", animation_id), std::move(*animation)});
  return scene_with(builder, *setup, found, options.key_frames_per_second);
}

// Flat arrays ordered by key frame, then by part. The position of part p at key f starts at (f *
// parts + p) * 3; for example, with 2 parts, frame 1 part 0 starts at 6. Rotations are stored w,
// x, y, z, unlike the glTF channels.
AnimationTracks animation_tracks(const Animation& animation) {
  AnimationTracks tracks{.frames = animation.part_frames.size(), .parts = animation.num_parts};
  tracks.positions.reserve(tracks.frames * tracks.parts * 3);
  tracks.rotations.reserve(tracks.frames * tracks.parts * 4);
  const auto put = [](const Frame& frame, std::vector<float>& positions, std::vector<float>& rotations) {
    positions.insert(positions.end(), {frame.origin.x, frame.origin.y, frame.origin.z});
    const auto& q = frame.orientation;
    rotations.insert(rotations.end(), {q.w, q.x, q.y, q.z});
  };
  for (const auto& key : animation.part_frames) {
    for (std::size_t p = 0; p < tracks.parts; ++p) put(part_frame(key, p), tracks.positions, tracks.rotations);
  }
  // Root tracks take every position frame, whatever their count relative to the key frames.
  for (const auto& frame : animation.pos_frames) put(frame, tracks.root_positions, tracks.root_rotations);
  return tracks;
}

}  // namespace quorvane
