// LRS beside LZ4's decoder on the same bytes, DXT beside the libsquish
// decoder, and texture conversion beside memcpy of its output.

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <squish.h>

#include <cstring>
#include <random>

#include "fixtures.hpp"
#include "quorvane/dat/file_type/dxt.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/dat/lrs.hpp"
#include "quorvane/testing/lrs_encoder.hpp"
#include "quorvane/testing/media.hpp"

namespace quorvane::bench {
namespace {

// Width and height of the benchmark image; every DXT and texture benchmark decodes or converts
// SIDE x SIDE pixels.
constexpr std::uint32_t SIDE = 1024;
// Bytes of one RGBA8 image, 1024 x 1024 x 4 = 4,194,304; the texture benchmarks report this many
// bytes per iteration whatever the source format.
constexpr std::size_t RGBA_BYTES = std::size_t{SIDE} * SIDE * 4;

/// An owned copy of `bytes`: what any function returning these bytes as a
/// new list must at least do.
void copy_out(benchmark::State& state, std::span<const std::uint8_t> bytes) {
  // Each iteration allocates and fills a fresh vector, so the baseline pays for one allocation
  // plus one copy, the least a function returning new bytes can cost.
  for (auto _ : state) {
    std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// ---- LRS -------------------------------------------------------------------------

/// The tokens of an LRS block up to its end marker: literals and back-references.
struct TokenCounts {
  std::size_t literals = 0, references = 0;
};
TokenCounts count_tokens(std::span<const std::uint8_t> block) {
  TokenCounts out;
  // The first four bytes of the block are skipped before the first flag byte. Each flag byte then
  // governs up to eight tokens, high bit first: a clear bit is a one-byte literal and a set bit is
  // a two-byte reference.
  for (std::size_t i = 4; i < block.size();) {
    const unsigned flags = block[i++];
    for (unsigned mask = 0x80; mask != 0 && i < block.size(); mask >>= 1) {
      if ((flags & mask) == 0) {
        ++i;
        ++out.literals;
      } else {
        // A reference whose first byte and the high nibble of its second byte are both zero is the
        // end marker and is not counted. A reference cut off by the block's end also stops the
        // count.
        if (i + 1 >= block.size() || (block[i] | (block[i + 1] & 0xF0)) == 0) return out;
        i += 2;
        ++out.references;
      }
    }
  }
  return out;
}

/// The sequences of an LZ4 block (a literal run and the match after it).
std::size_t count_lz4_sequences(std::span<const std::uint8_t> block) {
  std::size_t sequences = 0;
  for (std::size_t i = 0; i < block.size();) {
    const unsigned token = block[i++];
    // The token's high nibble is the literal length. A value of 15 means extension bytes follow,
    // each added to it, until one is below 255: token 0xF0 followed by 255 and 10 gives 15 + 255 +
    // 10 = 280 literals.
    std::size_t literals = token >> 4;
    if (literals == 15) {
      for (std::uint8_t more = 255; more == 255 && i < block.size();) literals += more = block[i++];
    }
    i += literals;
    ++sequences;
    // The final sequence ends right after its literals, so running out of bytes here ends the walk
    // before a match offset is read.
    if (i >= block.size()) break;  // the last sequence has no match
    // The two-byte match offset is skipped. A low nibble of 15 means extension bytes follow, and
    // those are skipped the same way, because only the sequence count is needed.
    i += 2;
    if ((token & 15) == 15) {
      for (std::uint8_t more = 255; more == 255 && i < block.size();) more = block[i++];
    }
  }
  return sequences;
}

/// 1 MiB of resource-like bytes, its LRS block and its LZ4 block.
struct LrsInput {
  std::vector<std::uint8_t> plain;
  std::vector<std::uint8_t> block;
  std::vector<std::uint8_t> lz4;
  TokenCounts tokens;            ///< in the LRS block
  std::size_t lz4_sequences = 0;  ///< in the LZ4 block
};

const LrsInput& lrs_input() {
  // The static is built once, on first use, so every benchmark here shares the same bytes and the
  // encoding stays out of the timed loops. The fixed seed makes the input the same on each run.
  static const LrsInput input = [] {
    std::mt19937 rng(8);
    LrsInput out;
    out.plain = resource_bytes(rng, 1u << 20);
    out.block = testing::encode_lrs(out.plain);
    out.tokens = count_tokens(out.block);
    // LZ4_compressBound gives the largest output LZ4 can produce for this input, so compression
    // cannot run out of room. The vector is then cut to the size actually written, or to empty if
    // the result is not positive.
    out.lz4.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(out.plain.size()))));
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(out.plain.data()),
                                       reinterpret_cast<char*>(out.lz4.data()), static_cast<int>(out.plain.size()),
                                       static_cast<int>(out.lz4.size()));
    out.lz4.resize(static_cast<std::size_t>(std::max(n, 0)));
    out.lz4_sequences = count_lz4_sequences(out.lz4);
    return out;
  }();
  return input;
}

