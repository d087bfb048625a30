#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "quorvane/export/record_json.hpp"
#include "quorvane/testing/world.hpp"

namespace qv = quorvane;

TEST(RecordJson, RegionLandscapeFloatsAreWrittenAsFloats) {
  std::mt19937 rng(8);
  qv::Region region = qv::testing::random_region(rng);
  region.landscape_values = {1, 2, std::bit_cast<std::uint32_t>(2.0f), 4, 5, std::bit_cast<std::uint32_t>(0.5f), 7,
                             0xFFFFFFFF};
  const auto* decoder = qv::decoder_by_name("region");
  ASSERT_NE(decoder, nullptr);
  auto json = decoder->decode(qv::testing::build_region(region));
  ASSERT_TRUE(json) << json.error().to_string();

  const qv::Json& values = (*json)["landscape_values"];
  ASSERT_EQ(values.size(), 8u);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const bool is_float = i == qv::Region::LANDSCAPE_FLOAT_A || i == qv::Region::LANDSCAPE_FLOAT_B;
    EXPECT_EQ(values[i].is_number_float(), is_float) << i;
    EXPECT_EQ(values[i].is_number_integer(), !is_float) << i;
  }
  EXPECT_EQ(values[2].get<double>(), 2.0);
  EXPECT_EQ(values[5].get<double>(), 0.5);
  EXPECT_EQ(values[1].get<std::uint32_t>(), 2u);
  EXPECT_EQ(values[7].get<std::uint32_t>(), 0xFFFFFFFFu);
}
