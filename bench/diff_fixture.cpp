// Writes the second world of the `qv diff` timing in scripts/bench.sh: a
// copy of a DAT database in which 1 % of the entries differ, spread over
// every kind it holds. Walking the ids in order, of every hundred entries
// one is changed (its last byte flipped: a pixel of a texture, a float of a
// mesh or a cell, a field of a table), and of every thousand one of those
// is removed instead and a copy of it added under an id the database lacks
// (portal databases only: cell ids name places). Every other entry keeps its
// bytes and its compression, so it is stored as before.
//
//   quorvane_bench_diff_fixture IN.dat OUT.dat

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "quorvane/dat/dat_database.hpp"
#include "quorvane/testing/dat_writer.hpp"

int main(int argc, char** argv) {
  using namespace quorvane;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IN.dat OUT.dat\n", argv[0]);
    return 2;
  }
  auto db = DatDatabase::open(argv[1]);
  if (!db) {
    std::fprintf(stderr, "%s: %s\n", argv[1], db.error().to_string().c_str());
    return 1;
  }
  const bool portal = db->header.dataset == DatHeader::DATASET_PORTAL;
  const auto entries = db->files.entries();
  try {
    testing::DatFileWriter writer(argv[2], db->header.block_size,
                                  portal ? testing::DatFlavour::Portal : testing::DatFlavour::Cell);
    std::size_t changed = 0, removed = 0, added = 0;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const auto& entry = entries[k];
      auto bytes = db->get_file(entry.id);
      if (!bytes) {
        std::fprintf(stderr, "%s: 0x%08X: %s\n", argv[1], entry.id, bytes.error().to_string().c_str());
        return 1;
      }
      if (k % 100 == 37 && !bytes->empty()) {
        if (portal && k % 1000 == 537) {
          // The kind's own prefix with an id past the generator's ranges.
          const std::uint32_t id = (entry.id & 0xFF000000u) | 0x00F00000u | (entry.id & 0xFFFFu);
          if (!db->files.contains(id)) {
            writer.add(id, *bytes, entry.is_compressed());
            ++removed, ++added;
            continue;
          }
        }
        bytes->back() ^= 1;
        ++changed;
      }
      writer.add(entry.id, *bytes, entry.is_compressed());
    }
    writer.finish();
    std::printf("%zu entries: %zu changed, %zu removed, %zu added\n", entries.size(), changed, removed, added);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[2], e.what());
    return 1;
  }
  return 0;
}
