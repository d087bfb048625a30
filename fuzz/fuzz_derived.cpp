// Derived assets on arbitrary sizes: blur, normal and height maps, colour
// statistics and classification over pixel buffers whose stated width and
// height need not match their length, model surface lists, and terrain
// subdivision of a landblock decoded from the bytes.
#include <cstring>
#include <optional>
#include <vector>

#include "fuzz_input.hpp"
#include "quorvane/dat/normal_gen.hpp"
#include "quorvane/dat/surface_classify.hpp"
#include "quorvane/dat/terrain_subdiv.hpp"
#include "quorvane/dat/walk.hpp"

using namespace quorvane;

namespace {

// Each map is about width * height floats, so stated sizes are kept to a
// few megapixels; a stated size beyond the buffer is the case under test.
constexpr std::uint64_t MAX_PIXELS = std::uint64_t{1} << 20;

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float strength = 0.0f;
  std::span<const std::uint8_t> pixels;
};

std::optional<Image> image(std::span<const std::uint8_t> payload) {
  if (payload.size() < 8) return std::nullopt;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  Image out;
  std::memcpy(&width, payload.data(), 2);
  std::memcpy(&height, payload.data() + 2, 2);
  std::memcpy(&out.strength, payload.data() + 4, 4);
  if (std::uint64_t{width} * height > MAX_PIXELS) return std::nullopt;
  out.width = width;
  out.height = height;
  out.pixels = payload.subspan(8);
  return out;
}

void subdivide(std::span<const std::uint8_t> payload) {
  if (payload.size() < 6) return;
  const std::uint32_t factor = payload[0] % 20;  // 0 is an error case; 19^2 * 384 indices
  float scale = 0.0f;
  std::memcpy(&scale, payload.data() + 1, 4);
  const std::uint8_t neighbours = payload[5];
  auto landblock = CellLandblock::unpack(payload.subspan(6));
  if (!landblock) return;
  LandblockNeighbours around;
  if (neighbours & 1) around.east = &*landblock;
  if (neighbours & 2) around.west = &*landblock;
  if (neighbours & 4) around.north = &*landblock;
  if (neighbours & 8) around.south = &*landblock;
  const auto inputs = terrain_subdiv_inputs(*landblock, scale, around);
  auto mesh = subdivide_landblock(inputs, factor, landblock->id);
  if (mesh) fuzz::require(mesh->positions.size() == 3 * std::size_t{mesh->vertex_count}, "mesh positions");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [selector, payload] = fuzz::select(data, size);
  switch (selector % 6) {
    case 0:
      if (auto in = image(payload)) (void)normal_from_luminance(in->pixels, in->width, in->height, in->strength);
      break;
    case 1:
      if (auto in = image(payload)) (void)height_from_luminance(in->pixels, in->width, in->height, in->strength);
      break;
    case 2:
      if (auto in = image(payload)) {
        std::vector<float> floats(in->pixels.size() / 4);
        if (!floats.empty()) std::memcpy(floats.data(), in->pixels.data(), floats.size() * 4);
        (void)gaussian_blur_3x3(floats, in->width, in->height);
      }
      break;
    case 3:
      if (auto in = image(payload)) {
        std::uint32_t surface_type = 0;
        std::memcpy(&surface_type, &in->strength, 4);
        (void)classify(compute_stats(in->pixels, in->width, in->height), surface_type);
      }
      break;
    case 4: (void)read_gfx_obj_surfaces(payload); break;
    case 5: subdivide(payload); break;
  }
  return 0;
}
