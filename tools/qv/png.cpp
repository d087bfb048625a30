/*
 * Encodes an 8-bit grey, RGB or RGBA image into an in-memory PNG with libpng's simplified API. It
 * first rejects empty images, dimensions too large for PNG, and pixel buffers that are too short.
 * Each rejection or encoder failure throws a ToolError naming the path.
 */
#include "png.hpp"

#include <cstring>

#include <png.h>

#include "qv.hpp"

namespace qv {

std::vector<std::uint8_t> encode_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                     PngChannels channels, std::span<const std::uint8_t> pixels) {
  const auto channel_count = static_cast<std::uint32_t>(channels);
  if (width == 0 || height == 0) {
    fail(fmt::format("{}: cannot write an empty image ({} x {})", path.string(), width, height));
  }
  // PNG keeps both dimensions below 2^31; the row stride must fit an int.
  if (width > 0x7FFFFFFFu / channel_count || height > 0x7FFFFFFFu) {
    // With RGBA (4 channels), for example, the width may be at most 0x7FFFFFFF / 4 = 536870911.
    fail(fmt::format("{}: image too large for PNG ({} x {})", path.string(), width, height));
  }
  // Computed in 64 bits: 65536 x 65536 x 4 is 2^34, which would wrap in 32 bits.
  const auto needed = std::uint64_t{width} * height * channel_count;
  // A longer buffer is accepted; bytes past width * height * channels are not read.
  if (pixels.size() < needed) {
    fail(fmt::format("{}: image holds {} bytes, {} x {} needs {}", path.string(), pixels.size(), width,
                     height, needed));
  }

  png_image image;
  // The simplified API expects a zeroed struct, with an empty opaque field, before its first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  switch (channels) {
    case PngChannels::Grey: image.format = PNG_FORMAT_GRAY; break;
    case PngChannels::Rgb: image.format = PNG_FORMAT_RGB; break;
    case PngChannels::Rgba: image.format = PNG_FORMAT_RGBA; break;
  }
  // Fits png_int_32 because the width check above bounds width * channels by 0x7FFFFFFF.
  const auto stride = static_cast<png_int_32>(width * channel_count);
  // The bound covers the worst case, so the image is encoded once.
  std::vector<std::uint8_t> out(PNG_IMAGE_PNG_SIZE_MAX(image));
  // Passed in as the buffer's capacity; the call sets it to the bytes actually written.
  png_alloc_size_t size = out.size();
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), stride, nullptr)) {
    // The message is copied before png_image_free releases the image's state.
    std::string reason = image.message;
    png_image_free(&image);
    fail(fmt::format("{}: cannot encode PNG: {}", path.string(), reason));
  }
  out.resize(size);
  return out;
}

}  // namespace qv
