#include "quorvane/export/png.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <libdeflate.h>

namespace quorvane {

namespace {

// A PNG file: the 8-byte signature, then chunks, each
//   u32 length (big-endian) | 4-byte type | data | u32 CRC-32 of type and data.
// IHDR describes the image, IDAT chunks carry one zlib stream of the
// filtered rows, IEND closes the file.
constexpr std::array<std::uint8_t, 8> SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A chunk's length is below 2^31; the zlib stream is cut into IDAT chunks
// of at most this many bytes (readers join them back into one stream).
constexpr std::size_t MAX_IDAT = std::size_t{1} << 30;

// Each filtered row starts with its filter type; a filter predicts every
// byte from its neighbours in the unfiltered image (a: the same channel
// one pixel to the left, b: the byte above, c: above-left) and stores the
// difference, mod 256.
enum Filter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };
constexpr std::size_t FILTER_COUNT = 5;

void put_u32_be(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                 static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  out.insert(out.end(), bytes, bytes + 4);
}

void append_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
  put_u32_be(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put_u32_be(out, libdeflate_crc32(0, out.data() + type_at, out.size() - type_at));
}

/// Working memory for one image's filtered rows and zlib stream. Images up to a bound
/// reuse memory kept by their thread: a bulk export encodes thousands of
/// textures, and fresh memory for each one costs more than filtering it.
class Scratch {
 public:
  explicit Scratch(std::size_t size) {
    if (size > KEPT) {
      own_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      data_ = own_.get();
      return;
    }
    thread_local std::unique_ptr<std::uint8_t[]> kept;
    thread_local std::size_t kept_size = 0;
    if (kept_size < size) {
      kept.reset();
      kept = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      kept_size = size;
    }
    data_ = kept.get();
  }
  std::uint8_t* data() const { return data_; }

