/*
 * Reads a chat pose table: an id, then two hash tables keyed by aligned strings, one mapping to
 * strings and one to pairs of emote texts.
 */
#include "quorvane/dat/file_type/chat_pose_table.hpp"

#include "quorvane/dat/binary.hpp"

namespace quorvane {

ReadResult<ChatEmoteData> ChatEmoteData::read(BinReader& r) {
  ChatEmoteData e;
  QV_FIELD(e.my_emote, read_aligned_pstring(r), "my_emote", "ChatEmoteData");
  QV_FIELD(e.other_emote, read_aligned_pstring(r), "other_emote", "ChatEmoteData");
  return e;
}

ReadResult<ChatPoseTable> ChatPoseTable::read(BinReader& r) {
  ChatPoseTable t;
  // One lambda reads both keys and values of the pose table, since both sides are aligned strings.
  const auto read_text = [&] { return read_aligned_pstring(r); };
  QV_FIELD(t.id, r.read_u32(), "id", "ChatPoseTable");
  QV_FIELD(t.chat_pose_hash, read_hash_table(r, read_text, read_text), "chat_pose_hash", "ChatPoseTable");
  QV_FIELD(t.chat_emote_hash, read_hash_table(r, read_text, [&] { return ChatEmoteData::read(r); }),
           "chat_emote_hash", "ChatPoseTable");
  return t;
}

Result<ChatPoseTable> ChatPoseTable::unpack(std::span<const std::uint8_t> bytes) {
  return unpack_resource(bytes, &ChatPoseTable::read);
}

}  // namespace quorvane
