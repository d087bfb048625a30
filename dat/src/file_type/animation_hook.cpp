#include "quorvane/dat/file_type/animation_hook.hpp"

#include "quorvane/dat/binary.hpp"

#include <fmt/format.h>

namespace quorvane {

namespace {

/// Fixed payload length of each hook type other than replace-object.
constexpr std::uint8_t PAYLOAD_BYTES[AnimationHook::MAX_HOOK_TYPE + 1] = {
    0,   // 0
    4,   // 1
    4,   // 2
    28,  // 3
    0,   // 4
    0,   // 5: replace-object, variable
    4,   // 6
    16,  // 7
    12,  // 8
    16,  // 9
    12,  // 10
    16,  // 11
    8,   // 12
    40,  // 13
    4,   // 14
    4,   // 15
    4,   // 16
    0,   // 17
    4,   // 18
    8,   // 19
    12,  // 20
    16,  // 21
    12,  // 22
    8,   // 23
    12,  // 24
    4,   // 25
    40,  // 26
};

/// The length of a replace-object payload at the reader: the part index
/// byte, then the packed id — one 16-bit word, or two when the first word's
/// top bit is set. The reader does not move.
ReadResult<std::size_t> replace_object_length(BinReader& r) {
  BinReader peek(r.data(), r.position());
  QV_TRY(const auto head, peek.read_bytes(3));
  const auto first_word = static_cast<std::uint16_t>(head[1] | (head[2] << 8));
  return (first_word & 0x8000) ? 5 : 3;
}

}  // namespace

ReadResult<AnimationHook> AnimationHook::read(BinReader& r) {
  AnimationHook hook;
  QV_TRY(hook.hook_type, r.read_u32());
  QV_TRY(hook.hook_param, r.read_u32());
  if (hook.hook_type > MAX_HOOK_TYPE) {
    return std::unexpected(BinReadError::custom(
        r.position(), fmt::format("Unsupported AnimationHook type: 0x{:08X}", hook.hook_type)));
  }
  std::size_t length = PAYLOAD_BYTES[hook.hook_type];
  if (hook.hook_type == REPLACE_OBJECT) {
    QV_TRY(length, replace_object_length(r));
  }
  // The padding after the payload brings the hook to a multiple of 4 bytes.
  length += (4 - (8 + length) % 4) % 4;
  QV_TRY(const auto bytes, r.read_bytes(length));
  hook.payload.assign(bytes.begin(), bytes.end());
  return hook;
}

void AnimationHook::write(BinWriter& w) const {
  w.write_u32(hook_type);
  w.write_u32(hook_param);
  w.write_bytes(payload);
}

ReadResult<AnimationFrame> AnimationFrame::read(BinReader& r, std::uint32_t part_count) {
  AnimationFrame frame;
  QV_TRY(frame.frames, read_list(r, part_count, 28, [&] { return read_frame(r); }));
  QV_TRY(const std::uint32_t hook_count, r.read_u32());
  QV_TRY(frame.hooks, read_list(r, hook_count, 8, [&] { return AnimationHook::read(r); }));
  return frame;
}

void AnimationFrame::write(BinWriter& w) const {
  for (const Frame& f : frames) write_frame(w, f);
  w.write_u32(static_cast<std::uint32_t>(hooks.size()));
  for (const AnimationHook& hook : hooks) hook.write(w);
}

}  // namespace quorvane
