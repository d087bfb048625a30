/*
 * Tests the LRS decompressor and the positional-read sources. A stream starts with a 4-byte
 * little-endian declared size, then carries flags bytes that are read from the top bit down: a
 * clear bit means one literal byte, and a set bit means a two-byte back-reference. Fixed token
 * cases, a lying size, 12-bit distances, round trips through the kit encoder, and a plain
 * reference decoder run over random damaged input together pin down the output and the stopping
 * rules. The last two tests check the bounds and error texts of the in-memory, file and
 * memory-mapped sources.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "quorvane/dat/lrs.hpp"
#include "quorvane/dat/positional_read.hpp"
#include "quorvane/testing/dat_writer.hpp"
#include "quorvane/testing/lrs_encoder.hpp"

using namespace quorvane;
using Bytes = std::vector<std::uint8_t>;

// In the first case, flags 0x10 gives three literals and then the reference 0x03 0x01, which is
// distance 3 and length 1 + 2 = 3, so ABC is copied again. Inputs shorter than the 4-byte header
// come back unchanged.
TEST(Lrs, DecodesTokenStreams) {
  const struct {
    const char* name;
    Bytes input;
    Bytes output;
  } cases[] = {
      {"literals then a back-reference", {0x06, 0, 0, 0, 0x10, 'A', 'B', 'C', 0x03, 0x01}, {'A', 'B', 'C', 'A', 'B', 'C'}},
      {"eight literals", {0x04, 0, 0, 0, 0x00, 0xAA, 0xBB, 0xCC, 0xDD}, {0xAA, 0xBB, 0xCC, 0xDD}},
      {"empty input", {}, {}},
      {"one byte", {0x07}, {0x07}},
      {"three bytes", {0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}},
      {"declared size 0", {0, 0, 0, 0, 0x00, 'A'}, {}},
      {"no token stream", {0x05, 0, 0, 0}, {}},
      {"stream ends early", {0x0A, 0, 0, 0, 0x00, 'A', 'B'}, {'A', 'B'}},
      {"back-reference cut short", {0x0A, 0, 0, 0, 0x40, 'A', 0x01}, {'A'}},
      {"distance 0 ends the stream", {0x0A, 0, 0, 0, 0x40, 'A', 0x00, 0x05, 'B'}, {'A'}},
      {"back-reference before any output ends decoding", {0x0A, 0, 0, 0, 0x80, 0x01, 0x05, 'B'}, {}},
      // Distance 1, length 5: a run of the last byte.
      {"run", {0x06, 0, 0, 0, 0x40, 'A', 0x01, 0x03}, {'A', 'A', 'A', 'A', 'A', 'A'}},
      // Distance 3 from one byte reaches before the start: the first byte is repeated.
      {"reach before the start", {0x05, 0, 0, 0, 0x40, 'Z', 0x03, 0x02}, {'Z', 'Z', 'Z', 'Z', 'Z'}},
      // The declared size cuts a back-reference and leaves the stream unread.
      {"declared size stops output", {0x03, 0, 0, 0, 0x40, 'A', 0x01, 0x0F, 'B'}, {'A', 'A', 'A'}},
      // A second flags byte after eight tokens.
      {"two flags bytes",
       {0x0B, 0, 0, 0, 0x01, '1', '2', '3', '4', '5', '6', '7', 0x07, 0x00, 0x00, 'x', 'y'},
       {'1', '2', '3', '4', '5', '6', '7', '1', '2', 'x', 'y'}},
  };
  for (const auto& c : cases) EXPECT_EQ(decompress_lrs(c.input), c.output) << c.name;
}

TEST(Lrs, LyingDeclaredSizeReservesOnlyWhatTheStreamCanMake) {
  // Declared size 0xFFFFFFFF, then one literal, then distance 1 with length 15 + 2 = 17, so 18
  // bytes come out.
  const Bytes input{0xFF, 0xFF, 0xFF, 0xFF, 0x40, 'A', 0x01, 0x0F};
  const Bytes out = decompress_lrs(input);
  EXPECT_EQ(out, Bytes(18, 'A'));
  // The capacity bound shows that the output buffer is not reserved from the declared size.
  EXPECT_LE(out.capacity(), 1024u);
}

TEST(Lrs, TwelveBitDistances) {
  // 4095 literals, then a back-reference of distance 4095 and length 17.
  Bytes data(4095);
  std::mt19937 rng(3);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  Bytes input{0, 0, 0, 0};
  for (std::size_t k = 0; k < data.size(); ++k) {
    // A flags byte comes before every eighth literal. The last group, from k = 4088, holds only
    // seven literals, so its bit 0 marks the eighth token as the reference.
    if (k % 8 == 0) input.push_back(k + 8 > data.size() ? 0x01 : 0x00);  // the 4096th token is a reference
    input.push_back(data[k]);
  }
  // 0xFF 0xFF gives distance 0xFF | 0xF0 << 4 = 4095 and length 0xF + 2 = 17, which reaches back
  // exactly to data[0].
  input.push_back(0xFF);
  input.push_back(0xFF);
  const std::uint32_t size = 4095 + 17;
  // memcpy stores the size in host byte order, so this header is little-endian only on a
  // little-endian host.
  std::memcpy(input.data(), &size, 4);
  Bytes expected = data;
  expected.insert(expected.end(), data.begin(), data.begin() + 17);
  EXPECT_EQ(decompress_lrs(input), expected);
}

TEST(Lrs, EncoderOutputRoundTrips) {
  std::mt19937 rng(11);
  // Empty input, one byte, a 100000-byte run and 70000 random bytes sit beside the repetitive
  // text.
  std::vector<Bytes> inputs{{}, {1}, Bytes(100000, 0x5A)};
  Bytes random(70000);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  inputs.push_back(random);
  Bytes text;
  const std::string phrase = "the quick brown fox jumps over the lazy dog ";
  while (text.size() < 50000) {
    text.insert(text.end(), phrase.begin(), phrase.end());
    text.push_back(static_cast<std::uint8_t>(rng() % 4));
  }
  inputs.push_back(text);
  for (const auto& input : inputs) {
    const Bytes encoded = quorvane::testing::encode_lrs(input);
    EXPECT_EQ(decompress_lrs(encoded), input) << input.size();
  }
  // The repeated phrase must shrink below half its size, which holds only if the encoder emits
  // back-references.
  EXPECT_LT(quorvane::testing::encode_lrs(text).size(), text.size() / 2);
}

namespace {

// The decoding rule written plainly, one byte at a time.
Bytes reference_decode(const Bytes& input) {
  // Inputs too short for a size header are returned as they are.
  if (input.size() < 4) return input;
  std::uint32_t declared = 0;
  std::memcpy(&declared, input.data(), 4);
  Bytes out;
  std::size_t i = 4;
  unsigned flags = 0, mask = 0;
  while (i < input.size() && out.size() < declared) {
    if (mask == 0) {
      flags = input[i++];
      mask = 0x80;
    }
    if ((flags & mask) != 0) {
      // A reference needs two bytes; with fewer left, decoding stops.
      if (input.size() - i < 2) break;
      const std::size_t distance = input[i] | ((input[i + 1] & 0xF0u) << 4);
      const std::size_t length = (input[i + 1] & 0x0Fu) + 2;
      // Distance 0, or a reference before any output exists, also stops decoding without consuming
      // the pair.
      if (distance == 0 || out.empty()) break;
      i += 2;
      for (std::size_t k = 0; k < length && out.size() < declared; ++k) {
        // When the distance reaches before the start, byte 0 is copied; the declared size can cut
        // a copy partway through.
        out.push_back(out[out.size() >= distance ? out.size() - distance : 0]);
      }
    } else {
      if (i >= input.size()) break;
      out.push_back(input[i++]);
    }
    // After eight tokens the mask shifts to 0, so the next byte is read as flags.
    mask >>= 1;
  }
  return out;
}

}  // namespace

TEST(Lrs, AgreesWithPlainDecodingOnDamagedStreams) {
  // Random token streams of every shape (short distances, reaches before the
  // start, lying sizes); sanitizer builds also check the memory accesses.
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    // Even rounds use short inputs and odd rounds longer ones, up to 4 + 2047 = 2051 bytes.
    Bytes input(4 + rng() % (round % 2 == 0 ? 64 : 2048));
    for (std::size_t k = 4; k < input.size(); ++k) {
      // Mostly small distances, so back-references find bytes to copy.
      input[k] = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : rng() % 24);
    }
    // Every third round declares the largest size; the others declare a random size under 20000.
    const std::uint32_t declared = round % 3 == 0 ? 0xFFFFFFFFu : rng() % 20000;
    std::memcpy(input.data(), &declared, 4);
    const Bytes out = decompress_lrs(input);
    ASSERT_EQ(out, reference_decode(input)) << "round " << round;
    // Whatever the stream holds, the output may not exceed the declared size.
    EXPECT_LE(out.size(), declared);
  }
}

TEST(PositionalRead, InMemoryBounds) {
  const BytesSource source(Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  Bytes four(4);
  ASSERT_TRUE(source.read_exact_at_compat(four, 6));
  EXPECT_EQ(four, (Bytes{6, 7, 8, 9}));

  // Offset 7 plus 4 bytes ends at 11, which is past the 10-byte buffer.
  auto past = source.read_exact_at_compat(four, 7);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(past.error().message, "positional read past end of in-memory buffer");

  // UINT64_MAX - 2 + 4 wraps around, and this is reported as invalid input, not as end of file.
  auto overflow = source.read_exact_at_compat(four, UINT64_MAX - 2);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(overflow.error().message, "offset+len overflow");

  Bytes none;
  // A zero-length read exactly at the end succeeds.
  EXPECT_TRUE(source.read_exact_at_compat(none, 10));
}

TEST(PositionalRead, FileReadsAndEndOfFile) {
  const auto path = std::filesystem::temp_directory_path() / "quorvane_positional_read_test.bin";
  quorvane::testing::write_file(path, Bytes{10, 11, 12, 13, 14});
  auto file = FileSource::open(path);
  ASSERT_TRUE(file);
  Bytes two(2);
  ASSERT_TRUE((*file)->read_exact_at_compat(two, 3));
  EXPECT_EQ(two, (Bytes{13, 14}));
  EXPECT_EQ((*file)->length().value(), 5u);
  // Offset 4 of a 5-byte file leaves one byte for a two-byte read.
  auto past = (*file)->read_exact_at_compat(two, 4);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(past.error().message, "failed to fill whole buffer");

  auto mapped = MmapSource::open(path);
  ASSERT_TRUE(mapped);
  ASSERT_TRUE((*mapped)->read_exact_at_compat(two, 0));
  EXPECT_EQ(two, (Bytes{10, 11}));
  std::filesystem::remove(path);

  // Opening the removed file fails with a PathError whose text carries the system error message
  // and number.
  auto missing = FileSource::open(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), DatError::Kind::PathError);
  EXPECT_EQ(missing.error().to_string(),
            "Failed to open file at " + path.string() + ": No such file or directory (os error 2)");
}
