// The in-process baseline of qv serve's raw-bytes load: get_file calls per
// second on the same database and the same ids the load asks for (the bulk
// meshes of a sample world), on one thread.
//
//   quorvane_bench_serve_baseline PORTAL.dat FIRST_ID COUNT SECONDS

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quorvane/dat/dat_database.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PORTAL.dat FIRST_ID COUNT SECONDS\n", argv[0]);
    return 2;
  }
  auto db = quorvane::DatDatabase::open(argv[1]);
  if (!db) {
    std::fprintf(stderr, "%s: %s\n", argv[1], db.error().to_string().c_str());
    return 1;
  }
  const auto first = static_cast<std::uint32_t>(std::stoul(argv[2], nullptr, 0));
  const auto count = static_cast<std::uint32_t>(std::stoul(argv[3]));
  const auto seconds = std::chrono::duration<double>(std::stod(argv[4]));
  std::uint64_t calls = 0, bytes = 0;
  std::uint32_t state = 1;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = std::chrono::duration<double>(0);
  while (elapsed < seconds) {
    for (int i = 0; i < 256; ++i) {
      state = state * 1664525u + 1013904223u;  // the ids in a spread order, as the load does
      auto file = db->get_file(first + state % count);
      if (!file) {
        std::fprintf(stderr, "get_file: %s\n", file.error().to_string().c_str());
        return 1;
      }
      bytes += file->size();
      ++calls;
    }
    elapsed = std::chrono::steady_clock::now() - start;
  }
  std::printf("%.0f\n", static_cast<double>(calls) / elapsed.count());
  return bytes == 0;
}
