/*
 * Tests Wave decoding and export. unpack and build_wave must round-trip, and format() parses the
 * stored header into a WaveFormat or gives nothing. to_riff_wav wraps the header and data into a
 * RIFF file, and when python3 is available the wave module reads that file back. pcm_wave fills
 * the data with a byte ramp, so exported samples can be predicted exactly.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "quorvane/dat/file_type/wave.hpp"
#include "quorvane/testing/media.hpp"
#include "quorvane/testing/tables.hpp"

using namespace quorvane;
using namespace quorvane::testing;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Data byte i is i modulo 256. header_size and data_size are taken from the real lengths, so they
// agree with the stored bytes.
Wave pcm_wave(std::uint32_t id, Bytes header, std::size_t data_size) {
  Wave w;
  w.id = id;
  w.header = std::move(header);
  w.header_size = static_cast<std::int32_t>(w.header.size());
  for (std::size_t i = 0; i < data_size; ++i) w.data.push_back(static_cast<std::uint8_t>(i));
  w.data_size = static_cast<std::int32_t>(data_size);
  return w;
}

std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  // The last byte is widened before the shift by 24, because a byte promoted to int would
  // otherwise shift into the sign bit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

const Bytes STEREO_22K = {0x01, 0x00, 0x02, 0x00, 0x22, 0x56, 0x00, 0x00, 0x88,
                          0x58, 0x01, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00, 0x00};
const Bytes MONO_11K = {0x01, 0x00, 0x01, 0x00, 0x11, 0x2B, 0x00, 0x00, 0x11, 0x2B, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00};

}  // namespace

TEST(Wave, DecodesAndReadsTheFormat) {
  const Wave w = pcm_wave(0x0A00ABCD, STEREO_22K, 128);
  const Wave decoded = *Wave::unpack(build_wave(w));
  EXPECT_EQ(decoded, w);
  EXPECT_EQ(decoded.format(), (WaveFormat{1, 2, 22050, 88200, 4, 16, 0}));

  Wave negative = w;
  // A negative header_size decodes as an empty header while the data is still read. format() then
  // has nothing to parse.
  negative.header_size = -5;
  negative.header.clear();
  const Wave n = *Wave::unpack(build_wave(negative));
  EXPECT_EQ(n.header_size, -5);
  EXPECT_TRUE(n.header.empty());
  EXPECT_EQ(n.data.size(), 128u);
  EXPECT_FALSE(n.format());

  std::mt19937 rng(2);
  for (int i = 0; i < 50; ++i) {
    const Wave r = random_wave(rng);
    EXPECT_EQ(Wave::unpack(build_wave(r)), r);
  }

  // Every prefix fails, and the five contexts together name every field of Wave.
  const auto report = decode_prefixes(build_wave(pcm_wave(1, MONO_11K, 3)), Wave::unpack);
  EXPECT_TRUE(report.decoded.empty());
  EXPECT_EQ(report.contexts.size(), 5u);
  for (const char* field : {"id", "header_size", "data_size", "header", "data"}) {
    EXPECT_TRUE(report.contexts.count(std::string("While parsing field '") + field + "' in Wave")) << field;
  }
}

TEST(Wave, RiffLayout) {
  const Bytes riff = pcm_wave(0x0A000001, MONO_11K, 200).to_riff_wav();
  // 12 bytes of RIFF and WAVE tags, plus 8 for the fmt chunk header, 18 for the header, 8 for the
  // data chunk header and 200 for the data, make 246. The RIFF size field excludes its first 8
  // bytes, giving 238.
  ASSERT_EQ(riff.size(), 246u);
  EXPECT_EQ(std::string(riff.begin(), riff.begin() + 4), "RIFF");
  EXPECT_EQ(u32_at(riff, 4), 238u);
  EXPECT_EQ(std::string(riff.begin() + 8, riff.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32_at(riff, 16), 18u);
  EXPECT_EQ(Bytes(riff.begin() + 20, riff.begin() + 38), MONO_11K);
  EXPECT_EQ(std::string(riff.begin() + 38, riff.begin() + 42), "data");
  EXPECT_EQ(u32_at(riff, 42), 200u);
  // The data starts at offset 46, so its last byte is ramp value 199.
  EXPECT_EQ(riff[46 + 199], 199);

  // An odd header is carried as is, with no pad byte.
  Wave odd = pcm_wave(2, {1, 2, 3}, 1);
  const Bytes small = odd.to_riff_wav();
  // Without a pad byte, the data tag sits right after the 3-byte header at offset 23, and the size
  // field is 32 - 8 = 24.
  EXPECT_EQ(small.size(), 3u + 1 + 28);
  EXPECT_EQ(u32_at(small, 4), 24u);
  EXPECT_EQ(std::string(small.begin() + 23, small.begin() + 27), "data");
}

TEST(Wave, ExportReadsBackWithAnIndependentWavReader) {
  if (std::system("python3 -c 'import wave' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 with wave not available";
  // The process id keeps the directory apart from other concurrent runs.
  const auto dir = std::filesystem::temp_directory_path() / ("quorvane_wave_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto wav = dir / "clip.wav";
  const auto out = dir / "out.txt";
  const Wave w = pcm_wave(0x0A00ABCD, STEREO_22K, 128);
  {
    const Bytes riff = w.to_riff_wav();
    std::ofstream f(wav, std::ios::binary);
    f.write(reinterpret_cast<const char*>(riff.data()), static_cast<std::streamsize>(riff.size()));
  }
  const std::string script =
      "import sys, wave\n"
      "w = wave.open(sys.argv[1], 'rb')\n"
      "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), w.readframes(w.getnframes()).hex())\n";
  const std::string cmd = "python3 -c \"" + script + "\" '" + wav.string() + "' > '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream result(out);
  int channels = 0, width = 0, rate = 0, frames = 0;
  std::string hex;
  result >> channels >> width >> rate >> frames >> hex;
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(rate, 22050);
  // 128 data bytes over frames of 2 channels times 2 bytes give 32 frames.
  EXPECT_EQ(frames, 32);
  std::string want;
  for (std::uint8_t b : w.data) want += fmt::format("{:02x}", b);
  EXPECT_EQ(hex, want);
  std::filesystem::remove_all(dir);
}
