/*
 * Decodes a PNG held in memory through libpng's simplified png_image interface. It checks the
 * signature, reads the header, refuses images over MAX_PNG_PIXELS before any pixel buffer is
 * allocated, then has libpng convert the pixels into a width * height * 4 byte RGBA buffer. Every
 * return after begin_read frees the image.
 */
#include "quorvane/edit/png_read.hpp"

#include <cstring>

#include <fmt/format.h>
#include <png.h>

namespace quorvane {

bool is_png(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return bytes.size() >= 8 && std::memcmp(bytes.data(), SIGNATURE, 8) == 0;
}

Result<RgbaImage> read_png(std::span<const std::uint8_t> png) {
  if (!is_png(png)) return std::unexpected(DatError::usage("not a PNG file"));
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  auto failed = [&image] {
    const std::string reason = image.message;
    png_image_free(&image);
    return std::unexpected(DatError::damaged("PNG: " + reason));
  };
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return failed();
  // The 64-bit product cannot overflow. A 16384 x 16384 image passes; a 16385 x 16384 one is
  // refused.
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  if (pixels > MAX_PNG_PIXELS) {
    png_image_free(&image);
    return std::unexpected(DatError::refused(fmt::format("PNG image of {} x {} pixels is larger than {} pixels",
                                                          image.width, image.height, MAX_PNG_PIXELS)));
  }
  // 8-bit sRGB channels as stored: no gamma conversion for 8-bit input.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out{image.width, image.height, std::vector<std::uint8_t>(static_cast<std::size_t>(pixels) * 4)};
  // A row stride of 0 makes libpng use width * 4, which matches the buffer; no colour map is
  // needed for RGBA.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return failed();
  png_image_free(&image);
  return out;
}

}  // namespace quorvane
