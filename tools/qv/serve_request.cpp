/*
 * Parses and checks the head of one HTTP/1.x request from a byte buffer, and decodes its target
 * into a path and parameters. parse_request_head walks the buffer line by line. The first line
 * goes to read_request_line, which checks the target, each later line goes to read_field, and the
 * blank line ends the head and runs check_framing. The RequestHead holds views into the caller's
 * buffer, so that buffer must outlive it.
 */
#include "serve_request.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include <fmt/format.h>

namespace qv {

namespace {

bool is_tchar(unsigned char c) {
  // Token characters are ASCII letters and digits plus these punctuation marks. isalnum is given
  // an unsigned char, so a byte above 0x7F never reaches it as a negative value.
  return std::isalnum(c) != 0 || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_tchar); }

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

RequestRefusal bad(std::string message) { return {400, std::move(message)}; }

/// The request line's target: origin form, visible ASCII, well-formed
/// percent escapes none of which is a NUL, and a bounded parameter count.
std::optional<RequestRefusal> check_target(std::string_view target) {
  if (!target.starts_with('/')) return bad("the request target must be a path starting with /");
  for (std::size_t i = 0; i < target.size(); ++i) {
    const auto c = static_cast<unsigned char>(target[i]);
    if (c < 0x21 || c > 0x7E) return bad("the request target holds a byte that must be percent-encoded");
    if (c != '%') continue;
    // An escape needs two more bytes: in the target "/a%4" the % is at 2, and 2 + 2 = 4 is not
    // below the size 4, so it is refused.
    if (i + 2 >= target.size() || hex_value(target[i + 1]) < 0 || hex_value(target[i + 2]) < 0) {
      return bad("the request target holds a % not followed by two hex digits");
    }
    if (target[i + 1] == '0' && target[i + 2] == '0') return bad("the request target holds a NUL byte (%00)");
  }
  const auto question = target.find('?');
  if (question != std::string_view::npos) {
    std::size_t parameters = 0;
    // This counts the non-empty pieces between & signs after the ?, so "?a=1&&b" counts 2. The
    // loop runs to start == size so that a trailing piece is counted.
    for (std::size_t start = question + 1; start <= target.size();) {
      const auto end = std::min(target.find('&', start), target.size());
      if (end > start) ++parameters;
      start = end + 1;
    }
    if (parameters > MAX_PARAMETERS) return RequestRefusal{414, fmt::format("more than {} query parameters", MAX_PARAMETERS)};
  }
  return std::nullopt;
}

std::optional<RequestRefusal> read_request_line(std::string_view line, RequestHead& head) {
  const auto first = line.find(' ');
  if (first == std::string_view::npos) return bad("the request line is not METHOD TARGET VERSION");
  const auto second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return bad("the request line is not METHOD TARGET VERSION");
  head.method = line.substr(0, first);
  if (!is_token(head.method)) return bad("the request method is not a token");
  head.target = line.substr(first + 1, second - first - 1);
  const auto version = line.substr(second + 1);
  // A raw space in the target splits the line into more than three parts, which leaves a space in
  // what was taken as the version.
  if (version.find(' ') != std::string_view::npos) return bad("the request target holds a raw space");
  if (auto refusal = check_target(head.target)) return refusal;
  if (version == "HTTP/1.1" || version == "HTTP/1.0") {
    // Both accepted versions end in their minor digit, so "HTTP/1.0" gives 0.
    head.minor_version = version.back() - '0';
    return std::nullopt;
  }
  // A version shaped like HTTP/d.d that is not 1.0 or 1.1 gets 505, and anything else is malformed
  // and gets 400.
  const bool well_formed = version.size() == 8 && version.starts_with("HTTP/") && std::isdigit(version[5]) &&
                           version[6] == '.' && std::isdigit(version[7]);
  if (well_formed) return RequestRefusal{505, "only HTTP/1.0 and HTTP/1.1 are served"};
  return bad("the request line does not end in HTTP/1.0 or HTTP/1.1");
}

std::optional<RequestRefusal> read_field(std::string_view line, RequestHead& head) {
  if (line.starts_with(' ') || line.starts_with('\t')) return bad("a header field is folded onto a next line");
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return bad("a header line has no colon");
  const auto name = line.substr(0, colon);
  if (!is_token(name)) return bad("a header field name is not a token (a space before its colon?)");
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // After optional whitespace is trimmed, only tab and bytes from 0x20 up, except DEL, may remain;
  // bytes above 0x7F pass.
  const bool clean = std::ranges::all_of(value, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); });
  if (!clean) return bad(fmt::format("the {} header holds a control byte", name));
  // The count is checked before the field is stored, so the 101st field is the one refused.
  if (head.fields.size() == MAX_FIELDS) return RequestRefusal{431, fmt::format("more than {} header fields", MAX_FIELDS)};
  head.fields.emplace_back(name, value);
  return std::nullopt;
}

