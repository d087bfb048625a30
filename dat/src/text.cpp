#include "quorvane/dat/text.hpp"

#include <array>

namespace quorvane {

namespace {

// The WHATWG windows-1252 index for bytes 0x80..0x9F; every other byte maps
// to the code point of the same value. The five unassigned bytes (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of their own value.
constexpr std::array<char32_t, 32> kHighTable = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one code point of UTF-8 at `i` following the WHATWG decoder: a
// malformed sequence yields U+FFFD and consumes only the bytes that were
// valid so far (the offending byte is looked at again).
char32_t next_utf8(std::span<const std::uint8_t> s, std::size_t& i) {
  const std::uint8_t b0 = s[i++];
  if (b0 < 0x80) return b0;
  int needed = 0;
  char32_t cp = 0;
  std::uint8_t lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    needed = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
    needed = 2;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
    needed = 3;
    cp = b0 & 0x07;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < needed; ++k) {
    if (i >= s.size()) return kReplacement;
    const std::uint8_t b = s[i];
    if (b < lower || b > upper) return kReplacement;
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

std::string decode_utf8(std::span<const std::uint8_t> s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) append_utf8(out, next_utf8(s, i));
  return out;
}

std::string decode_utf16(std::span<const std::uint8_t> s, bool big_endian) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  std::uint16_t lead = 0;  // a pending high surrogate, 0 when none
  while (i + 1 < s.size()) {
    const std::uint16_t unit = big_endian ? static_cast<std::uint16_t>(s[i] << 8 | s[i + 1])
                                          : static_cast<std::uint16_t>(s[i] | s[i + 1] << 8);
    i += 2;
    if (lead != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((char32_t{lead} - 0xD800) << 10) + (unit - 0xDC00));
        lead = 0;
        continue;
      }
      append_utf8(out, kReplacement);
      lead = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  // A dangling odd byte or an unpaired lead surrogate at the end.
  if (lead != 0 || i < s.size()) append_utf8(out, kReplacement);
  return out;
}

}  // namespace

std::string decode_windows1252(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) {
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      append_utf8(out, b <= 0x9F ? kHighTable[b - 0x80] : char32_t{b});
    }
  }
  return out;
}

std::string decode_text(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    return decode_utf8(bytes.subspan(3));
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return decode_utf16(bytes.subspan(2), false);
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return decode_utf16(bytes.subspan(2), true);
  return decode_windows1252(bytes);
}

std::string encode_windows1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::span<const std::uint8_t> s(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const char32_t cp = next_utf8(s, i);
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
      continue;
    }
    int byte = -1;
    for (std::size_t k = 0; k < kHighTable.size(); ++k) {
      if (kHighTable[k] == cp) {
        byte = static_cast<int>(0x80 + k);
        break;
      }
    }
    if (byte >= 0) {
      out += static_cast<char>(byte);
    } else {
      out += "&#" + std::to_string(static_cast<std::uint32_t>(cp)) + ";";
    }
  }
  return out;
}

}  // namespace quorvane
