/*
 * Reads an animation resource: a header, optional position frames, then for each frame one
 * transform per part plus that frame's hooks.
 */
#include "quorvane/dat/file_type/animation.hpp"

#include "quorvane/dat/binary.hpp"

namespace quorvane {

namespace {
constexpr std::size_t FRAME_SIZE = 28;
constexpr std::size_t HOOK_COUNT_SIZE = 4;
}  // namespace

ReadResult<Animation> Animation::read(BinReader& r) {
  Animation a;
  QV_TRY(a.id, r.read_u32());
  QV_TRY(const std::uint32_t stored_flags, r.read_u32());
  // Only the HAS_POS_FRAMES bit is kept; every other stored flag bit is dropped.
  a.flags = stored_flags & HAS_POS_FRAMES;
  QV_TRY(a.num_parts, r.read_u32());
  QV_TRY(a.num_frames, r.read_u32());
  if (a.flags & HAS_POS_FRAMES) {
    QV_TRY(a.pos_frames, read_list(r, a.num_frames, FRAME_SIZE, [&] { return read_frame(r); }));
  }
  // One keyframe takes at least one frame per part plus the hook count; 3 parts give 88 bytes.
  const std::size_t min_key_frame_size = std::size_t{a.num_parts} * FRAME_SIZE + HOOK_COUNT_SIZE;
  QV_TRY(a.part_frames, read_list(r, a.num_frames, min_key_frame_size,
                                  [&] { return AnimationFrame::read(r, a.num_parts); }));
  return a;
}

Result<Animation> Animation::unpack(std::span<const std::uint8_t> bytes) {
  return unpack_resource(bytes, Animation::read);
}

}  // namespace quorvane
