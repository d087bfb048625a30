// The C++ side of the Python module's benchmark: writes the bulk sample
// world and a 1024 x 1024 DXT1 texture into DIR, then times in C++ the
// loops python/bench/bench.py times from Python, printing one JSON object.
//
//   quorvane_python_peer DIR

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/file_type/gfx_obj.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/export/mesh_geometry.hpp"
#include "quorvane/testing/media.hpp"
#include "quorvane/testing/sample_world.hpp"

using namespace quorvane;
namespace ids = quorvane::testing::sample_ids;

namespace {

constexpr std::uint32_t MESHES = 10000;
/// Runs of each loop: few of the long mesh loops, many of the short image call.
constexpr int MESH_REPEATS = 3;
constexpr int IMAGE_REPEATS = 50;

/// Best of `repeats` runs of `run`, in seconds.
template <class F>
double best_seconds(int repeats, F&& run) {
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "quorvane_python_peer: %s\n", message.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) die("usage: quorvane_python_peer DIR");
  std::filesystem::path dir = argv[1];
  auto paths = testing::write_sample_world(dir, 1, MESHES);
  auto portal = DatDatabase::open(paths.at(0));
  if (!portal) die(portal.error().to_string());

  // Random DXT1 blocks: both colour modes and every index pattern.
  std::mt19937 random(7);
  std::vector<std::uint8_t> blocks(1024 / 4 * 1024 / 4 * 8);
  for (auto& b : blocks) b = static_cast<std::uint8_t>(random());
  auto texture = testing::texture_of(SurfacePixelFormat::Kind::Dxt1, 1024, 1024, blocks);
  auto texture_bytes = testing::build_texture(texture);
  std::ofstream(dir / "texture_1024.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(texture_bytes.data()), static_cast<std::streamsize>(texture_bytes.size()));

  std::size_t sink = 0;
  auto unpack_s = best_seconds(MESH_REPEATS, [&] {
    for (std::uint32_t i = 0; i < MESHES; ++i) {
      auto bytes = portal->get_file(ids::FIRST_BULK_MESH + i);
      if (!bytes) die(bytes.error().to_string());
      auto mesh = GfxObj::unpack(*bytes);
      if (!mesh) die(mesh.error().to_string());
      sink += mesh->polygons.size();
    }
  });
  auto geometry_s = best_seconds(MESH_REPEATS, [&] {
    for (std::uint32_t i = 0; i < MESHES; ++i) {
      auto bytes = portal->get_file(ids::FIRST_BULK_MESH + i);
      if (!bytes) die(bytes.error().to_string());
      auto geometry = gfx_obj_geometry(*bytes);
      if (!geometry) die(geometry.error().to_string());
      sink += geometry->indices.size();
    }
  });
  auto decoded = Texture::unpack(texture_bytes);
  if (!decoded) die(decoded.error().to_string());
  auto rgba_s = best_seconds(IMAGE_REPEATS, [&] {
    auto pixels = decoded->to_rgba8([](std::uint32_t) { return std::unexpected(std::string("no palette")); });
    if (!pixels) die(pixels.error().to_string());
    sink += pixels->size();
  });
  std::printf("{\"meshes\": %u, \"mesh_unpack_s\": %.6f, \"mesh_geometry_s\": %.6f, \"rgba_1024_s\": %.6f, \"sink\": %zu}\n",
              MESHES, unpack_s, geometry_s, rgba_s, sink);
  return 0;
}
