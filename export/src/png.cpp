#include "quorvane/export/png.hpp"

#include <csetjmp>
#include <string>

#include <fmt/format.h>
#include <png.h>

namespace quorvane {

namespace {

/// What libpng's callbacks see: the growing output and the first error text.
struct PngSink {
  std::vector<std::uint8_t>* out = nullptr;
  std::string error;
};

void append(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + length);
}

void flush(png_structp) {}

/// libpng reports a fatal error by calling this and expects it not to
/// return: the text is kept and control goes back to the setjmp below.
[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  if (sink->error.empty()) sink->error = message;
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

int colour_type(PngChannels channels) {
  switch (channels) {
    case PngChannels::Grey: return PNG_COLOR_TYPE_GRAY;
    case PngChannels::Rgb: return PNG_COLOR_TYPE_RGB;
    case PngChannels::Rgba: break;
  }
  return PNG_COLOR_TYPE_RGB_ALPHA;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height, PngChannels channels,
                                             std::span<const std::uint8_t> pixels) {
  const auto channel_count = static_cast<std::uint32_t>(channels);
  if (width == 0 || height == 0) {
    return std::unexpected(DatError::other(fmt::format("cannot encode an empty image ({} x {})", width, height)));
  }
  // PNG keeps both dimensions below 2^31.
  if (width > 0x7FFFFFFFu / channel_count || height > 0x7FFFFFFFu) {
    return std::unexpected(DatError::other(fmt::format("image too large for PNG ({} x {})", width, height)));
  }
  const std::uint64_t stride = std::uint64_t{width} * channel_count;
  if (pixels.size() / stride < height) {
    return std::unexpected(DatError::other(fmt::format("image holds {} bytes, {} x {} needs {}", pixels.size(), width,
                                                       height, stride * height)));
  }

  std::vector<std::uint8_t> out;
  PngSink sink{&out, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (png == nullptr) return std::unexpected(DatError::other("cannot start a PNG encoder"));
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected(DatError::other("cannot start a PNG encoder"));
  }
  // Nothing with a destructor is created between here and the last libpng
  // call, so the jump back on error skips no cleanup.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected(DatError::other("PNG encoding failed: " + sink.error));
  }
  png_set_write_fn(png, &sink, append, flush);
  png_set_IHDR(png, info, width, height, 8, colour_type(channels), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const auto* row = pixels.data();
  for (std::uint32_t y = 0; y < height; ++y, row += stride) png_write_row(png, row);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace quorvane
