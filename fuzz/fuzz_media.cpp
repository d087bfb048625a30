// Media records over arbitrary bytes: textures with their RGBA8
// conversion (the palette decoded from the bytes after the texture),
// palettes, the DXT decoders on arbitrary dimensions, surfaces, surface
// textures, waves with their RIFF form, and sound tables.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz_input.hpp"
#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/file_type/dxt.hpp"
#include "quorvane/dat/file_type/palette.hpp"
#include "quorvane/dat/file_type/sound_table.hpp"
#include "quorvane/dat/file_type/surface.hpp"
#include "quorvane/dat/file_type/surface_texture.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/dat/file_type/wave.hpp"

using namespace quorvane;

namespace {

// A DXT texture's image is width * height * 4 bytes however short its
// data, so the conversion is only asked for images of a few megabytes.
constexpr std::uint64_t MAX_PIXELS = std::uint64_t{1} << 20;

void texture(std::span<const std::uint8_t> payload) {
  BinReader r(payload);
  auto texture = Texture::read(r);
  if (!texture) return;
  if (std::uint64_t{texture->width} * texture->height > MAX_PIXELS) return;
  const auto rest = payload.subspan(std::min<std::size_t>(r.position(), payload.size()));
  const Texture::PaletteFetch fetch = [rest](std::uint32_t) -> std::expected<Palette, std::string> {
    auto palette = Palette::unpack(rest);
    if (!palette) return std::unexpected(palette.error().to_string());
    return *palette;
  };
  auto pixels = texture->to_rgba8(fetch);
  if (pixels) {
    fuzz::require(pixels->size() == std::uint64_t{texture->width} * texture->height * 4, "RGBA8 image size");
  }
}

void dxt(std::span<const std::uint8_t> payload, int variant) {
  if (payload.size() < 4) return;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::memcpy(&width, payload.data(), 2);
  std::memcpy(&height, payload.data() + 2, 2);
  if (std::uint64_t{width} * height > MAX_PIXELS) return;
  const auto blocks = payload.subspan(4);
  const auto image = variant == 0   ? decompress_dxt1(blocks, width, height)
                     : variant == 1 ? decompress_dxt3(blocks, width, height)
                                    : decompress_dxt5(blocks, width, height);
  fuzz::require(image && image->size() == std::size_t{width} * height * 4, "DXT image size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [selector, payload] = fuzz::select(data, size);
  switch (selector % 9) {
    case 0: texture(payload); break;
    case 1: (void)Palette::unpack(payload); break;
    case 2: dxt(payload, 0); break;
    case 3: dxt(payload, 1); break;
    case 4: dxt(payload, 2); break;
    case 5: (void)Surface::unpack(payload); break;
    case 6: (void)SurfaceTexture::unpack(payload); break;
    case 7:
      if (auto wave = Wave::unpack(payload)) (void)wave->to_riff_wav();
      break;
    case 8: (void)SoundTable::unpack(payload); break;
  }
  return 0;
}
