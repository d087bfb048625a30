#pragma once
// The head of one HTTP/1.1 request (RFC 9112), read strictly before the
// server does any work for it. Whatever could make two readers of the same
// bytes disagree on where a request ends or what it names is refused:
//
//   request-line = method SP request-target SP HTTP-version CRLF
//   field-line   = field-name ":" OWS field-value OWS CRLF
//
// - The method is a token; the target starts with "/" and holds visible
//   ASCII only (a raw space, a control byte or a byte above 0x7E is 400);
//   every "%" is followed by two hex digits, and "%00" appears nowhere
//   (a NUL would end the path or a parameter early for a C string reader).
// - The version is HTTP/1.0 or HTTP/1.1 (another well-formed one is 505).
// - A field name is a token followed at once by its colon ("Name :" is
//   400), a line folded onto the next is 400, a value holds no control
//   byte but tab. Lines end in CRLF.
// - Content-Length is one run of decimal digits, given once.
// - The head (line and fields) fits in MAX_HEAD_BYTES: a longer target is
//   414, longer fields 431; at most MAX_FIELDS fields (431) and
//   MAX_PARAMETERS query parameters (414).
// Empty lines before a request line are skipped, as RFC 9112 asks.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "serve_params.hpp"

namespace qv {

inline constexpr std::size_t MAX_HEAD_BYTES = 32 * 1024;
inline constexpr std::size_t MAX_FIELDS = 100;
inline constexpr std::size_t MAX_PARAMETERS = 64;

/// A request head that parsed. Views point into the bytes given to the parser.
struct RequestHead {
  std::string_view method;
  std::string_view target;  ///< as sent, still percent-encoded
  int minor_version = 1;    ///< HTTP/1.<minor_version>
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  std::size_t size = 0;  ///< bytes of the head, its blank line included

  /// Every value of the field `name` (any case), in order.
  std::vector<std::string_view> values(std::string_view name) const;
  /// True when a body follows (Transfer-Encoding, or Content-Length other than 0).
  bool has_body() const;
  /// True when the connection stays open after the answer: HTTP/1.1 unless
  /// "Connection: close", HTTP/1.0 only with "Connection: keep-alive".
  bool keep_alive() const;
};

/// A request refused before any work: its status and the text of the answer.
struct RequestRefusal {
  int status;
  std::string message;
};

/// Not yet a whole head (and within the limits so far): read more.
struct HeadIncomplete {};

using HeadParse = std::variant<HeadIncomplete, RequestHead, RequestRefusal>;

/// Reads the request head at the start of `bytes`.
HeadParse parse_request_head(std::string_view bytes);

/// A target decoded: its path and its query parameters ("+" in a
/// parameter is a space), percent-decoded. The target must have parsed.
struct DecodedTarget {
  std::string path;
  ApiParams params;
};
DecodedTarget decode_target(std::string_view target);

}  // namespace qv
