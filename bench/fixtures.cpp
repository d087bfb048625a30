/*
 * Builds the benchmarks' inputs lazily: each accessor fills a function-local static from a fixed
 * seed on first call and returns that same object afterwards. Files go into a per-process scratch
 * directory that is removed at exit. Resource-like bytes are slices of a pool of about 4 MiB that
 * mixes generated meshes, setup models and gradient image rows. resource_size picks a size,
 * resource_bytes fills it, and the directory and writer fixtures use both. The stream fixture
 * keeps each file's offset for the pread baselines.
 */
#include "fixtures.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "quorvane/testing/dat_writer.hpp"
#include "quorvane/testing/geometry.hpp"

namespace quorvane::bench {

namespace {

/// Removes the scratch directory when the process ends.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    // The process id in the name keeps concurrent runs from sharing files.
    path = std::filesystem::temp_directory_path() / ("quorvane-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() {
    // The error_code overload means a failed removal during static destruction does not throw.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

/// Smooth gradient rows with a little noise: the bytes of a typical texture.
void append_image_rows(std::mt19937& rng, std::vector<std::uint8_t>& out, std::size_t bytes) {
  const auto base = static_cast<std::uint8_t>(rng());
  for (std::size_t i = 0; i < bytes; ++i) {
    // Steps up by one every 64 bytes, and each of the four byte lanes is offset by 40. For
    // example, base 10 at i = 130 gives 10 + 2 + 80 = 92; uint8 arithmetic wraps.
    const auto ramp = static_cast<std::uint8_t>(base + (i / 64) + ((i % 4) * 40));
    // About one byte in eight gets 0–3 of noise.
    out.push_back(static_cast<std::uint8_t>(ramp + (rng() % 8 == 0 ? rng() % 4 : 0)));
  }
}

/// A few MiB of resource-like bytes that resource_bytes() slices.
const std::vector<std::uint8_t>& resource_pool() {
  static const std::vector<std::uint8_t> pool = [] {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> out;
    // Stops once the pool holds at least 4 MiB, so the last piece may overshoot that size.
    while (out.size() < (4u << 20)) {
      switch (rng() % 3) {
        case 0: {
          auto mesh = testing::build_gfx_obj(testing::random_gfx_obj(rng));
          out.insert(out.end(), mesh.begin(), mesh.end());
          break;
        }
        case 1: {
          auto setup = testing::build_setup_model(testing::random_setup_model(rng));
          out.insert(out.end(), setup.begin(), setup.end());
          break;
        }
        // Image runs are 4096 to 20479 bytes.
        default: append_image_rows(rng, out, 4096 + rng() % 16384);
      }
    }
    return out;
  }();
  return pool;
}

}  // namespace

const std::filesystem::path& scratch_dir() {
  static const ScratchDir dir;
  return dir.path;
}

std::size_t resource_size(std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // One size in 200 is log-uniform in [64 KiB, 1 MiB). The rest are log-uniform in [100, 4096);
  // for example, u = 0.5 gives 100 × 6.4 = 640.
  if (rng() % 200 == 0) return static_cast<std::size_t>(65536.0 * std::pow(16.0, unit(rng)));
  return static_cast<std::size_t>(100.0 * std::pow(4096.0 / 100.0, unit(rng)));
}

std::vector<std::uint8_t> resource_bytes(std::mt19937& rng, std::size_t size) {
  const auto& pool = resource_pool();
  std::vector<std::uint8_t> out;
  out.reserve(size);
  while (out.size() < size) {
    // Takes at most half the pool, so `from` always has room. Larger sizes are stitched from
    // several slices; a size of zero returns an empty vector.
    const std::size_t take = std::min(size - out.size(), pool.size() / 2);
    const std::size_t from = rng() % (pool.size() - take);
    out.insert(out.end(), pool.begin() + static_cast<std::ptrdiff_t>(from),
               pool.begin() + static_cast<std::ptrdiff_t>(from + take));
  }
  return out;
}

const DirectoryFixture& directory_fixture() {
  static const DirectoryFixture fixture = [] {
    constexpr std::size_t COUNT = 100'000;
    std::mt19937 rng(1);
    testing::DatWriter writer(1024, testing::DatFlavour::Portal);
    std::uint32_t id = 0x06000000;
    for (std::size_t i = 0; i < COUNT; ++i) {
      // Ids strictly increase by 1 to 4, so none repeat.
      id += 1 + rng() % 4;
      writer.add(id, resource_bytes(rng, resource_size(rng)), i % 4 == 0);
    }
    auto image = writer.build();
    // node_offsets comes from the writer's layout for the directory-reading baseline.
    DirectoryFixture out{scratch_dir() / "directory.dat", COUNT, image.layout.node_offsets};
    testing::write_file(out.path, image.bytes);
    return out;
  }();
  return fixture;
}

const StreamFixture& stream_fixture() {
  static const StreamFixture fixture = [] {
    constexpr std::size_t COUNT = 256;
    // 256 files of 64 KiB each, 16 MiB in all.
    constexpr std::uint32_t SIZE = 64 * 1024;
    std::mt19937 rng(2);
    testing::DatWriter writer(1024, testing::DatFlavour::Portal);
    StreamFixture out;
    out.path = scratch_dir() / "streams.dat";
    out.file_size = SIZE;
    for (std::size_t i = 0; i < COUNT; ++i) {
      out.ids.push_back(0x06000001 + static_cast<std::uint32_t>(i));
      writer.add(out.ids.back(), resource_bytes(rng, SIZE));
    }
    auto image = writer.build();
    for (auto file_id : out.ids) out.offsets.push_back(image.layout.entries.at(file_id).offset);
    testing::write_file(out.path, image.bytes);
    return out;
  }();
  return fixture;
}

const LookupFixture& lookup_fixture() {
  static const LookupFixture fixture = [] {
    std::mt19937 rng(3);
    LookupFixture out;
    out.entries = testing::random_archive_entries(rng, 100'000, 64, 64, {"eor/cell", "eor/portal"});
    // Sorted by (namespace, id), the order that the lower_bound baseline's keys assume.
    std::ranges::sort(out.entries, [](const auto& a, const auto& b) {
      return std::pair(a.ns, a.file_id) < std::pair(b.ns, b.file_id);
    });
    // Stored as they are: the figure is the lookup, not zstd.
    out.bytes = testing::build_qva(out.entries, /*compress=*/false);
    out.path = scratch_dir() / "lookup.qva";
    testing::write_file(out.path, out.bytes);
    return out;
  }();
  return fixture;
}

const std::vector<testing::ArchiveEntrySpec>& writer_entries() {
  static const std::vector<testing::ArchiveEntrySpec> entries = [] {
    // 200 MiB in all; the last entry is clipped by the min below, so the total lands exactly on
    // TOTAL.
    constexpr std::size_t TOTAL = 200u << 20;
    std::mt19937 rng(4);
    std::vector<testing::ArchiveEntrySpec> out;
    std::size_t total = 0;
    std::uint32_t id = 0x01000000;
    while (total < TOTAL) {
      testing::ArchiveEntrySpec e;
      // One entry in three goes to eor/cell.
      e.ns = out.size() % 3 == 0 ? "eor/cell" : "eor/portal";
      e.file_id = id++;
      // The type is the id's top byte; ids count up from 0x01000000.
      e.type_id = e.file_id >> 24;
      const std::size_t size = std::min(resource_size(rng), TOTAL - total);
      // Even entries are pool slices; odd entries are uniform random bytes.
      if (out.size() % 2 == 0) {
        e.data = resource_bytes(rng, size);
      } else {
        e.data.resize(size);
        for (auto& b : e.data) b = static_cast<std::uint8_t>(rng());
      }
      total += size;
      out.push_back(std::move(e));
    }
    return out;
  }();
  return entries;
}

const std::vector<std::uint8_t>& rgba_image() {
  static const std::vector<std::uint8_t> image = [] {
    constexpr std::uint32_t SIDE = 1024;
    std::mt19937 rng(5);
    std::vector<std::uint8_t> out(std::size_t{SIDE} * SIDE * 4);
    for (std::uint32_t y = 0; y < SIDE; ++y) {
      for (std::uint32_t x = 0; x < SIDE; ++x) {
        const std::size_t at = (std::size_t{y} * SIDE + x) * 4;
        // Mortar is 3 rows every 64 rows, plus 3 columns every 128 columns, shifted 32 per brick
        // row. For example, at y = 70 the column mortar sits at x = 96–98.
        const bool brick_edge = (y % 64) < 3 || ((x + (y / 64) * 32) % 128) < 3;
        const auto noise = static_cast<int>(rng() % 24);
        // Shade runs from 120 up to 206 away from the mortar. Red is shade + 30 capped at 255,
        // blue is shade − 30 floored at 0, and alpha is opaque.
        const int shade = brick_edge ? 40 : 120 + static_cast<int>((x + y) % 64) + noise;
        out[at + 0] = static_cast<std::uint8_t>(std::min(255, shade + 30));
        out[at + 1] = static_cast<std::uint8_t>(shade);
        out[at + 2] = static_cast<std::uint8_t>(std::max(0, shade - 30));
        out[at + 3] = 255;
      }
    }
    return out;
  }();
  return image;
}

}  // namespace quorvane::bench
