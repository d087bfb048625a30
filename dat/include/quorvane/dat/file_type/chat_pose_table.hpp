#pragma once
// The chat pose table (portal 0x0E000007): chat commands mapped to poses,
// and emotes mapped to the texts shown to their actor and to others. Every
// text is an aligned pstring.

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "quorvane/dat/record_io.hpp"
#include "quorvane/dat/file_type/file_type.hpp"

namespace quorvane {

/// What an emote shows to the one who performs it and to everyone else.
struct ChatEmoteData {
  std::string my_emote;  ///< the text the one emoting sees
  std::string other_emote;  ///< the text others see

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<ChatEmoteData> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const ChatEmoteData&) const = default;
};

/// The chat pose table: its id, then two packed hash tables keyed by text.
struct ChatPoseTable {
  /// The table's one id in the portal database.
  static constexpr std::uint32_t FILE_ID = CHAT_POSE_TABLE_FILE_ID;

  std::uint32_t id = 0;  ///< the record's own file id
  std::map<std::string, std::string> chat_pose_hash;  ///< chat pose name to the pose it plays
  std::map<std::string, ChatEmoteData> chat_emote_hash;  ///< emote name to its texts

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<ChatPoseTable> read(BinReader& r);
  /// Decodes a whole resource's bytes as this record.
  static Result<ChatPoseTable> unpack(std::span<const std::uint8_t> bytes);
  /// Equal when every field is.
  bool operator==(const ChatPoseTable&) const = default;
};

}  // namespace quorvane
