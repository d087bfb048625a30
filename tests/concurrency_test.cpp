// Several threads reading through one open database or archive at once get
// exactly the bytes a single thread gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/testing/archive_kit.hpp"
#include "quorvane/testing/dat_writer.hpp"

using namespace quorvane;
namespace kit = quorvane::testing;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Six threads each make four shuffled passes, so every key is read 24 times under contention.
constexpr int THREADS = 6;
constexpr int ROUNDS = 4;

// Writes the bytes to a new file in the system temp directory and removes it when destroyed, so
// the file lasts as long as the test scope holding it.
class TempFile {
 public:
  TempFile(std::span<const std::uint8_t> bytes, const std::string& suffix)
      : path_(fs::temp_directory_path() /
              ("quorvane_concurrency_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) + suffix)) {
    kit::write_file(path_, bytes);
  }
  ~TempFile() { fs::remove(path_); }
  const fs::path& path() const { return path_; }

 private:
  // The process id and this counter keep file names apart, both across test binaries running at
  // once and across several files in one process.
  static inline int counter_ = 0;
  fs::path path_;
};

// Runs `read_all` on THREADS threads at once, each over the keys in its own
// shuffled order, ROUNDS times, and counts answers that differ from the
// single-threaded ones.
template <class Key, class Read>
int mismatches_under_load(const std::map<Key, Bytes>& expected, Read read) {
  // Keys are copied out so each thread can shuffle its own copy; expected is only read, through
  // at(), from every thread.
  std::vector<Key> keys;
  for (const auto& [key, bytes] : expected) keys.push_back(key);
  std::atomic<int> wrong{0};
  // ready acts as a start barrier: each thread counts itself in and spins until all THREADS have,
  // so the reads overlap instead of running one thread after another.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      std::vector<Key> order = keys;
      // Seeding with the thread index gives each thread a different but repeatable order.
      std::mt19937 rng(static_cast<std::uint32_t>(t));
      ready.fetch_add(1);
      while (ready.load() < THREADS) std::this_thread::yield();  // start together
      for (int round = 0; round < ROUNDS; ++round) {
        std::shuffle(order.begin(), order.end(), rng);
        for (const Key& key : order) {
          auto got = read(key);
          // A failed read and a read with wrong bytes count alike, one per bad read rather than
          // one per thread.
          if (!got || *got != expected.at(key)) wrong.fetch_add(1);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return wrong.load();
}

TEST(Concurrency, OneDatabaseServesManyThreads) {
  std::mt19937 rng(11);
  kit::DatWriter writer(256, kit::DatFlavour::Portal);
  writer.scatter_blocks(4);
  for (std::uint32_t k = 0; k < 150; ++k) {
    Bytes data(50 + rng() % 3000);
    // data starts zeroed, so b % 3 + k is just k. Every fourth file is therefore a single repeated
    // byte value, and it is exactly those files that are added with the flag set; the rest are
    // random bytes.
    for (auto& b : data) b = static_cast<std::uint8_t>(k % 4 == 0 ? b % 3 + k : rng());
    writer.add(0x06000000 + k * 3, std::move(data), k % 4 == 0);
  }
  const Bytes image = writer.build().bytes;
  const TempFile file(image, ".dat");

  auto from_file = DatDatabase::open(file.path());
  ASSERT_TRUE(from_file) << from_file.error().to_string();
  auto from_bytes = DatDatabase::from_bytes(image);
  ASSERT_TRUE(from_bytes) << from_bytes.error().to_string();

  // A file-backed and an in-memory database are driven the same way, and each is compared with its
  // own single-threaded reads.
  for (const DatDatabase* db : {&*from_file, &*from_bytes}) {
    std::map<std::uint32_t, Bytes> expected;
    for (const auto& entry : db->files) {
      auto bytes = db->get_file(entry.id);
      ASSERT_TRUE(bytes) << bytes.error().to_string();
      expected[entry.id] = *bytes;
    }
    EXPECT_EQ(expected.size(), 150u);
    EXPECT_EQ(mismatches_under_load(expected, [db](std::uint32_t id) { return db->get_file(id); }), 0);
    // Through the ResourceSource interface too, metadata included.
    EXPECT_EQ(mismatches_under_load(expected,
                                    [db](std::uint32_t id) -> Result<Bytes> {
                                      const ResourceKey key{EOR_PORTAL_NAMESPACE, id};
                                      auto meta = db->get_metadata_by_key(key);
                                      if (!meta) return std::unexpected(DatError::not_found(id));
                                      auto bytes = db->get_file_by_key(key);
                                      // A size that disagrees with the metadata turns a readable
                                      // file into an error, so metadata and data must agree under
                                      // concurrent use.
                                      if (bytes && bytes->size() != meta->size) return std::unexpected(DatError::other("size"));
                                      return bytes;
                                    }),
              0);
  }
}

TEST(Concurrency, OneArchiveServesManyThreadsFromEverySource) {
  std::mt19937 rng(12);
  const auto specs = kit::random_archive_entries(rng, 200, 0, 4000, {"eor/portal", "eor/cell", "mine"});
  const Bytes archive = kit::build_qva(specs);
  const TempFile file(archive, ".qva");
  std::map<std::pair<std::string, std::uint32_t>, Bytes> expected;
  for (const auto& wanted : specs) expected[{wanted.ns, wanted.file_id}] = wanted.data;

  struct Opened {
    const char* name;
    Result<QvaReader> reader;
  };
  std::vector<Opened> readers;
  // The same archive file is opened through three readers, each then shared by all threads.
  readers.push_back({"pread", QvaReader::open(file.path())});
  readers.push_back({"memory map", QvaReader::open_mmap(file.path())});
  readers.push_back({"bytes", QvaReader::from_bytes(archive)});
  for (const auto& [name, reader] : readers) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(reader) << reader.error().to_string();
    const QvaReader* r = &*reader;
    EXPECT_EQ(mismatches_under_load(expected,
                                    [r](const std::pair<std::string, std::uint32_t>& key) {
                                      return r->get_file_in_namespace(key.first, key.second);
                                    }),
              0);
    // Index walks and lookups by slot, interleaved with the reads above.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      // Each thread lists the entries itself and reads every one through its entry, which covers
      // index parsing and per-entry reads rather than lookup by namespace and id.
      threads.emplace_back([&] {
        for (int round = 0; round < ROUNDS; ++round) {
          auto entries = r->entries();
          // A failed or wrong-sized listing counts once and skips that round's reads.
          if (!entries || entries->size() != expected.size()) {
            wrong.fetch_add(1);
            continue;
          }
          for (const QvaEntry& entry : *entries) {
            auto data = r->read_entry_data(entry);
            if (!data || *data != expected.at({std::string(entry.namespace_str()), entry.file_id})) wrong.fetch_add(1);
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

}  // namespace
