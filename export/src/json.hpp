#pragma once
// The engine behind the JSON forms of records (record_json.hpp states the
// conventions): write_value walks any value into a ValueWriter by those
// conventions, once for every receiver; JsonBuilder is the receiver that
// builds a Json.
//
// A record type takes part by naming its fields once with QUORVANE_JSON_RECORD
// (in namespace quorvane); a variant's alternatives are named by their record
// name, or by JsonName<T> for other types. to_json is the walk into a
// JsonBuilder.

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
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>
#include <version>

#include <nlohmann/json.hpp>

#include "quorvane/export/record_json.hpp"

namespace quorvane {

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

}  // namespace json_detail

/// Builds a Json from what it is given.
class JsonBuilder final : public ValueWriter {
 public:
  /// The value written; the builder is empty afterwards.
  Json take() { return std::move(root_); }

  void null() override { put(nullptr); }
  void boolean(bool value) override { put(value); }
  void integer(std::int64_t value) override { put(value); }
  void unsigned_integer(std::uint64_t value) override { put(value); }
  void real(double value) override { put(value); }
  void text(std::string_view value) override { put(std::string(value)); }
  void begin_object() override { open_.push_back(&put(Json::object())); }
  void member(std::string_view field_name) override { key_.assign(field_name); }
  void key(std::string_view text) override { key_.assign(text); }
  void begin_array() override { open_.push_back(&put(Json::array())); }
  void end() override { open_.pop_back(); }

 private:
  // An open container's address stays valid: nothing is added to its parent
  // until it is closed.
  Json& put(Json&& value) {
    if (open_.empty()) return root_ = std::move(value);
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return parent.back();
    }
    return parent[key_] = std::move(value);
  }

  Json root_;
  std::vector<Json*> open_;
  std::string key_;
};

/// The double nearest the shortest text that reads back to `value` (finite):
/// what a JSON reader makes of that text.
inline double shortest_double(float value) {
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
#if defined(__cpp_lib_to_chars)
  double out = 0;
  std::from_chars(text, end, out);
  return out;
#else
  // Standard libraries without floating-point from_chars.
  *end = '\0';
  return std::strtod(text, nullptr);
#endif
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

inline void write_double(ValueWriter& out, double value) {
  if (std::isnan(value)) out.text("NaN");
  else if (std::isinf(value)) out.text(value > 0 ? "Infinity" : "-Infinity");
  else out.real(value);
}

inline void write_float(ValueWriter& out, float value) {
  if (std::isfinite(value)) out.real(shortest_double(value));
  else write_double(out, value);
}

template <class T>
void write_value(ValueWriter& out, const T& value);

/// A list of small numbers held as bytes (indices, heights), written as
/// numbers rather than as a hex payload.
template <class Range>
void write_number_list(ValueWriter& out, const Range& values) {
  out.begin_array();
  for (auto v : values) out.integer(static_cast<int>(v));
  out.end();
}

/// "Frame" from "quorvane::Frame" or "Frame": the name a variant alternative is written under.
constexpr std::string_view unqualified(std::string_view name) {
  auto colons = name.rfind("::");
  return colons == std::string_view::npos ? name : name.substr(colons + 2);
}

template <class Map>
void write_map(ValueWriter& out, const Map& map) {
  using Key = typename Map::key_type;
  std::vector<const typename Map::value_type*> items;
  items.reserve(map.size());
  for (const auto& item : map) items.push_back(&item);
  std::ranges::sort(items, [](auto* a, auto* b) {
    if constexpr (json_detail::string_like<Key>) return std::string_view(a->first) < std::string_view(b->first);
    else return a->first < b->first;
  });
  out.begin_object();
  for (auto* item : items) {
    if constexpr (json_detail::string_like<Key>) {
      out.key(std::string_view(item->first));
    } else {
      char text[24];
      auto number = [&] {
        if constexpr (std::is_enum_v<Key>) return std::to_underlying(item->first);
        else return item->first;
      }();
      out.number_key(std::string_view(text, std::to_chars(text, text + sizeof text, number).ptr));
    }
    write_value(out, item->second);
  }
  out.end();
}

template <class T>
void write_value(ValueWriter& out, const T& value) {
  if constexpr (requires { JsonAs<T>::convert(value); }) {
    write_value(out, JsonAs<T>::convert(value));
  } else if constexpr (requires { JsonRecord<T>::write; }) {
    out.begin_object();
    JsonRecord<T>::write(out, value);
    out.end();
  } else if constexpr (std::is_same_v<T, bool>) {
    out.boolean(value);
  } else if constexpr (std::is_enum_v<T>) {
    write_value(out, std::to_underlying(value));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    out.integer(value);
  } else if constexpr (std::is_integral_v<T>) {
    out.unsigned_integer(value);
  } else if constexpr (std::is_same_v<T, float>) {
    write_float(out, value);
  } else if constexpr (std::is_same_v<T, double>) {
    write_double(out, value);
  } else if constexpr (json_detail::string_like<T>) {
    out.text(std::string_view(value));
  } else if constexpr (json_detail::is_optional<T>::value || json_detail::is_pointer_like<T>::value) {
    if (value) write_value(out, *value);
    else out.null();
  } else if constexpr (json_detail::is_variant<T>::value) {
    std::visit(
        [&out](const auto& alternative) {
          using A = std::remove_cvref_t<decltype(alternative)>;
          out.begin_object();
          out.member(JsonName<A>::value);
          if constexpr (std::is_same_v<A, std::monostate>) out.null();
          else write_value(out, alternative);
          out.end();
        },
        value);
  } else if constexpr (json_detail::is_pair<T>::value) {
    out.begin_array();
    write_value(out, value.first);
    write_value(out, value.second);
    out.end();
  } else if constexpr (json_detail::byte_range<T>) {
    out.bytes(std::span<const std::uint8_t>(std::ranges::data(value), std::ranges::size(value)));
  } else if constexpr (json_detail::map_like<T>) {
    write_map(out, value);
  } else if constexpr (std::ranges::range<T>) {
    out.begin_array();
    for (const auto& item : value) write_value(out, item);
    out.end();
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type: name its fields with QUORVANE_JSON_RECORD");
  }
}

/// The JSON form of `value`.
template <class T>
Json to_json(const T& value) {
  JsonBuilder builder;
  write_value(builder, value);
  return builder.take();
}

/// The JSON form of a float: shortest round-trip text, non-finite values as strings.
inline Json float_json(float value) { return to_json(value); }

}  // namespace quorvane

#define QUORVANE_JSON_FIELD(f) \
  out.member(#f);                \
  ::quorvane::write_value(out, value.f);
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
    static void write(ValueWriter& out, const Type& value) {               \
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
    static void write(ValueWriter&, const Type&) {}                        \
    template <class Reader>                                         \
    static void read(const Json&, Type&) {}                         \
  };

/// Writes `Type` as the JSON of `expr`, an expression over `value`.
#define QUORVANE_JSON_AS(Type, expr)                                      \
  template <>                                                       \
  struct JsonAs<Type> {                                             \
    static decltype(auto) convert(const Type& value) { return (expr); } \
  };