void BM_DecompressLrs(benchmark::State& state) {
  const auto& input = lrs_input();
  for (auto _ : state) {
    // The input is the whole 1 MiB LRS block, so each iteration decodes the complete output.
    auto out = decompress_lrs(input.block);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.plain.size()));
  state.counters["compressed_ratio"] =
      static_cast<double>(input.block.size()) / static_cast<double>(input.plain.size());
  // All derived counters divide by token counts taken once, outside the timed loop. kIsRate then
  // turns iterations times tokens into tokens per second of measured time.
  const auto tokens = static_cast<double>(input.tokens.literals + input.tokens.references);
  const auto plain = static_cast<double>(input.plain.size());
  state.counters["tokens_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * tokens, benchmark::Counter::kIsRate);
  state.counters["bytes_per_token"] = plain / tokens;
  state.counters["literal_share"] = static_cast<double>(input.tokens.literals) / tokens;
  // Bytes produced by references divided by the number of references gives the mean reference
  // length. For example, 1,048,576 plain bytes, 300,000 literals and 100,000 references give about
  // 7.49 bytes per reference.
  state.counters["reference_length"] =
      (plain - static_cast<double>(input.tokens.literals)) / static_cast<double>(input.tokens.references);
}
BENCHMARK(BM_DecompressLrs);

