// Writes the portal database that scripts/bench.sh strips: `count` meshes
// (ids 0x01xxxxxx, kept by the logic manifest) of resource-like bytes with
// resource sizes, a quarter of them LRS-compressed.
//
//   quorvane_bench_strip_fixture OUT.dat [count]

#include <cstdio>
#include <cstdlib>
#include <random>

#include "fixtures.hpp"
#include "quorvane/testing/dat_writer.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.dat [count]\n", argv[0]);
    return 2;
  }
  const std::size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20000;
  std::mt19937 rng(10);
  quorvane::testing::DatWriter writer(1024, quorvane::testing::DatFlavour::Portal);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Larger than the directory fixture's sizes, so that the work is in the
    // resources rather than the bookkeeping.
    const std::size_t size = 8 * quorvane::bench::resource_size(rng);
    total += size;
    writer.add(0x01000001 + static_cast<std::uint32_t>(i), quorvane::bench::resource_bytes(rng, size), i % 4 == 0);
  }
  quorvane::testing::write_file(argv[1], writer.build().bytes);
  std::printf("%zu meshes, %llu bytes\n", count, static_cast<unsigned long long>(total));
  return 0;
}
