#include <gtest/gtest.h>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/graphics.hpp"

using namespace quorvane;

TEST(Binary, CompressedU32Forms) {
  BinWriter w;
  ASSERT_TRUE(write_compressed_u32(w, 16384));
  EXPECT_EQ(w.bytes(), (std::vector<std::uint8_t>{0xC0, 0x00, 0x00, 0x40}));
}
