#pragma once
// JSON Pointer paths ("/spells/1234/name") of fields within a decoded record.

#include <string>
#include <string_view>

namespace quorvane {

/// Appends `key` as one reference token: "~" becomes "~0" and "/" becomes "~1".
inline void append_pointer_token(std::string& out, std::string_view key) {
  for (const char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
}

}  // namespace quorvane