 private:
  static constexpr std::size_t KEPT = std::size_t{8} << 20;
  std::unique_ptr<std::uint8_t[]> own_;
  std::uint8_t* data_ = nullptr;
};

std::uint8_t paeth_predictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

/// Writes `row` filtered by `filter` into `out` (row.size() bytes; `above`
/// is the previous row, zeros for the first) and returns the sum of the
/// output bytes' magnitudes as signed values: the smaller, the better the
/// row is predicted and the better it compresses.
std::uint64_t apply_filter(Filter filter, std::span<const std::uint8_t> row, std::span<const std::uint8_t> above,
                           std::size_t bpp, std::uint8_t* out) {
  const std::size_t n = row.size();
  switch (filter) {
    case None: std::memcpy(out, row.data(), n); break;
    case Sub:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - (i < bpp ? 0 : row[i - bpp]));
      break;
    case Up:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
      break;
    case Average:
      for (std::size_t i = 0; i < n; ++i) {
        const int a = i < bpp ? 0 : row[i - bpp];
        out[i] = static_cast<std::uint8_t>(row[i] - ((a + above[i]) >> 1));
      }
      break;
    case Paeth:
      for (std::size_t i = 0; i < bpp && i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
      for (std::size_t i = bpp; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(row[i] - paeth_predictor(row[i - bpp], above[i], above[i - bpp]));
      }
      break;
  }
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::uint8_t>(std::abs(static_cast<std::int8_t>(out[i])));
  return sum;
}

/// One compressor per level and thread: making one costs more than
/// compressing a small texture.
libdeflate_compressor* compressor_for(int level) {
  struct Free {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  thread_local std::array<std::unique_ptr<libdeflate_compressor, Free>, PngOptions::MAX_LEVEL + 1> compressors;
  auto& slot = compressors[static_cast<std::size_t>(level)];
  if (!slot) slot.reset(libdeflate_alloc_compressor(level));
  return slot.get();
}

/// The image as rows of bytes.
struct Rows {
  std::span<const std::uint8_t> pixels;
  std::size_t size = 0;  ///< bytes a row
  std::uint32_t count = 0;
  std::size_t bpp = 0;   ///< bytes a pixel

  std::span<const std::uint8_t> row(std::uint32_t y) const { return pixels.subspan(y * size, size); }
};

/// Chooses and applies the rows' filters.
///
/// Each row may take the filter whose output has the smallest sum of
/// magnitudes (the usual adaptive choice), or be stored unfiltered. Neither
/// wins everywhere: rows of painted, true-colour images are predicted well
/// and compress far better filtered, while images decoded from block-
/// compressed or palettized textures repeat exact runs of bytes that deflate
/// matches better unfiltered (filtering turns each repeat into a different
/// difference). So a sample of the image's rows (four bands of eight) is
/// compressed both ways at the fastest level, and the whole image takes
/// the smaller way.
class Filtering {
 public:
  static std::optional<Filtering> make(const Rows& rows) {
    Filtering f(rows);
    if (f.sampler_ == nullptr) return std::nullopt;
    return f;
  }

  bool adaptive_is_smaller() {
    constexpr std::uint32_t BAND = 8, BANDS = 4;
    std::vector<std::uint32_t> sample;
    if (rows_.count <= BAND * BANDS) {
      for (std::uint32_t y = 0; y < rows_.count; ++y) sample.push_back(y);
    } else {
      for (std::uint32_t b = 0; b < BANDS; ++b) {
        const std::uint32_t first = static_cast<std::uint32_t>(std::uint64_t{rows_.count - BAND} * b / (BANDS - 1));
        for (std::uint32_t y = first; y < first + BAND; ++y) sample.push_back(y);
      }
    }
    // Every byte of these is written before it is read.
    const std::size_t size = (rows_.size + 1) * sample.size();
    const auto plain = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    const auto filtered = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    for (std::size_t k = 0; k < sample.size(); ++k) {
      write_row(sample[k], false, plain.get() + k * (rows_.size + 1));
      write_row(sample[k], true, filtered.get() + k * (rows_.size + 1));
    }
    const std::size_t bound = libdeflate_zlib_compress_bound(sampler_, size);
    const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
    const auto plain_size = libdeflate_zlib_compress(sampler_, plain.get(), size, out.get(), bound);
    const auto filtered_size = libdeflate_zlib_compress(sampler_, filtered.get(), size, out.get(), bound);
    return filtered_size < plain_size;
  }

  /// Row `y` behind its filter byte, into `out` (row size + 1 bytes).
  void write_row(std::uint32_t y, bool adaptive, std::uint8_t* out) {
    const auto row = rows_.row(y);
    if (!adaptive) {
      out[0] = None;
      std::memcpy(out + 1, row.data(), row.size());
      return;
    }
    const auto above = y == 0 ? std::span<const std::uint8_t>(zero_row_) : rows_.row(y - 1);
    std::uint8_t best = None;
    std::uint64_t best_sum = UINT64_MAX;
    for (std::uint8_t f = None; f < FILTER_COUNT; ++f) {
      const auto sum = apply_filter(static_cast<Filter>(f), row, above, rows_.bpp, scratch_.data() + f * row.size());
      if (sum < best_sum) {
        best = f;
        best_sum = sum;
      }
    }
    out[0] = best;
    std::memcpy(out + 1, scratch_.data() + best * row.size(), row.size());
  }

 private:
  explicit Filtering(const Rows& rows)
      : rows_(rows), zero_row_(rows.size), scratch_(rows.size * FILTER_COUNT), sampler_(compressor_for(1)) {}

  Rows rows_;
  std::vector<std::uint8_t> zero_row_;  ///< what the first row is predicted from
  std::vector<std::uint8_t> scratch_;   ///< one row under each filter
  libdeflate_compressor* sampler_;
};

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height, PngChannels channels,
                                             std::span<const std::uint8_t> pixels, const PngOptions& options) {
  const auto channel_count = static_cast<std::uint32_t>(channels);
  if (width == 0 || height == 0) {
    return std::unexpected(DatError::usage(fmt::format("cannot encode an empty image ({} x {})", width, height)));
  }
  // PNG keeps both dimensions below 2^31.
  if (width > 0x7FFFFFFFu / channel_count || height > 0x7FFFFFFFu) {
    return std::unexpected(DatError::usage(fmt::format("image too large for PNG ({} x {})", width, height)));
  }
  const std::uint64_t stride = std::uint64_t{width} * channel_count;
  if (pixels.size() / stride < height) {
    return std::unexpected(DatError::usage(fmt::format("image holds {} bytes, {} x {} needs {}", pixels.size(), width,
                                                       height, stride * height)));
  }
  if (options.level < 0 || options.level > PngOptions::MAX_LEVEL) {
    return std::unexpected(
        DatError::usage(fmt::format("PNG compression level {} is not 0 to {}", options.level, PngOptions::MAX_LEVEL)));
  }

  libdeflate_compressor* compressor = compressor_for(options.level);
  if (compressor == nullptr) return std::unexpected(DatError::refused("cannot start a PNG encoder: out of memory"));
  // The rows filtered, each behind its filter byte (what the zlib stream
  // holds), then the stream, in this thread's scratch memory.
  const Rows rows{pixels, static_cast<std::size_t>(stride), height, channel_count};
  const std::size_t filtered_size = (rows.size + 1) * height;
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor, filtered_size);
  Scratch scratch(filtered_size + bound);
  std::uint8_t* filtered = scratch.data();
  std::uint8_t* stream = filtered + filtered_size;
  auto filter = Filtering::make(rows);
  if (!filter) return std::unexpected(DatError::refused("cannot start a PNG encoder: out of memory"));
  const bool adaptive = filter->adaptive_is_smaller();
  for (std::uint32_t y = 0; y < height; ++y) filter->write_row(y, adaptive, filtered + y * (rows.size + 1));
  const std::size_t stream_size = libdeflate_zlib_compress(compressor, filtered, filtered_size, stream, bound);
  // The bound holds any input; a zero here would be libdeflate's own fault.
  if (stream_size == 0) return std::unexpected(DatError::refused("PNG encoding failed: the zlib stream overran its bound"));

  std::vector<std::uint8_t> out;
  out.reserve(SIGNATURE.size() + 25 + stream_size + 12 * (stream_size / MAX_IDAT + 1) + 12);
  out.insert(out.end(), SIGNATURE.begin(), SIGNATURE.end());
  // IHDR: width, height, bit depth 8, colour type, then compression method
  // 0 (zlib), filter method 0 (the five row filters), no interlace.
  const std::uint8_t colour_type = channels == PngChannels::Grey ? 0 : channels == PngChannels::Rgb ? 2 : 6;
  std::vector<std::uint8_t> header;
  put_u32_be(header, width);
  put_u32_be(header, height);
  header.insert(header.end(), {8, colour_type, 0, 0, 0});
  append_chunk(out, "IHDR", header);
  for (std::size_t at = 0; at < stream_size; at += MAX_IDAT) {
    append_chunk(out, "IDAT", {stream + at, std::min(MAX_IDAT, stream_size - at)});
  }
  append_chunk(out, "IEND", {});
  return out;
}

}  // namespace quorvane
