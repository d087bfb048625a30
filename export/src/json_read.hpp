#pragma once
// Reading a record back from its JSON form (json.hpp), so a record written
// by `qv dump` or edited in a script can be encoded again.
//
// The reader accepts exactly the form the writer gives: every field present
// and no other, integers within their type's range, floats as numbers or
// as "NaN" / "Infinity" / "-Infinity", byte payloads as hex. Anything else
// fails with DatError::Other naming the path of the offending value
// ("GfxObj.polygons.3.vertex_ids.1: expected an integer in -32768..32767").

#include <cmath>
#include <limits>
#include <string>

#include "quorvane/dat/error.hpp"
#include "json.hpp"

namespace quorvane::json_read {

/// A value that does not have its record's form; caught where reading started.
struct Failure {
  std::string path;  ///< dotted path from the record down to the value
  std::string message;
};

[[noreturn]] inline void fail(std::string message) { throw Failure{{}, std::move(message)}; }

/// Adds `step` in front of the failure's path.
[[noreturn]] inline void rethrow_within(Failure& failure, std::string_view step) {
  failure.path = failure.path.empty() ? std::string(step) : std::string(step) + "." + failure.path;
  throw;
}

/// Lowercase (or uppercase) hex back into bytes.
inline std::vector<std::uint8_t> hex_bytes(const Json& in) {
  if (!in.is_string()) fail("expected a hex string");
  const auto& text = in.get_ref<const std::string&>();
  if (text.size() % 2 != 0) fail("hex string of odd length");
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    fail("not a hex digit in byte payload");
  };
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
  }
  return out;
}

template <class Int>
Int integer(const Json& in) {
  using Limits = std::numeric_limits<Int>;
  bool fits = false;
  if (in.is_number_unsigned()) {
    fits = in.get<std::uint64_t>() <= static_cast<std::uint64_t>(Limits::max());
  } else if (in.is_number_integer()) {
    auto v = in.get<std::int64_t>();
    fits = Limits::is_signed ? v >= static_cast<std::int64_t>(Limits::min()) &&
                                   (v < 0 || static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(Limits::max()))
                             : v >= 0 && static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(Limits::max());
  }
  if (!fits) {
    fail("expected an integer in " + std::to_string(+Limits::min()) + ".." + std::to_string(+Limits::max()));
  }
  return in.get<Int>();
}

inline double number(const Json& in) {
  if (in.is_number()) return in.get<double>();
  if (in.is_string()) {
    const auto& text = in.get_ref<const std::string&>();
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity") return std::numeric_limits<double>::infinity();
    if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  }
  fail("expected a number, \"NaN\", \"Infinity\" or \"-Infinity\"");
}

/// The float a JSON number stands for. The writer gives a float as the
/// double nearest its shortest text; of the floats around that double the
/// one whose written form is that double is taken, so every written float
/// reads back with the same bits (NaN payloads excepted: the text has none).
inline float single(const Json& in) {
  double d = number(in);
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) fail("number out of range of f32");
  float nearest = static_cast<float>(d);
  for (float candidate : {nearest, std::nextafter(nearest, -INFINITY), std::nextafter(nearest, INFINITY)}) {
    if (float_json(candidate) == Json(d)) return candidate;
  }
  return nearest;
}

template <class K>
K map_key(const std::string& text) {
  if constexpr (json_detail::string_like<K>) {
    return K(text);
  } else {
    using Int = std::conditional_t<std::is_enum_v<K>, std::underlying_type<K>, std::type_identity<K>>::type;
    // Only the writer's decimal form: an optional minus and digits.
    bool decimal = !text.empty() && text != "-" &&
                   std::all_of(text.begin() + (text[0] == '-'), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!decimal) fail("map key '" + text + "' is not a decimal integer");
    Json number = Json::parse(text, nullptr, false);
    if (number.is_discarded()) fail("map key '" + text + "' is not a decimal integer");
    return static_cast<K>(integer<Int>(number));
  }
}

template <class T>
void read(const Json& in, T& out);

/// The reader the record macro calls for each named field.
struct Reader {
  template <class T>
  static void read_field(const Json& in, std::string_view name, T& out) {
    auto it = in.find(name);
    if (it == in.end()) fail("missing field '" + std::string(name) + "'");
    try {
      read(*it, out);
    } catch (Failure& failure) {
      rethrow_within(failure, name);
    }
  }

  /// A list of small numbers held as bytes (the counterpart of number_list).
  template <class Bytes>
  static void read_number_list(const Json& in, std::string_view name, Bytes& out) {
    auto it = in.find(name);
    if (it == in.end()) fail("missing field '" + std::string(name) + "'");
    try {
      if (!it->is_array()) fail("expected a list");
      out.clear();
      for (std::size_t i = 0; i < it->size(); ++i) {
        try {
          out.push_back(integer<typename Bytes::value_type>((*it)[i]));
        } catch (Failure& failure) {
          rethrow_within(failure, std::to_string(i));
        }
      }
    } catch (Failure& failure) {
      rethrow_within(failure, name);
    }
  }
};

