// The JSON forms of records: the conventions every record follows, on
// records of the test's own, and the forms of particular records.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "json.hpp"  // the export library's JSON engine, for records of the test's own
#include "quorvane/export/record_json.hpp"
#include "quorvane/testing/world.hpp"

namespace qv = quorvane;

namespace {

// A one-field record, so its JSON form can be checked nested inside Outer's map and variant.
struct Inner {
  float f;
};
// Carries one field of each kind the conventions cover: a full-range unsigned word, an optional, a
// byte vector, a map with signed keys and a variant.
struct Outer {
  std::uint32_t id;
  std::optional<std::uint32_t> maybe;
  std::vector<std::uint8_t> payload;
  std::unordered_map<std::int32_t, Inner> by_key;
  std::variant<Inner, std::uint32_t> choice;
};

}  // namespace

namespace quorvane {
// Fields are listed in the order the JSON object must keep, which the test below checks.
QUORVANE_JSON_RECORD(Inner, f)
QUORVANE_JSON_RECORD(Outer, id, maybe, payload, by_key, choice)
}  // namespace quorvane

namespace {

TEST(JsonConventions, FloatsAreShortestRoundTripAndNonFiniteAreStrings) {
  // Each float is paired with its exact dumped text. Finite values use the fewest digits that
  // parse back, and 1.0 keeps its ".0" so it stays a float. Non-finite values become quoted
  // strings because JSON has no literal for them.
  const std::vector<std::pair<float, std::string>> cases = {
      {0.1f, "0.1"},
      {1.0f, "1.0"},
      {-0.70710677f, "-0.70710677"},
      {3.4028235e38f, "3.4028235e+38"},
      {1e-45f, "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "\"NaN\""},
      {std::numeric_limits<float>::infinity(), "\"Infinity\""},
      {-std::numeric_limits<float>::infinity(), "\"-Infinity\""},
  };
  for (const auto& [value, text] : cases) {
    auto dumped = quorvane::to_json(value).dump();
    EXPECT_EQ(dumped, text);
    // Only finite values can be parsed back: NaN never equals itself, and the quoted forms are not
    // numbers.
    if (std::isfinite(value)) {
      EXPECT_EQ(std::strtof(dumped.c_str(), nullptr), value) << dumped;
    }
  }
}

TEST(JsonConventions, RecordsFollowTheConventions) {
  // An id of all ones checks that the full 32-bit range is written without turning negative. The
  // map is listed as 10, -3, 2 to show the output order does not follow the input.
  Outer value{0xFFFFFFFF, std::nullopt, {0x00, 0xAB, 0x7F}, {{10, {0.5f}}, {-3, {2.0f}}, {2, {1.0f}}}, 7u};
  // Parsed keeping the written key order.
  auto j = quorvane::Json::parse(quorvane::to_json(value).dump());
  EXPECT_EQ(j["id"], 4294967295u);
  EXPECT_TRUE(j["maybe"].is_null());
  // Each byte becomes two lowercase hex digits with leading zeros kept, so 0x00, 0xAB, 0x7F gives
  // "00ab7f".
  EXPECT_EQ(j["payload"], "00ab7f");
  // Decimal keys in ascending numeric order, whatever the map's own order.
  std::vector<std::string> keys;
  for (auto it = j["by_key"].begin(); it != j["by_key"].end(); ++it) keys.push_back(it.key());
  // The order is numeric. Sorting the keys as text would give "-3", "10", "2".
  EXPECT_EQ(keys, (std::vector<std::string>{"-3", "2", "10"}));
  EXPECT_EQ(j["by_key"]["10"]["f"], 0.5);
  // A variant becomes a one-key object named after the active alternative, "u32" here and the
  // record name "Inner" below.
  EXPECT_EQ(j["choice"], (quorvane::Json{{"u32", 7}}));
  value.choice = Inner{1.5f};
  EXPECT_EQ(quorvane::to_json(value)["choice"], (quorvane::Json{{"Inner", {{"f", 1.5}}}}));
  // Fields come in record order.
  auto text = quorvane::to_json(value).dump();
  EXPECT_LT(text.find("\"id\""), text.find("\"maybe\""));
  EXPECT_LT(text.find("\"by_key\""), text.find("\"choice\""));
}

}  // namespace

TEST(RecordJson, RegionLandscapeFloatsAreWrittenAsFloats) {
  std::mt19937 rng(8);
  qv::Region region = qv::testing::random_region(rng);
  // The bit patterns of 2.0f and 0.5f sit at indexes 2 and 5, the two slots later read back as
  // floats. The last word is all ones, to check that an integer slot stays unsigned.
  region.landscape_values = {1, 2, std::bit_cast<std::uint32_t>(2.0f), 4, 5, std::bit_cast<std::uint32_t>(0.5f), 7,
                             0xFFFFFFFF};
  const auto* decoder = qv::decoder_by_name("region");
  ASSERT_NE(decoder, nullptr);
  // Decoding goes from built bytes to JSON, so this test covers the binary layout as well as the
  // JSON form.
  auto json = decoder->decode(qv::testing::build_region(region));
  ASSERT_TRUE(json) << json.error().to_string();

  const qv::Json& values = (*json)["landscape_values"];
  ASSERT_EQ(values.size(), 8u);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const bool is_float = i == qv::Region::LANDSCAPE_FLOAT_A || i == qv::Region::LANDSCAPE_FLOAT_B;
    // Both checks are needed: each slot must be exactly one kind of number, and a float slot must
    // not also report as an integer.
    EXPECT_EQ(values[i].is_number_float(), is_float) << i;
    EXPECT_EQ(values[i].is_number_integer(), !is_float) << i;
  }
  EXPECT_EQ(values[2].get<double>(), 2.0);
  EXPECT_EQ(values[5].get<double>(), 0.5);
  EXPECT_EQ(values[1].get<std::uint32_t>(), 2u);
  EXPECT_EQ(values[7].get<std::uint32_t>(), 0xFFFFFFFFu);
}
