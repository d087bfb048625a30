#pragma once
// How the explorer's API answers: JSON bodies, errors as
// {"error": TEXT, "status": N}, ids as "0x" and eight hex digits.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "quorvane/export/record_json.hpp"
#include "serve_api.hpp"

namespace qv {

inline constexpr std::string_view JSON_TYPE = "application/json";

/// A page of any list the API answers (entries, used by, texts, changes) holds at most this many rows.
inline constexpr std::uint64_t MAX_PAGE = 1000;

inline std::string hex_id(std::uint32_t id) { return fmt::format("0x{:08X}", id); }

/// Texts from the data are not always valid UTF-8: such bytes become U+FFFD.
inline std::string dump(const quorvane::Json& json, int indent = -1) {
  return json.dump(indent, ' ', false, quorvane::Json::error_handler_t::replace);
}

inline ApiReply json_reply(int status, const quorvane::Json& json) {
  return {status, std::string(JSON_TYPE), dump(json), {}};
}

inline ApiReply error_reply(int status, const std::string& message) {
  return json_reply(status, quorvane::Json{{"error", message}, {"status", status}});
}

inline ApiReply bytes_reply(std::string_view type, const std::vector<std::uint8_t>& bytes) {
  return {200, std::string(type), std::string(bytes.begin(), bytes.end()), {}};
}

}  // namespace qv
