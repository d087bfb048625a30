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
  std::string my_emote;
  std::string other_emote;

  static ReadResult<ChatEmoteData> read(BinReader& r);
  bool operator==(const ChatEmoteData&) const = default;
};

/// The chat pose table: its id, then two packed hash tables keyed by text.
struct ChatPoseTable {
  static constexpr std::uint32_t FILE_ID = CHAT_POSE_TABLE_FILE_ID;

  std::uint32_t id = 0;
  std::map<std::string, std::string> chat_pose_hash;
  std::map<std::string, ChatEmoteData> chat_emote_hash;

  static ReadResult<ChatPoseTable> read(BinReader& r);
  static Result<ChatPoseTable> unpack(std::span<const std::uint8_t> bytes);
  bool operator==(const ChatPoseTable&) const = default;
};

}  // namespace quorvane
