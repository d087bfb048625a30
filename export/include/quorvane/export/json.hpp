#pragma once
// How decoded records are written as JSON (`qv dump`, the explorer, Python).
//
//   - a record is an object whose keys are its field names, in field order;
//   - integers are JSON integers, enumerations their integer value;
//   - floats are the shortest text that reads back to the same float, with
//     "NaN", "Infinity" and "-Infinity" as strings;
//   - an absent optional (or an empty pointer) is null;
//   - raw byte payloads (lists or arrays of u8) are lowercase hex strings;
//   - maps are objects keyed by the decimal key (or the text key), in
//     ascending key order whatever the map's own order;
//   - a variant is an object with one key naming the alternative it holds.
//
// A record type takes part by naming its fields once with QUORVANE_JSON_RECORD
// (in namespace quorvane); a variant's alternatives are named by their record
// name, or by JsonName<T> for other types.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane {

using Json = nlohmann::ordered_json;

/// Specialised (through QUORVANE_JSON_RECORD) for every record type written as an object.
template <class T>
struct JsonRecord;

/// Specialised (through QUORVANE_JSON_AS) for a type written as some other value,
/// such as a wrapper around a single variant.
template <class T>
struct JsonAs;

/// The name a variant alternative of type T is written under.
template <class T>
struct JsonName {
  static constexpr std::string_view value = [] {
    if constexpr (requires { JsonRecord<T>::name; }) return JsonRecord<T>::name;
    else if constexpr (std::is_same_v<T, std::monostate>) return std::string_view("None");
    else if constexpr (std::is_same_v<T, std::uint32_t>) return std::string_view("u32");
    else if constexpr (std::is_same_v<T, std::int32_t>) return std::string_view("i32");
    else if constexpr (std::is_same_v<T, float>) return std::string_view("f32");
    else if constexpr (std::is_same_v<T, std::string>) return std::string_view("String");
    else return std::string_view("Value");
  }();
};

namespace json_detail {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_variant : std::false_type {};
template <class... T> struct is_variant<std::variant<T...>> : std::true_type {};
template <class T> struct is_pair : std::false_type {};
template <class A, class B> struct is_pair<std::pair<A, B>> : std::true_type {};
template <class T> struct is_pointer_like : std::false_type {};
template <class T> struct is_pointer_like<std::unique_ptr<T>> : std::true_type {};
template <class T> struct is_pointer_like<std::shared_ptr<T>> : std::true_type {};

template <class T>
concept map_like = requires(const T& m) {
  typename T::key_type;
  typename T::mapped_type;
  m.begin()->first;
  m.begin()->second;
};

template <class T>
concept byte_range = std::ranges::contiguous_range<T> &&
                     std::is_same_v<std::remove_cv_t<std::ranges::range_value_t<T>>, std::uint8_t>;

template <class T>
concept string_like = std::is_convertible_v<const T&, std::string_view>;

/// The JSON object key of a map key: decimal for integers and enumerations.
template <class K>
std::string key_text(const K& key) {
  if constexpr (std::is_enum_v<K>) return std::to_string(std::to_underlying(key));
  else if constexpr (std::is_integral_v<K>) return std::to_string(key);
  else return std::string(std::string_view(key));
}

}  // namespace json_detail

/// Shortest round-trip text of a float, as a JSON number; non-finite values as strings.
inline Json float_json(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  *end = '\0';
  // The double nearest the float's shortest text prints back as that text.
  return std::strtod(text, nullptr);
}

inline Json double_json(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  return value;
}

