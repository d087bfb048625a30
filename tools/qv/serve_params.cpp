/*
 * Reads an API request's query parameters strictly. The constructor first refuses any name outside
 * the allowed list or given more than once. Each accessor then parses one value by its form and
 * range and throws a ParamError naming the parameter, which the API turns into a 400. Query keeps
 * only a reference to the parameters, so they must outlive it.
 */
#include "serve_params.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace qv {

Query::Query(const ApiParams& params, std::span<const std::string_view> allowed) : params_(params) {
  for (const auto& [name, value] : params) {
    // Every name is checked here, so an unknown parameter fails even if no accessor ever asks for
    // it.
    if (std::ranges::find(allowed, name) == allowed.end()) throw ParamError{name, "unknown parameter"};
    if (params.count(name) > 1) throw ParamError{name, "given more than once"};
  }
}

std::optional<std::string> Query::text(std::string_view name) const {
  auto it = params_.find(std::string(name));
  if (it == params_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint32_t> Query::id(std::string_view name) const {
  auto value = text(name);
  if (!value) return std::nullopt;
  return parse_hex(name, *value).first;
}

std::pair<std::uint32_t, std::size_t> Query::parse_hex(std::string_view name, std::string_view text) {
  std::string_view digits = text;
  // The prefix is optional, but "0x" alone leaves no digits and is refused.
  if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
  // At most eight hex digits always fit in 32 bits, so from_chars cannot overflow; for example,
  // "0x06000001" gives 0x06000001 and a count of 8.
  const bool hex = !digits.empty() && digits.size() <= 8 &&
                   std::ranges::all_of(digits, [](unsigned char c) { return std::isxdigit(c) != 0; });
  if (!hex) throw ParamError{std::string(name), "expected 1 to 8 hex digits, such as 0x06000001"};
  std::uint32_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  return {value, digits.size()};
}

std::uint64_t Query::count(std::string_view name, std::uint64_t fallback, std::uint64_t low,
                           std::uint64_t high) const {
  auto value = text(name);
  if (!value) return fallback;
  std::uint64_t n = 0;
  // Twenty digits can still exceed the 64-bit maximum (for example, 99999999999999999999), which
  // from_chars reports through ec and which is refused below.
  const bool digits = !value->empty() && value->size() <= 20 &&
                      std::ranges::all_of(*value, [](unsigned char c) { return std::isdigit(c) != 0; });
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (!digits || ec != std::errc() || end != value->data() + value->size() || n < low || n > high) {
    throw ParamError{std::string(name), fmt::format("expected a whole number from {} to {}", low, high)};
  }
  return n;
}

float Query::real(std::string_view name, float fallback, float low, float high) const {
  const auto x = number(name, low, high);
  // An absent value gives the fallback; a bad one throws through number, and the double is rounded
  // to float.
  return x ? static_cast<float>(*x) : fallback;
}

std::optional<double> Query::number(std::string_view name, double low, double high) const {
  auto value = text(name);
  if (!value) return std::nullopt;
  double x = 0;
  // from_chars accepts exponents, a leading minus, "inf" and "nan", but not a leading plus; "1e3"
  // reads as 1000, while inf and nan are refused by the isfinite check.
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), x);
  if (value->empty() || value->size() > 32 || ec != std::errc() || end != value->data() + value->size() ||
      !std::isfinite(x) || x < low || x > high) {
    throw ParamError{std::string(name), fmt::format("expected a number from {} to {}", low, high)};
  }
  return x;
}

}  // namespace qv