std::optional<RequestRefusal> check_framing(const RequestHead& head) {
  const auto lengths = head.values("Content-Length");
  if (lengths.size() > 1) return bad("Content-Length is given more than once");
  if (!lengths.empty()) {
    const auto length = lengths.front();
    // A length has at most 18 digits, so any accepted value is below 10^18 and fits a signed
    // 64-bit integer.
    if (length.empty() || length.size() > 18 ||
        !std::ranges::all_of(length, [](unsigned char c) { return std::isdigit(c) != 0; })) {
      return bad("Content-Length is not a decimal number");
    }
  }
  return std::nullopt;
}

std::string percent_decoded(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else if (plus_is_space && text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::vector<std::string_view> RequestHead::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [field, value] : fields) {
    if (same_name(field, name)) out.push_back(value);
  }
  return out;
}

bool RequestHead::has_body() const {
  if (!values("Transfer-Encoding").empty()) return true;
  const auto lengths = values("Content-Length");
  // A Content-Length of only zeros, such as "000", means no body. check_framing has already
  // refused a second value, so the first is the only one.
  return !lengths.empty() && lengths.front().find_first_not_of('0') != std::string_view::npos;
}

bool RequestHead::keep_alive() const {
  bool close = false;
  bool keep = false;
  for (const auto value : values("Connection")) {
    // Each Connection value is split on commas and each option is trimmed, so "keep-alive, Close"
    // sets both flags.
    for (std::size_t start = 0; start <= value.size();) {
      const auto end = std::min(value.find(',', start), value.size());
      auto option = value.substr(start, end - start);
      while (!option.empty() && (option.front() == ' ' || option.front() == '\t')) option.remove_prefix(1);
      while (!option.empty() && (option.back() == ' ' || option.back() == '\t')) option.remove_suffix(1);
      close = close || same_name(option, "close");
      keep = keep || same_name(option, "keep-alive");
      start = end + 1;
    }
  }
  // close wins over keep-alive, and without either, only HTTP/1.1 keeps the connection open.
  return !close && (minor_version == 1 || keep);
}

HeadParse parse_request_head(std::string_view bytes) {
  RequestHead head;
  std::size_t pos = 0;
  while (bytes.substr(pos).starts_with("\r\n")) pos += 2;
  bool have_line = false;
  for (;;) {
    const auto end = bytes.find('\n', pos);
    // limit is measured from the start of the buffer, so it bounds the whole head so far, skipped
    // blank lines included. With no newline yet it is the buffered size, so a head that never ends
    // is refused once MAX_HEAD_BYTES have arrived.
    const auto limit = std::min(end, bytes.size());
    if (limit >= MAX_HEAD_BYTES) {
      if (!have_line) return RequestRefusal{414, fmt::format("the request line is longer than {} KiB", MAX_HEAD_BYTES / 1024)};
      return RequestRefusal{431, fmt::format("the request's header fields are longer than {} KiB", MAX_HEAD_BYTES / 1024)};
    }
    if (end == std::string_view::npos) return HeadIncomplete{};
    // end == pos is checked first, so bytes[end - 1] never reads before the line.
    if (end == pos || bytes[end - 1] != '\r') return bad("a line of the request ends in a bare LF");
    const auto line = bytes.substr(pos, end - 1 - pos);
    pos = end + 1;
    if (!have_line) {
      if (auto refusal = read_request_line(line, head)) return *refusal;
      have_line = true;
    } else if (line.empty()) {
      // size counts every byte through the blank line's LF, so a body, if any, starts at
      // bytes[size].
      head.size = pos;
      if (auto refusal = check_framing(head)) return *refusal;
      return head;
    } else if (auto refusal = read_field(line, head)) {
      return *refusal;
    }
  }
}

DecodedTarget decode_target(std::string_view target) {
  DecodedTarget out;
  const auto question = target.find('?');
  // The path never turns + into a space; query names and values do.
  out.path = percent_decoded(target.substr(0, question), false);
  if (question == std::string_view::npos) return out;
  const auto query = target.substr(question + 1);
  for (std::size_t start = 0; start <= query.size();) {
    const auto end = std::min(query.find('&', start), query.size());
    const auto piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const auto equals = piece.find('=');
      // A piece without = gets an empty value, so "?flag" yields flag with the value "".
      out.params.emplace(percent_decoded(piece.substr(0, equals), true),
                         equals == std::string_view::npos ? std::string() : percent_decoded(piece.substr(equals + 1), true));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace qv