/// LZ4's safe decoder on the same bytes compressed by LZ4, into a new list
/// as decompress_lrs returns one.
void BM_DecompressLrs_Baseline_Lz4(benchmark::State& state) {
  const auto& input = lrs_input();
  for (auto _ : state) {
    // A new output vector is allocated each iteration, matching decompress_lrs, which also returns
    // a fresh list, so allocation cost is on both sides.
    std::vector<std::uint8_t> out(input.plain.size());
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(input.lz4.data()),
                                      reinterpret_cast<char*>(out.data()), static_cast<int>(input.lz4.size()),
                                      static_cast<int>(out.size()));
    // The timing counts only if the decoder restored exactly the original length. Otherwise the
    // run is marked failed and the loop is left at once.
    if (n != static_cast<int>(input.plain.size())) return state.SkipWithError("LZ4 round trip failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.plain.size()));
  state.counters["compressed_ratio"] =
      static_cast<double>(input.lz4.size()) / static_cast<double>(input.plain.size());
  const auto sequences = static_cast<double>(input.lz4_sequences);
  state.counters["sequences_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * sequences, benchmark::Counter::kIsRate);
  state.counters["bytes_per_sequence"] = static_cast<double>(input.plain.size()) / sequences;
}
BENCHMARK(BM_DecompressLrs_Baseline_Lz4);

// ---- DXT -------------------------------------------------------------------------

/// The benchmark image compressed by libsquish (fast range fit).
const std::vector<std::uint8_t>& dxt_blocks(int flags) {
  // One lazily filled cache per format. Any flag other than kDxt1 selects the DXT5 cache, and each
  // is compressed on its first request.
  static std::vector<std::uint8_t> dxt1, dxt5;
  auto& blocks = flags == squish::kDxt1 ? dxt1 : dxt5;
  if (blocks.empty()) {
    // For 1024 x 1024, DXT1 takes 8 bytes per 4 x 4 block, which is 256 x 256 x 8 = 524,288 bytes.
    // DXT5 takes 16 bytes per block, which is 1 MiB.
    blocks.resize(static_cast<std::size_t>(squish::GetStorageRequirements(SIDE, SIDE, flags)));
    squish::CompressImage(rgba_image().data(), SIDE, SIDE, blocks.data(), flags | squish::kColourRangeFit);
  }
  return blocks;
}

using DxtDecoder = std::optional<std::vector<std::uint8_t>> (*)(std::span<const std::uint8_t>, std::uint32_t,
                                                                std::uint32_t);

void BM_Dxt(benchmark::State& state, DxtDecoder decode, int flags) {
  const auto& blocks = dxt_blocks(flags);
  for (auto _ : state) {
    auto out = decode(blocks, SIDE, SIDE);
    // The decoder's result is dereferenced without a check, so the benchmark assumes decoding
    // succeeds on these blocks.
    benchmark::DoNotOptimize(out->data());
  }
  // Items are pixels: 1,048,576 per iteration, so rates compare directly with the libsquish
  // baseline.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * SIDE * SIDE);
}
BENCHMARK_CAPTURE(BM_Dxt, dxt1, &decompress_dxt1, squish::kDxt1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Dxt, dxt5, &decompress_dxt5, squish::kDxt5)->Unit(benchmark::kMicrosecond);

/// libsquish DecompressImage into a new image (run with OMP_NUM_THREADS=1).
void BM_Dxt_Baseline_Squish(benchmark::State& state, int flags) {
  const auto& blocks = dxt_blocks(flags);
  for (auto _ : state) {
    // A fresh 4 MiB image is allocated each iteration to match decoders that return a new image.
    std::vector<std::uint8_t> out(RGBA_BYTES);
    squish::DecompressImage(out.data(), SIDE, SIDE, blocks.data(), flags);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * SIDE * SIDE);
}
BENCHMARK_CAPTURE(BM_Dxt_Baseline_Squish, dxt1, squish::kDxt1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Dxt_Baseline_Squish, dxt5, squish::kDxt5)->Unit(benchmark::kMicrosecond);

// ---- Texture::to_rgba8 -------------------------------------------------------------

Texture benchmark_texture(SurfacePixelFormat::Kind format) {
  const auto& image = rgba_image();
  std::vector<std::uint8_t> source;
  // For P8, each pixel's green byte becomes the palette index, giving 1 byte per pixel. Other
  // formats get 4 bytes per pixel.
  if (format == SurfacePixelFormat::Kind::P8) {
    for (std::size_t i = 0; i < image.size(); i += 4) source.push_back(image[i + 1]);
  } else {
    // Stored B, G, R, A.
    for (std::size_t i = 0; i < image.size(); i += 4) {
      source.insert(source.end(), {image[i + 2], image[i + 1], image[i], image[i + 3]});
    }
  }
  return testing::texture_of(format, SIDE, SIDE, std::move(source));
}

void BM_ToRgba8(benchmark::State& state, SurfacePixelFormat::Kind format) {
  const Texture texture = benchmark_texture(format);
  // A 256-entry palette is built once outside the loop. Entry i has top byte 0xFF, bits 16-23 and
  // 0-7 equal to i, and bits 8-15 equal to 255 - i, so indices map to distinct colours.
  Palette palette{0x04000001, {}};
  for (std::uint32_t i = 0; i < 256; ++i) palette.colors.push_back(0xFF000000u | (i << 16) | ((255 - i) << 8) | i);
  // The fetch callback ignores the requested id and returns the same palette by value on every
  // call.
  const Texture::PaletteFetch fetch = [&](std::uint32_t) -> std::expected<Palette, std::string> { return palette; };
  for (auto _ : state) {
    auto out = texture.to_rgba8(fetch);
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * RGBA_BYTES));
}
BENCHMARK_CAPTURE(BM_ToRgba8, a8r8g8b8, SurfacePixelFormat::Kind::A8R8G8B8)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ToRgba8, p8, SurfacePixelFormat::Kind::P8)->Unit(benchmark::kMicrosecond);

// The baseline copies the 4 MiB RGBA image, the same byte count that BM_ToRgba8 reports.
void BM_ToRgba8_Baseline_Memcpy(benchmark::State& state) { copy_out(state, rgba_image()); }
BENCHMARK(BM_ToRgba8_Baseline_Memcpy)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvane::bench
