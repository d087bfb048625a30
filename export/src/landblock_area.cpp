// Landblock rectangles, as command lines and requests name them.

#include "quorvane/export/landblock_area.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace quorvane {

namespace {

/// "A9B4" or "0xA9B4": the landblock's x and y.
std::optional<std::pair<std::uint8_t, std::uint8_t>> parse_corner(std::string_view text) {
  // An optional 0x or 0X prefix is dropped before the length check.
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  // Exactly four hex digits are required. The cast to unsigned char keeps std::isxdigit defined
  // for bytes above 127.
  if (text.size() != 4 || !std::ranges::all_of(text, [](unsigned char c) { return std::isxdigit(c) != 0; })) {
    return std::nullopt;
  }
  unsigned value = 0;
  // The digits were already checked, so the result needs no check; four hex digits always fit in
  // unsigned.
  std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // The high byte is x and the low byte is y. For example, "A9B4" parses to 0xA9B4, giving x 0xA9
  // and y 0xB4.
  return std::pair{static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)};
}

}  // namespace

// The text is split at the first colon. Any later colon stays in the second part, where it fails
// the four-digit check.
Result<LandblockArea> parse_landblock_area(std::string_view text) {
  const auto colon = text.find(':');
  const auto a = colon == std::string_view::npos ? std::nullopt : parse_corner(text.substr(0, colon));
  const auto b = colon == std::string_view::npos ? std::nullopt : parse_corner(text.substr(colon + 1));
  if (!a || !b) {
    // The echoed text is cut to 64 characters so that very long input stays out of the message.
    return std::unexpected(DatError::usage(fmt::format(
        "'{}' is not an area: expected two corner landblocks XXYY:XXYY in hex, such as A8B3:AAB5",
        text.substr(0, 64))));
  }
  // The corners may come in any order. "AAB5:A8B3" gives west A8, south B3, east AA, north B5.
  return LandblockArea{.west = std::min(a->first, b->first),
                       .south = std::min(a->second, b->second),
                       .east = std::max(a->first, b->first),
                       .north = std::max(a->second, b->second)};
}

std::string to_string(const LandblockArea& area) {
  // This writes two uppercase hex digits per byte, a form that parse_landblock_area reads back to
  // the same area.
  return fmt::format("{:02X}{:02X}:{:02X}{:02X}", area.west, area.south, area.east, area.north);
}

}  // namespace quorvane
