/*
 * Tests for DatDatabase, run on images built by the testing kit's DatWriter and on malformed
 * images from its helpers. Most tests open each image twice, once from bytes held in memory and
 * once from a temporary file, and expect the same answers from both: header fields, the directory
 * listing, file contents, batched stream views against single reads, and error kinds and texts.
 * Damaged images check which failures surface at open and which at read. Other tests cover
 * resolvers that route by namespace, reads from four threads on one opened database, and the
 * environment variable that names the portal database path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quorvane/dat/dev_paths.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/testing/dat_writer.hpp"

using namespace quorvane;
namespace kit = quorvane::testing;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds `size` bytes that depend only on `seed`, so the same call rebuilds the expected data
// later. When a draw is divisible by five, the byte comes from a second draw. Otherwise it is k/7
// cut to a byte, giving runs of seven equal values: k = 0..6 give 0 and k = 7..13 give 1.
Bytes pattern(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  std::mt19937 rng(seed);
  // Compressible: short runs of a few symbols.
  for (std::size_t k = 0; k < size; ++k) out[k] = static_cast<std::uint8_t>(rng() % 5 == 0 ? rng() : k / 7);
  return out;
}

// A temporary file removed when the test ends.
class TempFile {
 public:
  // The name joins the process id with a counter that rises on each construction, so two files
  // from one run never share a path.
  explicit TempFile(std::span<const std::uint8_t> bytes)
      : path_(std::filesystem::temp_directory_path() /
              ("quorvane_dat_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) + ".dat")) {
    kit::write_file(path_, bytes);
  }
  // Removes the file when the object goes out of scope, so a test that reopens or shrinks the file
  // must do it while the object lives.
  ~TempFile() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  // Shared by every TempFile in the process. It is incremented only in the constructor.
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// The same database held in memory and read from a file.
std::vector<Result<DatDatabase>> both_ways(const Bytes& bytes, const TempFile& file) {
  std::vector<Result<DatDatabase>> out;
  out.push_back(DatDatabase::from_bytes(bytes));
  out.push_back(DatDatabase::open(file.path()));
  return out;
}

// Expects opening to fail and returns its error. If it opens anyway, the test is already marked
// failed, and a made-up error is returned so the caller's checks on the kind fail too instead of
// reading an error that isn't there.
DatError open_error(Bytes bytes) {
  auto db = DatDatabase::from_bytes(std::move(bytes));
  EXPECT_FALSE(db);
  return db ? DatError::other("opened") : db.error();
}

// Expects the image to open and the read of `id` to fail, and returns whichever error came first.
// A read that succeeds gives a made-up error, as open_error does.
DatError read_error(Bytes bytes, std::uint32_t id) {
  auto db = DatDatabase::from_bytes(std::move(bytes));
  EXPECT_TRUE(db) << (db ? "" : db.error().to_string());
  if (!db) return db.error();
  auto file = db->get_file(id);
  EXPECT_FALSE(file);
  return file ? DatError::other("read") : file.error();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// Covers five block sizes, each with straight and scattered block chains. The five include 5, a
// size that leaves only a byte past a four-byte link word, and 1000, which is not a power of two.
TEST(DatDatabase, ServesEveryFileOverBlockSizesAndLayouts) {
  for (const std::uint32_t block_size : {5u, 64u, 1000u, 1024u, 4096u}) {
    for (const bool scatter : {false, true}) {
      kit::DatWriter writer(block_size);
      if (scatter) writer.scatter_blocks(block_size);
      std::map<std::uint32_t, Bytes> expected;
      for (std::uint32_t k = 0; k < 200; ++k) {
        // Ids step by 3 from 0x06000000, so 0x06000001 lies between two stored ids and is never
        // written.
        const std::uint32_t id = 0x06000000 + k * 3;
        // Every 17th file is empty. The others take (k*37) % 3000 bytes: k = 1 gives 37 and k =
        // 100 gives 700. Every third file asks for compression.
        expected[id] = pattern(k % 17 == 0 ? 0 : (k * 37) % 3000, k);
        writer.add(id, expected[id], k % 3 == 0);
      }
      const kit::DatImage image = writer.build();
      const TempFile on_disk(image.bytes);
      // Held in memory and read from a file.
      for (auto& db : both_ways(image.bytes, on_disk)) {
        ASSERT_TRUE(db) << db.error().to_string();
        EXPECT_EQ(db->header, image.layout.header);
        EXPECT_EQ(db->files.size(), image.layout.entries.size());
        // Each parsed entry must equal the writer's record for the same id, whatever order the
        // directory lists them in.
        for (const auto& entry : db->files) EXPECT_EQ(entry, image.layout.entries.at(entry.id));
        for (const auto& [id, data] : expected) {
          auto file = db->get_file(id);
          ASSERT_TRUE(file) << block_size << " " << id << ": " << file.error().to_string();
          EXPECT_EQ(*file, data) << block_size << " " << id;
        }
        // The absent id is printed as eight hex digits in the NotFound text.
        EXPECT_EQ(db->get_file(0x06000001).error().to_string(), "File ID 06000001 not found in provider");
      }
    }
  }
}

// The writer's flavour decides the header's retail namespace. Neither gives no namespace, and the
// label then falls back to an empty string.
TEST(DatDatabase, HeaderFieldsAndNamespaceHint) {
  const struct {
    kit::DatFlavour flavour;
    std::optional<std::string_view> ns;
  } cases[] = {{kit::DatFlavour::Portal, EOR_PORTAL_NAMESPACE},
               {kit::DatFlavour::Cell, EOR_CELL_NAMESPACE},
               {kit::DatFlavour::Neither, std::nullopt}};
  for (const auto& c : cases) {
    kit::DatWriter writer(256, c.flavour);
    writer.add(0x01000001, Bytes{1});
    auto db = DatDatabase::from_bytes(writer.build().bytes);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->header.retail_namespace(), c.ns);
    EXPECT_EQ(db->namespace_label(), c.ns.value_or(""));
    EXPECT_EQ(db->header.block_size, 256u);
  }
}

// A writer with no files still builds an image that opens. Its root offset is 0, and even id 0 is
// NotFound.
TEST(DatDatabase, EmptyDirectory) {
  auto db = DatDatabase::from_bytes(kit::DatWriter(1024).build().bytes);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->header.root_offset, 0u);
  EXPECT_TRUE(db->files.empty());
  EXPECT_EQ(db->get_file(0).error().kind(), DatError::Kind::NotFound);
  EXPECT_FALSE(db->has_namespace(EOR_PORTAL_NAMESPACE));
}

// 5000 bytes of runs compress to fewer stored bytes. The entry's size is the stored length, while
// get_file and the metadata both give the 5000 bytes of declared length.
TEST(DatDatabase, CompressedEntryReturnsDeclaredLength) {
  const Bytes data = pattern(5000, 1);
  kit::DatWriter writer(512);
  writer.add(0x06000001, data, true);
  auto db = DatDatabase::from_bytes(writer.build().bytes);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->files.contains(0x06000001));
  const DatFileEntry& entry = *db->files.find(0x06000001);
  EXPECT_TRUE(entry.is_compressed());
  EXPECT_LT(entry.size, data.size());
  EXPECT_EQ(db->get_file(0x06000001).value(), data);
  const auto meta = db->get_metadata_by_key({EOR_PORTAL_NAMESPACE, 0x06000001});
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->size, data.size());
  EXPECT_FALSE(meta->is_pruned);
}

// resource_sizes works on a whole listing at once and must agree, entry by entry, with the size
// the metadata reports for that id.
TEST(DatDatabase, ResourceSizesOfAWholeDirectoryMatchTheMetadata) {
  // Compressed entries close together (read as one piece) and far apart
  // (large entries between them), over block sizes that hold the declared
  // size in the first block and one that splits it.
  for (const std::uint32_t block_size : {5u, 64u, 1024u}) {
    for (const bool scatter : {false, true}) {
      kit::DatWriter writer(block_size);
      if (scatter) writer.scatter_blocks(block_size);
      for (std::uint32_t k = 0; k < 300; ++k) {
        // Every 40th file is 40000 bytes and stored plain, which spaces the compressed files
        // apart. Odd k among the rest are compressed, and the +1 keeps every size above zero.
        const bool large = k % 40 == 0;
        writer.add(0x06000000 + k, pattern(large ? 40000 : (k * 37) % 3000 + 1, k), !large && k % 2 == 1);
      }
      const kit::DatImage image = writer.build();
      const TempFile on_disk(image.bytes);
      // Runs the comparison on an already opened database, so it can be repeated after the file
      // shrinks underneath it.
      const auto expect_metadata_sizes = [&](const DatDatabase& db) {
        const auto entries = db.files.entries();
        const auto sizes = db.resource_sizes(entries);
        ASSERT_EQ(sizes.size(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
          EXPECT_EQ(sizes[i], db.get_metadata_by_key({EOR_PORTAL_NAMESPACE, entries[i].id})->size)
              << block_size << " " << entries[i].id;
        }
      };
      for (auto& db : both_ways(image.bytes, on_disk)) {
        ASSERT_TRUE(db);
        expect_metadata_sizes(*db);
      }
      // Cut short after opening: the sizes it lost fall back to the stored ones.
      auto db = DatDatabase::open(on_disk.path());
      ASSERT_TRUE(db);
      // Halving the file drops the blocks of many entries. Each size they lose must then fall back
      // the same way in resource_sizes and in the metadata.
      std::filesystem::resize_file(on_disk.path(), image.bytes.size() / 2);
      expect_metadata_sizes(*db);
    }
  }
}

// Block size 64 with scattered blocks makes the 1500-byte stored file follow its chain across
// jumps. Only 0x06000002 is compressed.
TEST(DatDatabase, ReadsIntoRoomOfTheCallers) {
  // A stored stream over blocks that jump, an LRS stream and an empty file,
  // read into room the caller owns, through a resolver as a binding does.
  kit::DatWriter writer(64, kit::DatFlavour::Portal);
  writer.scatter_blocks(64);
  const std::map<std::uint32_t, Bytes> expected{
      {0x06000001, pattern(1500, 2)}, {0x06000002, pattern(900, 3)}, {0x06000003, {}}};
  for (const auto& [id, data] : expected) writer.add(id, data, id == 0x06000002);
  // value() ends the test if the image does not open. The resolver takes shared pointers, so the
  // database is handed over as one.
  auto db = std::make_shared<DatDatabase>(DatDatabase::from_bytes(writer.build().bytes).value());
  const LayeredResourceResolver stack({db});
  for (const auto& [id, data] : expected) {
    const ResourceKey key{EOR_PORTAL_NAMESPACE, id};
    // The room is sized from the metadata, which for the compressed file is the declared length,
    // not the stored one.
    Bytes room(stack.get_metadata_by_key(key)->size);
    ASSERT_TRUE(stack.read_file_into(key, room)) << id;
    EXPECT_EQ(room, data) << id;
    // Room of another length than the resource's is refused, not filled in part.
    for (const std::size_t wrong : {data.size() + 1, data.empty() ? 0 : data.size() - 1}) {
      if (wrong == data.size()) continue;
      Bytes other(wrong);
      EXPECT_EQ(stack.read_file_into(key, other).error().kind(), DatError::Kind::Corruption) << id << " " << wrong;
    }
  }
  Bytes room(1);
  // An id the database never listed is NotFound through the resolver.
  EXPECT_EQ(stack.read_file_into({EOR_PORTAL_NAMESPACE, 0x06000004}, room).error().kind(), DatError::Kind::NotFound);
  // Asked directly, a Portal-flavoured database refuses a Cell key for an id it holds.
  EXPECT_EQ(db->read_file_into({EOR_CELL_NAMESPACE, 0x06000001}, room).error().kind(), DatError::Kind::NotFound);
}

// What view_files_data gives for `entries`, each as read_file_data's result
// would print: the bytes, or the error text. The views are read twice, a
// smaller batch first, so that memory kept from one batch to the next is
// used again.
std::vector<std::string> files_data_outcomes(const DatDatabase& db, const std::vector<DatFileEntry>& entries) {
  // The views object lives across both calls. The first call fills it for the first half of the
  // list (for 201 entries, 100 of them), and the second must fully replace those results.
  DatDatabase::StreamViews views;
  db.view_files_data(std::span(entries).first(entries.size() / 2), views);
  db.view_files_data(entries, views);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Each index gets its own result, so one broken entry yields an error in its slot without
    // hiding the others.
    const auto stream = views.stream(i);
    if (!stream) {
      out.push_back("error: " + stream.error().to_string());
      continue;
    }
    std::string bytes;
    // A stream comes in pieces, one for each stretch of contiguous bytes. Joining them gives the
    // same string form one_by_one builds.
    for (const auto piece : *stream) bytes.append(piece.begin(), piece.end());
    out.push_back(bytes);
  }
  return out;
}

// Reads each entry alone by its offset and stored size, and formats each result exactly like
// files_data_outcomes so the two vectors can be compared whole.
std::vector<std::string> one_by_one(const DatDatabase& db, const std::vector<DatFileEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    const auto data = db.read_file_data(entry.offset, entry.size);
    out.push_back(data ? std::string(data->begin(), data->end()) : "error: " + data.error().to_string());
  }
  return out;
}

TEST(DatDatabase, ManyFilesAtOnceReadAsEachAlone) {
  // Straight and scattered chains, neighbours and entries far apart, one
  // larger than a read's window, the same entry twice, and a database cut
  // short after opening (its lost entries fail as they do alone).
  for (const std::uint32_t block_size : {5u, 64u, 1024u}) {
    for (const bool scatter : {false, true}) {
      kit::DatWriter writer(block_size);
      if (scatter) writer.scatter_blocks(block_size);
      for (std::uint32_t k = 0; k < 200; ++k) {
        // Entry 7 is 3 << 20 = 3145728 bytes, bigger than one read's window. Every 40th entry is
        // 40000 bytes, and the rest follow (k*37) % 3000, so k = 1 gives 37 bytes.
        const std::size_t size = k == 7 ? (3u << 20) : k % 40 == 0 ? 40000 : (k * 37) % 3000;
        writer.add(0x06000000 + k, pattern(size, k), k % 2 == 1);
      }
      const kit::DatImage image = writer.build();
      const TempFile on_disk(image.bytes);
      std::vector<DatFileEntry> entries;
      for (const auto& [id, entry] : image.layout.entries) entries.push_back(entry);
      // Puts the first entry at the end again, so the batch must answer the same entry at two
      // indices.
      entries.push_back(entries.front());
      for (auto& db : both_ways(image.bytes, on_disk)) {
        ASSERT_TRUE(db);
        EXPECT_EQ(files_data_outcomes(*db, entries), one_by_one(*db, entries)) << block_size << " " << scatter;
      }
      auto db = DatDatabase::open(on_disk.path());
      ASSERT_TRUE(db);
      // Shrinks the file after opening, so entries whose blocks fell beyond the new end must fail
      // in the batch exactly as they do alone.
      std::filesystem::resize_file(on_disk.path(), image.bytes.size() / 2);
      EXPECT_EQ(files_data_outcomes(*db, entries), one_by_one(*db, entries)) << block_size << " " << scatter;
    }
  }
  // Broken chains give the errors they give alone.
  for (const auto& bytes : {kit::dat_with_looping_chain(), kit::dat_with_chain_past_end(),
                            kit::dat_with_entry_size(0xFFFFFFF0), kit::dat_with_entry_size(2000)}) {
    const TempFile on_disk(bytes);
    for (auto& db : both_ways(bytes, on_disk)) {
      ASSERT_TRUE(db);
      const std::vector<DatFileEntry> entries(db->files.begin(), db->files.end());
      const auto outcomes = files_data_outcomes(*db, entries);
      EXPECT_EQ(outcomes, one_by_one(*db, entries));
    }
  }
}

TEST(DatDatabase, ZeroSizeAndShortChains) {
  kit::DatWriter writer(64);
  // add returns the writer, so calls chain. Entry 0x06000002 is zero-sized.
  writer.add(0x06000001, pattern(150, 2)).add(0x06000002, {});
  kit::DatImage image = writer.build();
  const DatFileEntry entry = image.layout.entries.at(0x06000001);
  // The chain ends at the first block: the rest is read contiguously after its link word.
  std::memset(image.bytes.data() + entry.offset, 0, 4);
  const Bytes contiguous(image.bytes.begin() + entry.offset + 4, image.bytes.begin() + entry.offset + 4 + 150);
  const TempFile on_disk(image.bytes);
  for (auto& db : both_ways(image.bytes, on_disk)) {
    ASSERT_TRUE(db);
    EXPECT_EQ(db->get_file(0x06000001).value(), contiguous);
    EXPECT_EQ(db->get_file(0x06000002).value(), Bytes{});
    // Size 0 touches nothing, even at an offset outside the file.
    EXPECT_EQ(db->read_file_data(0xFFFFFFF0, 0).value(), Bytes{});
  }
}

// Each length cuts the image inside the named header field. The error is end-of-input with a
// single context line naming that field, and cuts at 0 and at 0x140 both land in magic.
TEST(DatDatabase, TruncatedHeaderNamesTheField) {
  const struct {
    std::size_t length;
    const char* field;
  } cases[] = {{0, "magic"}, {0x140, "magic"}, {0x146, "block_size"}, {0x17C, "version_string"},
               {0x18C, "version_minor"}};
  for (const auto& c : cases) {
    const DatError e = open_error(kit::dat_truncated(c.length));
    ASSERT_EQ(e.kind(), DatError::Kind::BinRead) << c.length;
    EXPECT_TRUE(e.bin_read_error().is_eof());
    EXPECT_EQ(e.bin_read_error().contexts,
              std::vector<std::string>{std::string("While parsing field '") + c.field + "' in DatHeader"});
  }
}

TEST(DatDatabase, OverfullNodeFailsAtFirstMissingEntry) {
  // Each count is larger than the entries the node's bytes can hold, so parsing runs out of input
  // at the first missing entry. Even 0xFFFFFFFF gets that far instead of being refused up front.
  for (const std::uint32_t count : {62u, 1000u, 0xFFFFFFFFu}) {
    const DatError e = open_error(kit::dat_with_entry_count(count));
    ASSERT_EQ(e.kind(), DatError::Kind::BinRead) << count;
    EXPECT_TRUE(e.bin_read_error().is_eof());
    // bit_flags is where an entry's parse starts, so the context names it.
    EXPECT_EQ(e.bin_read_error().contexts, std::vector<std::string>{"While parsing field 'bit_flags' in DatFileEntry"});
  }
  // A count the image really holds opens.
  EXPECT_TRUE(DatDatabase::from_bytes(kit::dat_with_entry_count(1)));
}

TEST(DatDatabase, BrokenStructuresAreCorruption) {
  const struct {
    const char* name;
    Bytes bytes;
    const char* message;
  } at_open[] = {
      {"block size 4", kit::dat_with_block_size(4), "block size 4 leaves no room"},
      {"block size 0", kit::dat_with_block_size(0), "block size 0 leaves no room"},
      {"cyclic directory", kit::dat_with_cyclic_directory(), "is reached twice"},
      {"shared node", kit::dat_with_shared_node(), "is reached twice"},
      {"deep directory", kit::dat_with_directory_depth(40), "deeper than 32 levels"},
  };
  // These faults are found while the directory is walked at open. Each message begins with the
  // Corruption prefix and carries its own detail.
  for (const auto& c : at_open) {
    const DatError e = open_error(c.bytes);
    EXPECT_EQ(e.kind(), DatError::Kind::Corruption) << c.name << ": " << e.to_string();
    EXPECT_TRUE(contains(e.to_string(), std::string("Corruption detected: ")) && contains(e.to_string(), c.message))
        << c.name << ": " << e.to_string();
  }
  // Depth 20 is under the 32-level limit that the deep-directory message names, so it opens.
  EXPECT_TRUE(DatDatabase::from_bytes(kit::dat_with_directory_depth(20)));

  const struct {
    const char* name;
    Bytes bytes;
    const char* message;
  } at_read[] = {
      {"looping chain", kit::dat_with_looping_chain(), "loops back"},
      {"chain past the end", kit::dat_with_chain_past_end(), "outside the database"},
      {"size beyond the file", kit::dat_with_entry_size(0xFFFFFFF0), "more than the whole database"},
  };
  // These images open, and only reading 0x06000001 walks the broken chain or checks its size
  // against the database.
  for (const auto& c : at_read) {
    const DatError e = read_error(c.bytes, 0x06000001);
    EXPECT_EQ(e.kind(), DatError::Kind::Corruption) << c.name << ": " << e.to_string();
    EXPECT_TRUE(contains(e.to_string(), c.message)) << c.name << ": " << e.to_string();
  }
}

// A directory of a root and leaves, one node to a block, whose entries'
// ids are rewritten in place. File k holds the four bytes of k, so reading
// an id tells which entry it was served from.
class DamagedDirectory {
 public:
  // The id of file 0. File k has id FIRST_ID + k.
  static constexpr std::uint32_t FIRST_ID = 0x06000000;
  // 150 four-byte files in 2048-byte blocks give a root and at least two leaves. The test asserts
  // this before using positions 0, 1, 2 and last.
  DamagedDirectory() {
    kit::DatWriter writer(2048);
    for (std::uint32_t k = 0; k < 150; ++k) {
      Bytes data(4);
      std::memcpy(data.data(), &k, 4);
      writer.add(FIRST_ID + k, std::move(data));
    }
    image_ = writer.build();
  }
  std::size_t node_count() const { return image_.layout.node_offsets.size(); }
  // Copies the four id bytes raw from the current image, so after set_id it reads the new value.
  std::uint32_t id_at(std::size_t node, std::size_t slot) const {
    std::uint32_t id = 0;
    std::memcpy(&id, image_.bytes.data() + id_offset(node, slot), 4);
    return id;
  }
  // Writes in place. Only the id changes, and the entry's offset and size stay those of the file
  // first written there.
  void set_id(std::size_t node, std::size_t slot, std::uint32_t id) {
    std::memcpy(image_.bytes.data() + id_offset(node, slot), &id, 4);
  }
  const Bytes& bytes() const { return image_.bytes; }

 private:
  // Past the block's link word, the 62 branches and the entry count; the id
  // is an entry's second word.
  std::size_t id_offset(std::size_t node, std::size_t slot) const {
    // For slot 2 this is the node offset + 4 + 4*62 + 4 + 2*DatFileEntry::SIZE + 4.
    return image_.layout.node_offsets.at(node) + 4 + 4 * DatDirectoryNode::BRANCHES + 4 + slot * DatFileEntry::SIZE + 4;
  }
  kit::DatImage image_;
};

TEST(DatDatabase, DamagedDirectoryListsInIdOrderAndKeepsTheLastEntryOfAnId) {
  // Positions are (node, slot), nodes in depth-first order: 0 is the root,
  // 1 its first leaf, `last` its last.
  using Slot = std::pair<std::size_t, std::size_t>;
  // An undamaged copy that answers which id each slot held before any rewrite.
  const DamagedDirectory sound;
  ASSERT_GE(sound.node_count(), 3u);
  const std::size_t last = sound.node_count() - 1;
  const struct {
    const char* name;
    std::vector<std::pair<Slot, Slot>> copies;  ///< (to, from): the id at `from` written at `to`
    std::vector<std::pair<Slot, Slot>> serves;  ///< (id of, data of), ids as first written
    std::vector<Slot> gone;                     ///< ids no longer listed
  } cases[] = {
      {"sound", {}, {}, {}},
      {"a leaf's first two entries swapped",
       {{{1, 0}, {1, 1}}, {{1, 1}, {1, 0}}},
       {{{1, 0}, {1, 1}}, {{1, 1}, {1, 0}}},
       {}},
      {"a node listing an id twice keeps the later slot", {{{1, 3}, {1, 2}}}, {{{1, 2}, {1, 3}}}, {{1, 3}}},
      {"a leaf repeating the root's id wins over the root", {{{1, 0}, {0, 0}}}, {{{0, 0}, {1, 0}}}, {{1, 0}}},
      {"the root repeating a leaf's id loses to the leaf", {{{0, 0}, {2, 0}}}, {{{2, 0}, {2, 0}}}, {{0, 0}}},
      {"a later leaf repeating an earlier one's id wins", {{{last, 0}, {1, 0}}}, {{{1, 0}, {last, 0}}}, {{last, 0}}},
  };
  // Gives the file number first written at a slot, which is the four-byte value that slot's data
  // holds.
  const auto index_of = [&](Slot slot) { return sound.id_at(slot.first, slot.second) - DamagedDirectory::FIRST_ID; };
  for (const auto& c : cases) {
    DamagedDirectory damaged;
    // Each case starts from a fresh image and copies ids from the sound one, so earlier rewrites
    // never carry over.
    for (const auto& [to, from] : c.copies) damaged.set_id(to.first, to.second, sound.id_at(from.first, from.second));
    // Each listed id serves the file it was first written with, unless the case says otherwise.
    std::map<std::uint32_t, std::uint32_t> expected;
    for (std::uint32_t k = 0; k < 150; ++k) expected[DamagedDirectory::FIRST_ID + k] = k;
    for (const auto& slot : c.gone) expected.erase(sound.id_at(slot.first, slot.second));
    for (const auto& [id_of, data_of] : c.serves) expected[sound.id_at(id_of.first, id_of.second)] = index_of(data_of);

    const TempFile on_disk(damaged.bytes());
    for (auto& db : both_ways(damaged.bytes(), on_disk)) {
      ASSERT_TRUE(db) << c.name << ": " << db.error().to_string();
      std::vector<std::uint32_t> listed;
      // for_each_entry must list the same ids in the same order as iterating files.
      ASSERT_TRUE(db->for_each_entry([&](const SourceEntry& entry) { listed.push_back(entry.file_id); }));
      std::vector<std::uint32_t> iterated;
      std::map<std::uint32_t, std::uint32_t> served;
      for (const auto& entry : db->files) {
        iterated.push_back(entry.id);
        // find returns the address of the entry being iterated, so lookup and iteration share one
        // stored copy of each entry.
        EXPECT_EQ(db->files.find(entry.id), &entry) << c.name;
        const auto file = db->get_file(entry.id);
        ASSERT_TRUE(file && file->size() == 4) << c.name << " " << std::hex << entry.id;
        std::memcpy(&served[entry.id], file->data(), 4);
      }
      EXPECT_EQ(served, expected) << c.name;
      EXPECT_EQ(iterated, listed) << c.name;
      // Listing stays sorted by id with no repeats, whatever order the damaged nodes hold.
      EXPECT_TRUE(std::ranges::is_sorted(iterated) && std::ranges::adjacent_find(iterated) == iterated.end()) << c.name;
      for (const auto& slot : c.gone) {
        const std::uint32_t id = sound.id_at(slot.first, slot.second);
        EXPECT_FALSE(db->files.contains(id)) << c.name;
        EXPECT_EQ(db->get_file(id).error().kind(), DatError::Kind::NotFound) << c.name;
      }
    }
  }
}

// Asks for a size smaller than the whole file, so the size check passes, but the stream starts far
// enough in that reading runs past the end.
TEST(DatDatabase, ReadsPastTheEndAreIoErrors) {
  // A size the file could hold, but not from where the stream starts.
  const std::size_t file_length = kit::dat_truncated(SIZE_MAX).size();
  const Bytes bytes = kit::dat_with_entry_size(static_cast<std::uint32_t>(file_length - 16));
  const DatError e = read_error(bytes, 0x06000001);
  EXPECT_EQ(e.kind(), DatError::Kind::Io);
  EXPECT_EQ(e.to_string(), "IO error: failed to fill whole buffer");

  const TempFile on_disk(bytes);
  for (auto& db : both_ways(bytes, on_disk)) {
    ASSERT_TRUE(db);
    EXPECT_EQ(db->get_file(0x06000001).error().to_string(), "IO error: failed to fill whole buffer");
    // Eight bytes at 0xFFFFFFF0 fall past the end and give the same Io text, unlike the size-0
    // read that touches nothing.
    EXPECT_EQ(db->read_file_data(0xFFFFFFF0, 8).error().to_string(), "IO error: failed to fill whole buffer");
  }
}

TEST(DatDatabase, OpenFromPath) {
  kit::DatWriter writer(1024, kit::DatFlavour::Cell);
  writer.add(0xA9B4FFFF, pattern(300, 3));
  const TempFile file(writer.build().bytes);
  auto db = DatDatabase::open(file.path());
  ASSERT_TRUE(db) << db.error().to_string();
  EXPECT_EQ(db->get_file(0xA9B4FFFF).value(), pattern(300, 3));
  // Moving keeps the mapping usable.
  DatDatabase moved = std::move(*db);
  EXPECT_EQ(moved.get_file(0xA9B4FFFF).value(), pattern(300, 3));

  // A label given at open replaces the header's namespace, and an empty one is refused.
  auto relabelled = DatDatabase::open(file.path(), "derived/test");
  ASSERT_TRUE(relabelled);
  EXPECT_TRUE(relabelled->has_namespace("derived/test"));
  EXPECT_FALSE(relabelled->has_namespace(EOR_CELL_NAMESPACE));
  EXPECT_EQ(DatDatabase::open(file.path(), "").error().kind(), DatError::Kind::InvalidNamespace);

  const auto missing = file.path().string() + ".missing";
  auto none = DatDatabase::open(missing);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), DatError::Kind::PathError);
  // The PathError text carries the path and the operating system's error text.
  EXPECT_EQ(none.error().to_string(), "Failed to open file at " + missing + ": No such file or directory (os error 2)");
}

TEST(DatDatabase, AnswersOnlyItsOwnNamespaceInAResolver) {
  kit::DatWriter portal_writer(1024, kit::DatFlavour::Portal);
  portal_writer.add(0x1234, Bytes{0xAA});
  kit::DatWriter cell_writer(1024, kit::DatFlavour::Cell);
  cell_writer.add(0x1234, Bytes{0xBB});
  auto portal = std::make_shared<DatDatabase>(DatDatabase::from_bytes(portal_writer.build().bytes).value());
  auto cell = std::make_shared<DatDatabase>(DatDatabase::from_bytes(cell_writer.build().bytes).value());

  // Both databases hold id 0x1234, so only the key's namespace decides which bytes come back.
  LayeredResourceResolver resolver({portal, cell});
  EXPECT_EQ(resolver.get_file_by_key({EOR_CELL_NAMESPACE, 0x1234}).value(), Bytes{0xBB});
  EXPECT_EQ(resolver.get_file_by_key({EOR_PORTAL_NAMESPACE, 0x1234}).value(), Bytes{0xAA});
  EXPECT_EQ(resolver.get_file_by_key({"derived/test", 0x1234}).error().kind(), DatError::Kind::NotFound);
  EXPECT_EQ(portal->get_file_by_key({EOR_CELL_NAMESPACE, 0x1234}).error().kind(), DatError::Kind::NotFound);
  // No metadata is given for a namespace the database does not answer.
  EXPECT_FALSE(portal->get_metadata_by_key({EOR_CELL_NAMESPACE, 0x1234}));
  EXPECT_TRUE(portal->exists_by_key({EOR_PORTAL_NAMESPACE, 0x1234}));
  EXPECT_TRUE(resolver.has_namespace(EOR_CELL_NAMESPACE));
}

TEST(DatDatabase, HundredThousandEntriesAndConcurrentReads) {
  constexpr std::uint32_t count = 100000;
  kit::DatWriter writer(64);
  // Scattered blocks make each small file's chain jump across the image.
  writer.scatter_blocks(7);
  for (std::uint32_t k = 0; k < count; ++k) {
    // Each file is 4 to 16 bytes, and its first four bytes hold k, so a reader can tell which file
    // it received.
    Bytes data(4 + k % 13);
    std::memcpy(data.data(), &k, 4);
    writer.add(0x0E000000 + k, std::move(data), k % 4 == 0);
  }
  const kit::DatImage image = writer.build();
  // More than 100000 / 61 = 1639 nodes, so the directory spreads over many nodes rather than
  // fitting in a few.
  EXPECT_GT(image.layout.node_offsets.size(), count / 61);
  const TempFile file(image.bytes);
  auto opened = DatDatabase::open(file.path());
  ASSERT_TRUE(opened) << opened.error().to_string();
  const DatDatabase& db = *opened;
  ASSERT_EQ(db.files.size(), count);

  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Thread t reads every k with k % 4 == t. It counts only into its own slot of failures, so no
    // two threads write the same element.
    threads.emplace_back([&, t] {
      for (std::uint32_t k = static_cast<std::uint32_t>(t); k < count; k += 4) {
        auto file = db.get_file(0x0E000000 + k);
        std::uint32_t stored = 0;
        // The comma expression copies the first four bytes, and only when the size matched, then
        // compares them to k.
        if (!file || file->size() != 4 + k % 13 || (std::memcpy(&stored, file->data(), 4), stored != k)) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(DatDatabase, PortalPathFromEnvironment) {
  // Keeps any value set before the test, so it can be put back at the end.
  const char* previous = std::getenv("QUORVANE_PORTAL_DAT");
  const std::string saved = previous != nullptr ? previous : "";
  const TempFile file(Bytes{1});

  ::setenv("QUORVANE_PORTAL_DAT", file.path().c_str(), 1);
  EXPECT_EQ(get_portal_dat_path(), file.path());
  const std::string missing = file.path().string() + ".missing";
  ::setenv("QUORVANE_PORTAL_DAT", missing.c_str(), 1);
  // A path that does not exist is not returned as set.
  EXPECT_NE(get_portal_dat_path(), std::filesystem::path(missing));

  // No ASSERT comes before this point, so the variable is restored even when an EXPECT above
  // fails.
  if (previous != nullptr) {
    ::setenv("QUORVANE_PORTAL_DAT", saved.c_str(), 1);
  } else {
    ::unsetenv("QUORVANE_PORTAL_DAT");
  }
}

TEST(DatDatabase, RetailPortalDatabase) {
  const char* env = std::getenv("QUORVANE_PORTAL_DAT");
  // Needs a real portal database, so it runs only where the variable points to one.
  if (env == nullptr) GTEST_SKIP() << "QUORVANE_PORTAL_DAT is not set";
  auto db = DatDatabase::open(env);
  ASSERT_TRUE(db) << db.error().to_string();
  EXPECT_EQ(db->header.retail_namespace(), EOR_PORTAL_NAMESPACE);
  EXPECT_GT(db->files.size(), 1000u);
  int read = 0;
  // Reads only the first 50 entries. A plain entry must come back at its stored size, while a
  // compressed one may be longer.
  for (const auto& entry : db->files) {
    auto file = db->get_file(entry.id);
    ASSERT_TRUE(file) << entry.id;
    if (!entry.is_compressed()) {
      EXPECT_EQ(file->size(), entry.size);
    }
    if (++read == 50) break;
  }
  // Game tables sit at fixed ids.
  EXPECT_TRUE(db->get_file(0x0E000004));
}
