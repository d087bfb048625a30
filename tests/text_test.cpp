#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quorvane/dat/text.hpp"

using namespace quorvane;
using Bytes = std::vector<std::uint8_t>;

TEST(DecodeText, SniffsByteOrderMarkElseWindows1252) {
  const struct {
    const char* name;
    Bytes bytes;
    std::string text;
  } cases[] = {
      {"empty", {}, ""},
      {"ascii", {'a', 'b'}, "ab"},
      {"single byte is windows-1252", {0xFF}, "\xC3\xBF"},
      {"utf-8 mark", {0xEF, 0xBB, 0xBF, 0xE2, 0x82, 0xAC}, "\xE2\x82\xAC"},
      {"utf-8 mark alone", {0xEF, 0xBB, 0xBF}, ""},
      {"two bytes of a utf-8 mark", {0xEF, 0xBB}, "\xC3\xAF\xC2\xBB"},
      {"utf-16le mark", {0xFF, 0xFE, 0x41, 0x00, 0xAC, 0x20}, "A\xE2\x82\xAC"},
      {"utf-16be mark", {0xFE, 0xFF, 0x00, 0x41, 0x20, 0xAC}, "A\xE2\x82\xAC"},
      {"utf-16 surrogate pair", {0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
      {"malformed utf-8", {0xEF, 0xBB, 0xBF, 'a', 0xC3, 'b'}, "a\xEF\xBF\xBD" "b"},
      {"lone utf-16 surrogate", {0xFF, 0xFE, 0x00, 0xDC}, "\xEF\xBF\xBD"},
      {"odd utf-16 byte", {0xFF, 0xFE, 0x41, 0x00, 0x42}, "A\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.bytes), c.text) << c.name;
}

TEST(DecodeText, Windows1252HighHalf) {
  // 0x80 is the euro sign, 0x9F Y with diaeresis, the unassigned bytes map to
  // the C1 control of the same value, 0xA0..0xFF to Latin-1.
  const Bytes bytes{0x80, 0x81, 0x8D, 0x8F, 0x90, 0x9D, 0x9F, 0xA0, 0xE9};
  EXPECT_EQ(decode_text(bytes),
            "\xE2\x82\xAC\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D\xC5\xB8\xC2\xA0\xC3\xA9");
}

TEST(EncodeWindows1252, MapsAndEscapes) {
  EXPECT_EQ(encode_windows1252("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 \x80");
  EXPECT_EQ(encode_windows1252("\xE4\xB8\x80x"), "&#19968;x");
  // The C1 controls that windows-1252 leaves unassigned encode to their byte
  // only where the index maps them; others become references.
  EXPECT_EQ(encode_windows1252("\xC2\x81"), "\x81");
  EXPECT_EQ(encode_windows1252("\xC2\x80"), "&#128;");
}

TEST(EncodeWindows1252, RoundTripsEveryByte) {
  Bytes all(256);
  for (int b = 0; b < 256; ++b) all[b] = static_cast<std::uint8_t>(b);
  const std::string encoded = encode_windows1252(decode_windows1252(all));
  EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), all);
}
