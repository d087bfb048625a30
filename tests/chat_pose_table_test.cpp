/*
 * Checks the chat pose table decoder on an empty table and on a one-entry table laid out by hand.
 * Generated tables must unpack to what the testing kit packed. Truncations must fail, and their
 * errors must name every field on the path. When QUORVANE_PORTAL_DAT is set, the retail table must
 * decode with its own id.
 */
#include "quorvane/dat/file_type/chat_pose_table.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/testing/tables.hpp"

using namespace quorvane;
using quorvane::testing::build_chat_pose_table;
using quorvane::testing::decode_prefixes;
using quorvane::testing::random_chat_pose_table;

namespace {

// u16 length, the bytes, pad to a multiple of 4 (the writer starts at 0).
void text(BinWriter& w, std::string_view s) {
  w.write_u16(static_cast<std::uint16_t>(s.size()));
  w.write_bytes(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  while (w.position() % 4 != 0) w.write_u8(0xCC);  // pad bytes are skipped unread
}

}  // namespace

TEST(ChatPoseTable, EmptyTables) {
  // The id 0x0E000007 comes low byte first, then a zero pair of u16 words ahead of each map,
  // giving two empty maps in twelve bytes.
  const std::vector<std::uint8_t> bytes = {0x07, 0x00, 0x00, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0};
  auto table = ChatPoseTable::unpack(bytes);
  ASSERT_TRUE(table) << table.error().to_string();
  EXPECT_EQ(table->id, ChatPoseTable::FILE_ID);
  EXPECT_TRUE(table->chat_pose_hash.empty());
  EXPECT_TRUE(table->chat_emote_hash.empty());
}

TEST(ChatPoseTable, WaveByHand) {
  BinWriter w;
  w.write_u32(0x0E000007);
  // Each map is preceded by a pair of u16 words, both 1 here for one entry.
  w.write_u16(1);
  w.write_u16(1);
  // From offset 8, "*wave*" takes 2 + 6 bytes and reaches 16 with no pad. "Wave" then takes 2 + 4
  // bytes plus two pad bytes, reaching 24.
  text(w, "*wave*");
  text(w, "Wave");
  w.write_u16(1);
  w.write_u16(1);
  text(w, "Wave");
  text(w, "You wave.");
  text(w, "waves.");
  auto table = ChatPoseTable::unpack(w.bytes());
  ASSERT_TRUE(table) << table.error().to_string();
  EXPECT_EQ(table->chat_pose_hash, (std::map<std::string, std::string>{{"*wave*", "Wave"}}));
  EXPECT_EQ(table->chat_emote_hash,
            (std::map<std::string, ChatEmoteData>{{"Wave", ChatEmoteData{"You wave.", "waves."}}}));
}

TEST(ChatPoseTable, GeneratedTablesDecodeToWhatWasGenerated) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 rng(seed);
    const ChatPoseTable expected = random_chat_pose_table(rng);
    // Four seeds give four different tables, and the seed is printed on a mismatch.
    auto table = ChatPoseTable::unpack(build_chat_pose_table(expected));
    ASSERT_TRUE(table) << table.error().to_string();
    EXPECT_EQ(*table, expected) << "seed " << seed;
  }
}

TEST(ChatPoseTable, EveryTruncationFailsWithFieldContext) {
  ChatPoseTable t;
  t.id = ChatPoseTable::FILE_ID;
  t.chat_pose_hash["*bow*"] = "Bow";
  t.chat_emote_hash["Cheer"] = {"You cheer!", "cheers wildly."};
  const auto bytes = build_chat_pose_table(t);
  const auto report = decode_prefixes(bytes, &ChatPoseTable::unpack);
  // Only strict prefixes are tried. Any prefix that still decodes must fall short of the full
  // encoding by at most three bytes.
  EXPECT_TRUE(report.other_errors.empty());
  // Only cutting the last text's own padding leaves the table whole.
  for (std::size_t n : report.decoded) EXPECT_GT(n, bytes.size() - 4) << n;
  // These lines are gathered across all failing prefixes. Each field of both types must therefore
  // wrap its read error with its own field and type name.
  for (const char* line : {"While parsing field 'id' in ChatPoseTable",
                           "While parsing field 'chat_pose_hash' in ChatPoseTable",
                           "While parsing field 'chat_emote_hash' in ChatPoseTable",
                           "While parsing field 'my_emote' in ChatEmoteData",
                           "While parsing field 'other_emote' in ChatEmoteData"}) {
    EXPECT_TRUE(report.contexts.contains(line)) << line;
  }
}

TEST(ChatPoseTable, RetailTableDecodes) {
  const char* path = std::getenv("QUORVANE_PORTAL_DAT");
  if (path == nullptr) GTEST_SKIP() << "QUORVANE_PORTAL_DAT is not set";
  auto dat = DatDatabase::open(path);
  ASSERT_TRUE(dat) << dat.error().to_string();
  auto bytes = dat->get_file(ChatPoseTable::FILE_ID);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  auto table = ChatPoseTable::unpack(*bytes);
  ASSERT_TRUE(table) << table.error().to_string();
  EXPECT_EQ(table->id, ChatPoseTable::FILE_ID);
}
