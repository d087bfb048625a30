/*
 * Tests the binary codec: BinReader and BinWriter primitives, plus the compressed u32,
 * length-prefixed strings, counted vectors and maps, and the string hash built on them. Each test
 * either decodes a hand-built byte vector, or encodes a value and compares the bytes. It then
 * checks both the result and the reader position, because several helpers fix where the cursor
 * stops after a failure. Error cases check the BinReadError cause, its message text, the recorded
 * position and any field contexts added by in_field or QV_FIELD.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/error.hpp"

using namespace quorvane;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Shared check for running out of input: the error must report end of input and carry the fixed
// cause text that every truncated read in these tests produces.
void expect_eof(const BinReadError& e) {
  EXPECT_TRUE(e.is_eof()) << e.to_string();
  EXPECT_EQ(e.cause_text(), "failed to fill whole buffer");
}

}  // namespace

// The table fixes the widths. Values 0..127 take one byte. Values 128..16383 take two bytes, the
// first being 0x80 plus the high bits. Larger values take four bytes: 0xC0 plus the top six bits,
// then the next eight bits, then the low 16 bits little-endian. For example, 0x12345 gives C0 01,
// then 45 23.
TEST(CompressedU32, RoundTripsInShortestForm) {
  const struct {
    std::uint32_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7F}},
      {128, {0x80, 0x80}},
      {16383, {0xBF, 0xFF}},
      {16384, {0xC0, 0x00, 0x00, 0x40}},
      {0x00012345, {0xC0, 0x01, 0x45, 0x23}},
      {0x3FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  // Each case must round-trip, and the reader must consume exactly the encoded length, so a wrong
  // width choice shows up as a position mismatch.
  for (const auto& c : cases) {
    BinWriter w;
    ASSERT_TRUE(write_compressed_u32(w, c.value));
    EXPECT_EQ(w.bytes(), c.bytes) << c.value;
    BinReader r(c.bytes);
    auto back = read_compressed_u32(r);
    ASSERT_TRUE(back) << c.value;
    EXPECT_EQ(*back, c.value);
    EXPECT_EQ(r.position(), c.bytes.size());
  }
}

// 5 fits in one byte, yet the two-byte form 80 05 still decodes to 5, so the reader does not
// insist on the shortest form.
TEST(CompressedU32, ReaderAcceptsLongerForms) {
  const Bytes two_byte_five{0x80, 0x05};
  BinReader r(two_byte_five);
  EXPECT_EQ(read_compressed_u32(r).value(), 5u);
}

// 0x40000000 needs 31 bits, one more than the four-byte form holds. The error records position 1,
// the writer's position after the 0xAA byte, and that byte stays the only one written.
TEST(CompressedU32, TooLargeToWriteFailsAndWritesNothing) {
  BinWriter w;
  w.write_u8(0xAA);
  auto result = write_compressed_u32(w, 0x40000000);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().cause_text(), "u32 value too large for compressed format (>30 bits)");
  EXPECT_EQ(result.error().position, 1u);
  EXPECT_EQ(w.bytes(), Bytes{0xAA});
}

// Each input stops short of the length its first byte announces: empty input, a two-byte prefix
// with one byte, and a four-byte prefix with one to three bytes.
TEST(CompressedU32, TruncatedFormsFailWithEndOfInput) {
  for (const Bytes& input : {Bytes{}, Bytes{0x80}, Bytes{0xC0}, Bytes{0xC0, 0x01}, Bytes{0xC0, 0x01, 0x02}}) {
    BinReader r(input);
    auto result = read_compressed_u32(r);
    ASSERT_FALSE(result) << input.size();
    expect_eof(result.error());
  }
}

// The length prefix is a little-endian integer of 1, 2 or 4 bytes as the width says, and the
// reader ends just past the text.
TEST(PString, ReadsEachLengthWidth) {
  const Bytes one{0x02, 'h', 'i'};
  const Bytes two{0x02, 0x00, 'h', 'i'};
  const Bytes four{0x02, 0x00, 0x00, 0x00, 'h', 'i'};
  for (auto [bytes, width] : {std::pair{&one, 1}, std::pair{&two, 2}, std::pair{&four, 4}}) {
    BinReader r(*bytes);
    EXPECT_EQ(read_pstring(r, width).value(), "hi");
    EXPECT_EQ(r.position(), bytes->size());
  }
}

// Width 3 is refused as an Assertion before anything is read, so the error's position stays 0.
TEST(PString, UnsupportedWidthIsAnAssertion) {
  const Bytes input{0x01, 0x00, 0x00, 'x'};
  BinReader r(input);
  auto result = read_pstring(r, 3);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().cause, BinReadError::Cause::Assertion);
  EXPECT_EQ(result.error().cause_text(), "Unsupported PString length size");
  EXPECT_EQ(result.error().position, 0u);
}

// Length 5 with only two text bytes left fails as end of input, and the reader is left at the end
// of the input rather than rewound.
TEST(PString, LengthBeyondInputMovesToEndAndFails) {
  const Bytes input{0x05, 0x00, 'a', 'b'};
  BinReader r(input);
  auto result = read_pstring(r, 2);
  ASSERT_FALSE(result);
  expect_eof(result.error());
  EXPECT_EQ(r.position(), input.size());
}

// A zero two-byte length, then padding to a four-byte boundary. The two 0xEE filler bytes are
// skipped whatever their value, so the next read gets 0x07 at position 4.
TEST(PString, EmptyTextThenAlignment) {
  const Bytes input{0x00, 0x00, 0xEE, 0xEE, 0x07};
  BinReader r(input);
  EXPECT_EQ(read_aligned_pstring(r).value(), "");
  EXPECT_EQ(r.position(), 4u);
  EXPECT_EQ(r.read_u8().value(), 0x07);
}

// Length 5 covers the three-byte mark plus two bytes. The mark is dropped and the two remaining
// bytes come back unchanged as UTF-8.
TEST(PString, ByteOrderMarkSelectsUtf8) {
  const Bytes input{0x05, 0x00, 0xEF, 0xBB, 0xBF, 0xC3, 0xA9};
  BinReader r(input);
  EXPECT_EQ(read_pstring(r, 2).value(), "\xC3\xA9");
}

// Writing converts the UTF-8 input to single-byte windows-1252, so the length is 4. The 2 + 4 = 6
// bytes are then zero-padded to 8. Reading converts back to UTF-8 and stops at the same padded
// end.
TEST(PString, AlignedRoundTripIsWindows1252) {
  BinWriter w;
  write_aligned_pstring(w, "caf\xC3\xA9");  // "café": 4 bytes in windows-1252
  EXPECT_EQ(w.bytes(), (Bytes{0x04, 0x00, 'c', 'a', 'f', 0xE9, 0x00, 0x00}));
  BinReader r(w.bytes());
  EXPECT_EQ(read_aligned_pstring(r).value(), "caf\xC3\xA9");
  EXPECT_EQ(r.position(), 8u);
}

// The length uses seven bits per byte, low group first, and a set top bit means another byte
// follows: 0x80 0x01 is 0 + 1 × 128 = 128.
TEST(DotnetString, ReadsSevenBitLength) {
  const Bytes input{0x05, 'H', 'e', 'l', 'l', 'o'};
  BinReader r(input);
  EXPECT_EQ(read_dotnet_string(r).value(), "Hello");
  EXPECT_EQ(r.position(), 6u);

  Bytes long_text{0x80, 0x01};  // 128 in two groups
  long_text.resize(2 + 128, 'x');
  BinReader lr(long_text);
  EXPECT_EQ(read_dotnet_string(lr).value(), std::string(128, 'x'));
}

// All five length bytes have the top bit set. The fifth one continuing is refused as an Assertion
// at position 5, after all five were consumed.
TEST(DotnetString, FifthLengthByteWithTopBitIsInvalid) {
  const Bytes input{0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
  BinReader r(input);
  auto result = read_dotnet_string(r);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().cause, BinReadError::Cause::Assertion);
  EXPECT_EQ(result.error().cause_text(), "invalid .NET BinaryReader string length");
  EXPECT_EQ(result.error().position, 5u);
}

// FF FF FF FF 7F decodes to a length far beyond the one byte left, 0x80 ends in the middle of the
// length, and 03 'a' promises three bytes. All three fail as end of input and leave the reader at
// the end.
TEST(DotnetString, HugeOrTruncatedLengthFailsWithEndOfInput) {
  for (const Bytes& input : {Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}, Bytes{0x80}, Bytes{0x03, 'a'}}) {
    BinReader r(input);
    auto result = read_dotnet_string(r);
    ASSERT_FALSE(result);
    expect_eof(result.error());
    EXPECT_EQ(r.position(), input.size());
  }
}

// A two-byte length, then each byte with its two nibbles swapped: 0x14 gives 0x41. A body shorter
// than its length fails as end of input with the reader at the end.
TEST(ObfuscatedString, SwapsNibbles) {
  const Bytes input{0x02, 0x00, 0x14, 0x24};  // 0x41 'A', 0x42 'B'
  BinReader r(input);
  EXPECT_EQ(read_obfuscated_string(r).value(), "AB");
  EXPECT_EQ(r.position(), 4u);

  const Bytes short_input{0x03, 0x00, 0x14};
  BinReader sr(short_input);
  auto result = read_obfuscated_string(sr);
  ASSERT_FALSE(result);
  expect_eof(result.error());
  EXPECT_EQ(sr.position(), short_input.size());
}

// The count is a compressed u32 (here the single byte 0x02), followed by that many elements read
// by the callback, here little-endian u32s.
TEST(SmartVec, ReadsCountedValues) {
  const Bytes input{0x02, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
  BinReader r(input);
  auto values = read_smart_vec(r, [&] { return r.read_u32(); });
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (std::vector<std::uint32_t>{0x11223344, 0x55667788}));
}

TEST(SmartVec, LyingCountFailsAtFirstMissingElement) {
  // A count of 0x3FFFFFFF over one element must fail, not reserve gigabytes.
  const Bytes input{0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00};
  BinReader r(input);
  auto values = read_smart_vec(r, [&] { return r.read_u32(); });
  ASSERT_FALSE(values);
  expect_eof(values.error());
  // Position 8 is where the second element would start: the four count bytes plus one u32.
  EXPECT_EQ(values.error().position, 8u);
}

// The map reads a compressed count, then for each pair a four-byte little-endian key of the
// template type and a value from the callback. In the second map FF FF FF FF read as int32_t is -1
// both times, so the later value 2 replaces 1 and one entry remains.
TEST(SmartMap, ReadsPairsAndLastKeyWins) {
  const Bytes input{0x02, 0x01, 0x00, 0x00, 0x00, 0xAA, 0xAA, 0x00, 0x00,
                    0x02, 0x00, 0x00, 0x00, 0xBB, 0xBB, 0x00, 0x00};
  BinReader r(input);
  auto map = read_smart_map<std::uint32_t>(r, [&] { return r.read_u32(); });
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (std::unordered_map<std::uint32_t, std::uint32_t>{{1, 0xAAAA}, {2, 0xBBBB}}));

  const Bytes repeated{0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x02};
  BinReader rr(repeated);
  auto signed_map = read_smart_map<std::int32_t>(rr, [&] { return rr.read_u8(); });
  ASSERT_TRUE(signed_map);
  EXPECT_EQ(*signed_map, (std::unordered_map<std::int32_t, std::uint8_t>{{-1, 2}}));
}

// The key reads, then the value's u32 runs out. The error comes back with only the single context
// added by in_field, so the map reader adds none of its own.
TEST(SmartMap, ErrorOfValueReaderPassesThrough) {
  const Bytes input{0x01, 0x01, 0x00, 0x00, 0x00};
  BinReader r(input);
  auto map = read_smart_map<std::uint32_t>(r, [&] { return in_field(r.read_u32(), "value", "Thing"); });
  ASSERT_FALSE(map);
  expect_eof(map.error());
  ASSERT_EQ(map.error().contexts.size(), 1u);
  EXPECT_EQ(map.error().contexts[0], "While parsing field 'value' in Thing");
}

// Count 1e9 against five bytes: two u16 values (1 and 2) are read, the third starts at position 4
// with one byte left, and the error is placed there.
TEST(ReadValues, CountBeyondInputFailsAtFirstMissingValue) {
  const Bytes input{1, 0, 2, 0, 3};
  BinReader r(input);
  auto values = read_values<std::uint16_t>(r, 1000000000);
  ASSERT_FALSE(values);
  expect_eof(values.error());
  EXPECT_EQ(values.error().position, 4u);
}

// The first u16 gives the entry count 3. The second u16 is read but not returned, leaving the
// reader at 4, before 0x99.
TEST(HashTableHeader, ReturnsEntryCountAndSkipsBuckets) {
  const Bytes input{0x03, 0x00, 0x40, 0x00, 0x99};
  BinReader r(input);
  EXPECT_EQ(read_hash_table_header(r).value(), 3);
  EXPECT_EQ(r.position(), 4u);
}

// The empty string hashes to 0 and a single ASCII letter to its own byte value. The last case
// shows the input is converted from UTF-8 before hashing.
TEST(StringHash, KnownValues) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"", 0},
      {"A", 0x41},
      {"a", 0x61},
      {"WalkForward", 0x0085473E},
      {"NonCombat", 0x0A59B42C},
      {"\xC3\xA9", 0x0FFFFFE9},  // é is byte 0xE9, sign-extended
  };
  for (const auto& [text, hash] : cases) EXPECT_EQ(string_hash(text), hash) << text;
}

// A long multi-byte UTF-8 input still gives a hash whose top four bits are zero.
TEST(StringHash, TopFourBitsAlwaysClear) {
  EXPECT_EQ(string_hash("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC") & 0xF0000000u, 0u);
  // A character outside windows-1252 hashes as its numeric reference.
  EXPECT_EQ(string_hash("\xE4\xB8\x80"), string_hash("&#19968;"));
}

// A u32 read needs four bytes but only three exist. The error sits at 0, where the read began,
// while the reader moves on to 3. A reader started at offset 1 aligns up to 4, past the input, so
// the next byte read fails.
TEST(BinReader, ReadsPastEndFailAndAlignCountsFromResourceStart) {
  const Bytes input{1, 2, 3};
  BinReader r(input);
  auto word = r.read_u32();
  ASSERT_FALSE(word);
  expect_eof(word.error());
  EXPECT_EQ(word.error().position, 0u);
  EXPECT_EQ(r.position(), 3u);

  BinReader a(input, 1);
  a.align4();
  EXPECT_EQ(a.position(), 4u);
  EXPECT_FALSE(a.read_u8());
}

// read_fixed runs the body and restores the starting position on failure. Field a reads, b runs
// out at position 4, the position returns to 0, and only b's QV_FIELD context is attached.
// Converting to DatError keeps the kind BinRead and prints the cause first, then the context.
TEST(BinReader, FixedRecordRestoresPositionAndNamesField) {
  const Bytes input{1, 0, 0, 0, 2, 0};
  BinReader r(input);
  auto record = read_fixed(r, [&]() -> ReadResult<std::uint32_t> {
    QV_FIELD(const std::uint32_t a, r.read_u32(), "a", "Pair");
    QV_FIELD(const std::uint32_t b, r.read_u32(), "b", "Pair");
    return a + b;
  });
  ASSERT_FALSE(record);
  EXPECT_EQ(r.position(), 0u);
  EXPECT_EQ(record.error().contexts, std::vector<std::string>{"While parsing field 'b' in Pair"});
  const DatError as_dat = record.error();
  EXPECT_EQ(as_dat.kind(), DatError::Kind::BinRead);
  EXPECT_TRUE(as_dat.to_string().starts_with("Binary read error: failed to fill whole buffer"))
      << as_dat.to_string();
  EXPECT_NE(as_dat.to_string().find("While parsing field 'b' in Pair"), std::string::npos);
}

TEST(NegativeCount, Message) {
  // The message quotes the negative count as given.
  EXPECT_EQ(negative_count(8, -3).cause_text(), "count -3 out of range of usize");
}

// Writing at position 2 overwrites bytes 2 and 3 and appends the other two, growing the buffer
// from 4 to 6 bytes; pad4 then fills it to 8.
TEST(BinWriter, OverwritesAtPositionAndExtends) {
  BinWriter w;
  w.write_u32(0x11223344);
  w.set_position(2);
  w.write_u32(0xAABBCCDD);
  EXPECT_EQ(w.bytes(), (Bytes{0x44, 0x33, 0xDD, 0xCC, 0xBB, 0xAA}));
  w.pad4();
  EXPECT_EQ(w.bytes().size(), 8u);
}