/// Fails on a key the record does not name, so a misspelt field is not
/// silently dropped.
template <class T>
void reject_unknown_fields(const Json& in) {
  for (const auto& item : in.items()) {
    if (std::ranges::find(JsonRecord<T>::fields, item.key()) == std::ranges::end(JsonRecord<T>::fields)) {
      fail("unknown field '" + item.key() + "' in " + std::string(JsonRecord<T>::name));
    }
  }
}

template <class Variant, std::size_t I = 0>
void read_alternative(const std::string& key, const Json& in, Variant& out) {
  if constexpr (I == std::variant_size_v<Variant>) {
    fail("unknown alternative '" + key + "'");
  } else {
    using A = std::variant_alternative_t<I, Variant>;
    if (key != JsonName<A>::value) return read_alternative<Variant, I + 1>(key, in, out);
    if constexpr (std::is_same_v<A, std::monostate>) {
      if (!in.is_null()) fail("expected null");
      out.template emplace<I>();
    } else {
      A alternative{};
      read(in, alternative);
      out.template emplace<I>(std::move(alternative));
    }
  }
}

template <class T>
void read(const Json& in, T& out) {
  if constexpr (requires { JsonRecord<T>::template read<Reader>(in, out); }) {
    if (!in.is_object()) fail("expected an object (" + std::string(JsonRecord<T>::name) + ")");
    reject_unknown_fields<T>(in);
    JsonRecord<T>::template read<Reader>(in, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!in.is_boolean()) fail("expected true or false");
    out = in.get<bool>();
  } else if constexpr (std::is_enum_v<T>) {
    out = static_cast<T>(integer<std::underlying_type_t<T>>(in));
  } else if constexpr (std::is_integral_v<T>) {
    out = integer<T>(in);
  } else if constexpr (std::is_same_v<T, float>) {
    out = single(in);
  } else if constexpr (std::is_same_v<T, double>) {
    out = number(in);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!in.is_string()) fail("expected a string");
    out = in.get<std::string>();
  } else if constexpr (json_detail::is_optional<T>::value) {
    if (in.is_null()) {
      out.reset();
    } else {
      typename T::value_type value{};
      read(in, value);
      out = std::move(value);
    }
  } else if constexpr (json_detail::is_variant<T>::value) {
    if (!in.is_object() || in.size() != 1) fail("expected an object with one key naming the alternative");
    const auto& key = in.begin().key();
    try {
      read_alternative(key, in.begin().value(), out);
    } catch (Failure& failure) {
      rethrow_within(failure, key);
    }
  } else if constexpr (json_detail::byte_range<T>) {
    auto bytes = hex_bytes(in);
    if constexpr (requires { out.assign(bytes.begin(), bytes.end()); }) {
      out.assign(bytes.begin(), bytes.end());
    } else {
      if (bytes.size() != out.size()) fail("expected " + std::to_string(out.size()) + " bytes of hex");
      std::ranges::copy(bytes, out.begin());
    }
  } else if constexpr (json_detail::map_like<T>) {
    if (!in.is_object()) fail("expected an object keyed by number");
    out.clear();
    for (const auto& item : in.items()) {
      auto key = map_key<typename T::key_type>(item.key());
      try {
        typename T::mapped_type value{};
        read(item.value(), value);
        out.emplace(std::move(key), std::move(value));
      } catch (Failure& failure) {
        rethrow_within(failure, item.key());
      }
    }
  } else if constexpr (std::ranges::range<T>) {
    if (!in.is_array()) fail("expected a list");
    constexpr bool resizable = requires { out.push_back(std::declval<std::ranges::range_value_t<T>>()); };
    if constexpr (resizable) {
      out.clear();
    } else if (in.size() != std::ranges::size(out)) {
      fail("expected a list of " + std::to_string(std::ranges::size(out)));
    }
    for (std::size_t i = 0; i < in.size(); ++i) {
      try {
        std::ranges::range_value_t<T> item{};
        read(in[i], item);
        if constexpr (resizable) out.push_back(std::move(item));
        else out[i] = std::move(item);
      } catch (Failure& failure) {
        rethrow_within(failure, std::to_string(i));
      }
    }
  } else {
    static_assert(sizeof(T) == 0, "no JSON reader for this type");
  }
}

/// Reads record T from its JSON form.
template <class T>
Result<T> from_json(const Json& in) {
  T record{};
  try {
    read(in, record);
  } catch (Failure& failure) {
    std::string where(JsonRecord<T>::name);
    if (!failure.path.empty()) where += "." + failure.path;
    return std::unexpected(DatError::usage(where + ": " + failure.message));
  }
  return record;
}

/// Reads record T from its JSON form and encodes it.
template <class T>
Result<std::vector<std::uint8_t>> encode_record(const Json& in) {
  auto record = from_json<T>(in);
  if (!record) return std::unexpected(std::move(record.error()));
  return record->pack();
}

}  // namespace quorvane::json_read
