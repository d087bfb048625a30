#pragma once
// Text decoding of the retail formats: windows-1252 with byte-order-mark
// sniffing, as the WHATWG Encoding Standard's decode algorithm does it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvane {

/// Decodes bytes to UTF-8 text: a leading EF BB BF selects UTF-8, FF FE
/// UTF-16LE, FE FF UTF-16BE (the mark itself dropped); anything else is
/// windows-1252. Malformed UTF-8 or UTF-16 becomes U+FFFD. Never fails.
std::string decode_text(std::span<const std::uint8_t> bytes);

/// Decodes windows-1252 bytes (the WHATWG index: every byte maps to a
/// character, the five unassigned ones to the C1 control of the same value).
std::string decode_windows1252(std::span<const std::uint8_t> bytes);

/// Encodes UTF-8 text to windows-1252; a character the encoding lacks is
/// written as an HTML decimal reference ("&#8364;" style). Invalid UTF-8
/// input bytes are taken as U+FFFD.
std::string encode_windows1252(std::string_view text);

}  // namespace quorvane
