#pragma once
// The query parameters of the explorer's API, read strictly: an unknown or
// repeated name, or a value out of its form or range, is a ParamError that
// the API answers with a 400 naming the parameter.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

/// Query parameters as the HTTP layer parsed them (a name may repeat).
using ApiParams = std::multimap<std::string, std::string>;

/// A request parameter that is unknown, repeated or malformed.
struct ParamError {
  std::string parameter;
  std::string message;
};

/// The parameters of one request, each read at most once by its form.
class Query {
 public:
  /// Throws ParamError for a name outside `allowed` or given twice.
  Query(const ApiParams& params, std::span<const std::string_view> allowed);

  std::optional<std::string> text(std::string_view name) const;
  /// A file id: one to eight hex digits, with or without "0x".
  std::optional<std::uint32_t> id(std::string_view name) const;
  /// One to eight hex digits, with or without "0x": the value and its digit count.
  static std::pair<std::uint32_t, std::size_t> parse_hex(std::string_view name, std::string_view text);
  /// A decimal count in [low, high]; `fallback` when absent.
  std::uint64_t count(std::string_view name, std::uint64_t fallback, std::uint64_t low, std::uint64_t high) const;
  /// A decimal number in [low, high]; `fallback` when absent.
  float real(std::string_view name, float fallback, float low, float high) const;
  /// A finite decimal number in [low, high]; nothing when absent.
  std::optional<double> number(std::string_view name, double low, double high) const;

 private:
  const ApiParams& params_;
};

}  // namespace qv