/// Lowercase hex of a byte payload.
inline std::string hex_string(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

template <class T>
Json to_json(const T& value);

/// A list of small numbers held as bytes (indices, heights), written as
/// numbers rather than as a hex payload.
template <class Range>
Json number_list(const Range& values) {
  Json out = Json::array();
  for (auto v : values) out.push_back(static_cast<int>(v));
  return out;
}

/// "Frame" from "quorvane::Frame" or "Frame": the name a variant alternative is written under.
constexpr std::string_view unqualified(std::string_view name) {
  auto colons = name.rfind("::");
  return colons == std::string_view::npos ? name : name.substr(colons + 2);
}

template <class Map>
Json map_json(const Map& map) {
  using Key = typename Map::key_type;
  std::vector<const typename Map::value_type*> items;
  items.reserve(map.size());
  for (const auto& item : map) items.push_back(&item);
  std::ranges::sort(items, [](auto* a, auto* b) {
    if constexpr (json_detail::string_like<Key>) return std::string_view(a->first) < std::string_view(b->first);
    else return a->first < b->first;
  });
  Json out = Json::object();
  for (auto* item : items) out[json_detail::key_text(item->first)] = to_json(item->second);
  return out;
}

template <class T>
Json to_json(const T& value) {
  if constexpr (requires { JsonAs<T>::convert(value); }) {
    return to_json(JsonAs<T>::convert(value));
  } else if constexpr (requires { JsonRecord<T>::write; }) {
    Json out = Json::object();
    JsonRecord<T>::write(out, value);
    return out;
  } else if constexpr (std::is_same_v<T, bool>) {
    return value;
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_underlying(value);
  } else if constexpr (std::is_integral_v<T>) {
    return value;
  } else if constexpr (std::is_same_v<T, float>) {
    return float_json(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return double_json(value);
  } else if constexpr (json_detail::string_like<T>) {
    return std::string(std::string_view(value));
  } else if constexpr (json_detail::is_optional<T>::value) {
    return value ? to_json(*value) : Json(nullptr);
  } else if constexpr (json_detail::is_pointer_like<T>::value) {
    return value ? to_json(*value) : Json(nullptr);
  } else if constexpr (json_detail::is_variant<T>::value) {
    return std::visit(
        [](const auto& alternative) {
          using A = std::remove_cvref_t<decltype(alternative)>;
          Json out = Json::object();
          if constexpr (std::is_same_v<A, std::monostate>) out[std::string(JsonName<A>::value)] = nullptr;
          else out[std::string(JsonName<A>::value)] = to_json(alternative);
          return out;
        },
        value);
  } else if constexpr (json_detail::is_pair<T>::value) {
    return Json::array({to_json(value.first), to_json(value.second)});
  } else if constexpr (json_detail::byte_range<T>) {
    return hex_string(std::span<const std::uint8_t>(std::ranges::data(value), std::ranges::size(value)));
  } else if constexpr (json_detail::map_like<T>) {
    return map_json(value);
  } else if constexpr (std::ranges::range<T>) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(to_json(item));
    return out;
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type: name its fields with QUORVANE_JSON_RECORD");
  }
}

}  // namespace quorvane

#define QUORVANE_JSON_FIELD(field) out[#field] = ::quorvane::to_json(value.field);
#define QUORVANE_JSON_FIELD_NAME(field) #field,
#define QUORVANE_JSON_READ_FIELD(member) Reader::read_field(in, #member, value.member);

/// Names the fields of record `Type` (in field order) for JSON output, and
/// for reading the same form back (`read` is instantiated only for the
/// records that are read, by the reader in the export library).
#define QUORVANE_JSON_RECORD(Type, ...)                                   \
  template <>                                                       \
  struct JsonRecord<Type> {                                         \
    static constexpr std::string_view name = ::quorvane::unqualified(#Type); \
    static constexpr std::string_view fields[] = {                  \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(QUORVANE_JSON_FIELD_NAME, __VA_ARGS__))}; \
    static void write(Json& out, const Type& value) {               \
      NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(QUORVANE_JSON_FIELD, __VA_ARGS__)) \
    }                                                               \
    template <class Reader>                                         \
    static void read(const Json& in, Type& value) {                 \
      NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(QUORVANE_JSON_READ_FIELD, __VA_ARGS__)) \
    }                                                               \
  };

/// A record with no fields.
#define QUORVANE_JSON_EMPTY_RECORD(Type)                                  \
  template <>                                                       \
  struct JsonRecord<Type> {                                         \
    static constexpr std::string_view name = ::quorvane::unqualified(#Type); \
    static constexpr std::array<std::string_view, 0> fields{};      \
    static void write(Json&, const Type&) {}                        \
    template <class Reader>                                         \
    static void read(const Json&, Type&) {}                         \
  };

/// Writes `Type` as the JSON of `expr`, an expression over `value`.
#define QUORVANE_JSON_AS(Type, expr)                                      \
  template <>                                                       \
  struct JsonAs<Type> {                                             \
    static decltype(auto) convert(const Type& value) { return (expr); } \
  };
