// Overlay archives: resources made from edited PNG, WAV and record files,
// kept with a record of what they replaced; qv replace, qv overlay ls and
// check run as the qv binary on the sample world, and what the overlay
// changes seen through the stack's own exports (PNG and glb).

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/file_type/palette.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/dat/file_type/wave.hpp"
#include "quorvane/edit/overlay.hpp"
#include "quorvane/edit/png_read.hpp"
#include "quorvane/export/png.hpp"
#include "quorvane/testing/sample_world.hpp"

#include "file_helpers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::testing::sample_ids;
using nlohmann::json;
using quorvane::test_support::QvRun;
using quorvane::test_support::quote;
using quorvane::test_support::run_command;
using quorvane::test_support::read_bytes;
using quorvane::test_support::read_text;
using Bytes = std::vector<std::uint8_t>;

// All tests share one sample world and one scratch directory. Overlays and PNGs a test writes stay
// in dir_, and each archive name (mods.qva, base.qva, check.qva, choices.qva, foreign.qva,
// bad.qva) is used by one test only.
class OverlayTest : public ::testing::Test {
 protected:
  // The sample world is built once per run, in a directory named after the process id.
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / fmt::format("overlay_test_{}", ::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(qv({"sample", (dir_ / "world").string()}).status, 0);
    portal_ = (dir_ / "world" / "client_portal.dat").string();
    cell_ = (dir_ / "world" / "client_cell_1.dat").string();
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Runs the qv binary through run_command, passing dir_ as its third argument.
  static QvRun qv(const std::vector<std::string>& args) { return run_command(QV_EXE, args, dir_); }

  // Opens each path and stacks one layer per path, in the order given. Every path is expected to
  // open.
  static Catalogue open_base(const std::vector<std::string>& paths) {
    std::vector<Catalogue::Layer> layers;
    for (const auto& p : paths) layers.push_back(Catalogue::layer(p, *open_file(p)));
    return Catalogue(std::move(layers));
  }

  // Decodes a PNG file into RGBA pixels; the test expects the file to decode.
  static RgbaImage png_at(const fs::path& path) { return *read_png(read_bytes(path)); }

  // Encodes the image as an RGBA PNG named name in dir_ and returns its path, ready to hand to qv
  // replace.
  static fs::path write_png(const std::string& name, const RgbaImage& image) {
    const auto path = dir_ / name;
    const auto png = encode_png(image.width, image.height, PngChannels::Rgba, image.rgba);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    return path;
  }

  static inline fs::path dir_;
  static inline std::string portal_, cell_;
};

// The images a glb embeds, decoded.
std::vector<RgbaImage> glb_images(const Bytes& glb) {
  // glb layout under the glTF binary format: a 12-byte header, then the JSON chunk's 8-byte header
  // (length, type), with the JSON starting at offset 20. The value at offset 12 is the length of
  // that JSON chunk.
  const auto json_length = load_le<std::uint32_t>(glb.data() + 12);
  const json doc = json::parse(glb.begin() + 20, glb.begin() + 20 + json_length);
  // The binary chunk follows the JSON with its own 8-byte header. For example, a 1000-byte JSON
  // chunk puts the binary data at 20 + 1000 + 8 = 1028.
  const std::size_t bin = 20 + json_length + 8;
  std::vector<RgbaImage> images;
  // A glb without "images" gives an empty list. For each image, its bufferView gives an offset
  // into the binary chunk (0 when byteOffset is omitted) and a length.
  for (const auto& image : doc.value("images", json::array())) {
    const auto& view = doc["bufferViews"][image["bufferView"].get<std::size_t>()];
    const std::size_t offset = bin + view.value("byteOffset", 0u);
    images.push_back(*read_png(std::span(glb).subspan(offset, view["byteLength"].get<std::size_t>())));
  }
  return images;
}

TEST_F(OverlayTest, EveryTextureFormatRoundTripsThroughPng) {
  // Export each sample texture to PNG, bring it back unedited: the record
  // is the original's, byte for byte (DXT too: no block changed).
  const auto base = open_base({portal_});
  // Ten consecutive ids from FIRST_TEXTURE. Each goes out through qv export and back through
  // make_replacement with no overlay (nullptr), and exactly one resource must come back, equal to
  // the base's record.
  for (std::uint32_t id = FIRST_TEXTURE; id < FIRST_TEXTURE + 10; ++id) {
    const auto png = dir_ / fmt::format("{:08X}.png", id);
    ASSERT_EQ(qv({"export", portal_, fmt::format("0x{:08X}", id), "-o", png.string()}).status, 0);
    auto made = make_replacement(base, nullptr, "eor/portal", id, read_bytes(png));
    ASSERT_TRUE(made) << made.error().to_string();
    ASSERT_EQ(made->size(), 1u);
    EXPECT_EQ((*made)[0].bytes, *base.resolver().get_file_by_key({"eor/portal", id})) << fmt::format("0x{:08X}", id);
  }
}

TEST_F(OverlayTest, ReplacedTextureShowsInTheStacksPngAndGlb) {
  const auto overlay = (dir_ / "mods.qva").string();
  const auto texture = fmt::format("0x{:08X}", CLIP_MAP_TEXTURE);
  const auto original = dir_ / "clip.png";
  ASSERT_EQ(qv({"export", portal_, texture, "-o", original.string()}).status, 0);
  RgbaImage image = png_at(original);
  // Paints every pixel opaque (12, 200, 34); rgba holds four bytes per pixel, so i steps by 4.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) image.rgba[i] = 12, image.rgba[i + 1] = 200, image.rgba[i + 2] = 34, image.rgba[i + 3] = 255;
  const auto edited = write_png("clip-edited.png", image);

  auto run = qv({"replace", portal_, texture, edited.string(), "-o", overlay});
  ASSERT_EQ(run.status, 0) << run.err;
  // qv replace prints one line for each resource it wrote: namespace:id, then the kind.
  EXPECT_EQ(run.out, fmt::format("eor/portal:{} Texture\n", texture));

  // The stack's PNG export holds the new pixels.
  const auto again = dir_ / "clip-again.png";
  // The overlay is opened first and the portal is given as --source, so the texture resolves to
  // the overlay's copy.
  run = qv({"export", overlay, texture, "--source", portal_, "-o", again.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(png_at(again).rgba, image.rgba);

  // So does the glb of a setup drawn with it.
  const auto glb = dir_ / "setup.glb";
  // The setup needs both the portal and the cell as sources; its glb embeds its textures as PNG.
  run = qv({"export", overlay, fmt::format("0x{:08X}", SHARED_PART_SETUP), "--source", portal_, "--source", cell_, "-o",
            glb.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  bool found = false;
  // Passes if any embedded image begins with the painted colour; only the first pixel's RGB is
  // compared.
  for (const auto& img : glb_images(read_bytes(glb))) found |= img.rgba.size() >= 4 && img.rgba[0] == 12 && img.rgba[1] == 200 && img.rgba[2] == 34;
  EXPECT_TRUE(found);

  // qv overlay ls names the original and how it was made.
  run = qv({"overlay", "ls", overlay, "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto records = json::parse(run.out);
  ASSERT_EQ(records.size(), 1u);
  // The one record names the replaced id, the archive file it came from and the PNG's file name.
  EXPECT_EQ(records[0]["id"], CLIP_MAP_TEXTURE);
  EXPECT_EQ(records[0]["original_file"], "client_portal.dat");
  EXPECT_EQ(records[0]["source"], "clip-edited.png");
  const auto original_bytes = *open_base({portal_}).resolver().get_file_by_key({"eor/portal", CLIP_MAP_TEXTURE});
  EXPECT_EQ(records[0]["original_size"], original_bytes.size());
  // original_hash is content_hash of the base's bytes, written as 16 lower-case hex digits,
  // zero-padded.
  EXPECT_EQ(records[0]["original_hash"], fmt::format("{:016x}", content_hash(original_bytes)));
  // Checked against the unchanged portal, the overlay finds nothing and qv exits 0.
  EXPECT_EQ(qv({"overlay", "check", overlay, portal_}).status, 0);
}

TEST_F(OverlayTest, CheckFindsChangedAndRemovedOriginals) {
  // A base archive of three textures; an overlay replacing two of them.
  const auto portal = open_base({portal_});
  // Writes base.qva holding the portal's first three textures. The one whose id equals change gets
  // byte 24 inverted, and drop_last leaves out the third. An ASSERT in this lambda returns only
  // from the lambda.
  auto write_base = [&](std::uint32_t change, bool drop_last) {
    QvaWriter w;
    for (std::uint32_t id : {FIRST_TEXTURE, FIRST_TEXTURE + 1, FIRST_TEXTURE + 2}) {
      if (drop_last && id == FIRST_TEXTURE + 2) continue;
      auto bytes = *portal.resolver().get_file_by_key({"eor/portal", id});
      if (id == change) bytes[24] ^= 0xFF;
      ASSERT_TRUE(w.add("eor/portal", id, value_of(DatFileType::Texture), bytes));
    }
    ASSERT_TRUE(std::move(w).write(dir_ / "base.qva"));
  };
  write_base(0, false);
  const auto base = (dir_ / "base.qva").string(), overlay = (dir_ / "check.qva").string();
  // The overlay replaces +1 and +2 with their own unedited PNGs, each replace adding to the same
  // check.qva.
  for (std::uint32_t id : {FIRST_TEXTURE + 1, FIRST_TEXTURE + 2}) {
    const auto png = dir_ / fmt::format("t{:08X}.png", id);
    ASSERT_EQ(qv({"export", base, fmt::format("0x{:08X}", id), "-o", png.string()}).status, 0);
    ASSERT_EQ(qv({"replace", base, fmt::format("0x{:08X}", id), png.string(), "-o", overlay}).status, 0);
  }
  EXPECT_EQ(qv({"overlay", "check", overlay, base}).status, 0);

  // Now +1 differs from what the overlay recorded, +2 is gone, and FIRST_TEXTURE is as before.
  write_base(FIRST_TEXTURE + 1, true);
  const auto run = qv({"overlay", "check", overlay, base});
  EXPECT_EQ(run.status, 1);
  // Exit 1 means differences were found. The spacing between columns is part of the expected text.
  EXPECT_NE(run.out.find(fmt::format("changed    eor/portal  0x{:08X}", FIRST_TEXTURE + 1)), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(fmt::format("removed    eor/portal  0x{:08X}", FIRST_TEXTURE + 2)), std::string::npos) << run.out;
  // An untouched resource of the base is not listed.
  EXPECT_EQ(run.out.find(fmt::format("0x{:08X}", FIRST_TEXTURE)), std::string::npos);

  // Trouble is 2: a missing base, a file that is no archive.
  EXPECT_EQ(qv({"overlay", "check", overlay, (dir_ / "absent.dat").string()}).status, 2);
  EXPECT_EQ(qv({"overlay", "check", portal_, base}).status, 2);
}

TEST_F(OverlayTest, ReplaceRefusalsAndChoices) {
  const auto base = open_base({portal_});
  const auto overlay = (dir_ / "choices.qva").string();
  const auto p8 = fmt::format("0x{:08X}", FIRST_TEXTURE + 3);  // P8 in the sample world
  const auto png = dir_ / "p8.png";
  ASSERT_EQ(qv({"export", portal_, p8, "-o", png.string()}).status, 0);

  // Another size is refused unless asked for.
  RgbaImage image = png_at(png);
  // Twice the width, every byte 0x80. The message below shows the original is 16 x 16, so the new
  // image is 32 x 16.
  RgbaImage bigger{image.width * 2, image.height, Bytes(image.rgba.size() * 2, 0x80)};
  const auto big = write_png("big.png", bigger);
  auto run = qv({"replace", portal_, p8, big.string(), "-o", overlay});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the PNG is 32 x 16 pixels"), std::string::npos) << run.err;
  // A refused replace writes no overlay file at all.
  EXPECT_FALSE(fs::exists(overlay));
  // With a new palette made for it: the texture and the palette both land.
  run = qv({"replace", portal_, p8, big.string(), "-o", overlay, "--resize", "--palette", "new"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto held = Overlay::open(overlay);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->size(), 2u);
  const auto records = held->records();
  // The records list the palette first; it has no original_file because its id is new.
  EXPECT_EQ(records[0].kind, "Palette");
  EXPECT_FALSE(records[0].original_file);  // a new id
  const auto palette = *Palette::unpack(*held->entry("eor/portal", records[0].file_id));
  const auto texture = *Texture::unpack(*held->entry("eor/portal", FIRST_TEXTURE + 3));
  EXPECT_EQ(texture.width, 32u);
  EXPECT_EQ(texture.default_palette_id, palette.id);
  // Every pixel is 0x80 in all four channels, so the palette made from it holds that one colour.
  EXPECT_EQ(palette.colors, std::vector<std::uint32_t>{0x80808080});

  // Another format, kept beside the entries the overlay holds.
  run = qv({"replace", portal_, fmt::format("0x{:08X}", FIRST_TEXTURE), png.string(), "-o", overlay, "--format", "dxt5"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Overlay::open(overlay)->size(), 3u);
  // The P8 texture in R5G6B5 is refused with status 1.
  EXPECT_EQ(qv({"replace", portal_, p8, png.string(), "-o", overlay, "--format", "R5G6B5"}).status, 1);

  // A wave from a WAV file, and a record of another kind refused.
  const auto wav = dir_ / "wave.wav";
  ASSERT_EQ(qv({"export", portal_, fmt::format("0x{:08X}", FIRST_WAVE), "-o", wav.string()}).status, 0);
  // The exported WAV, brought back with no overlay, gives the base's wave bytes exactly.
  auto made = make_replacement(base, nullptr, "eor/portal", FIRST_WAVE, read_bytes(wav));
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)[0].bytes, *base.resolver().get_file_by_key({"eor/portal", FIRST_WAVE}));
  const auto palette_bytes = *base.resolver().get_file_by_key({"eor/portal", PALETTE});
  // Palette bytes offered for a model are refused. The message names both kinds and the id the
  // bytes begin with, and its text is compared exactly.
  EXPECT_EQ(make_replacement(base, nullptr, "eor/portal", FIRST_MESH, palette_bytes).error().text(),
            fmt::format("the bytes are a Palette, not a Model: they begin with the id 0x{:08X}", PALETTE));
  // A record's bytes of the right kind are taken once they decode.
  made = make_replacement(base, nullptr, "eor/portal", PALETTE, palette_bytes);
  ASSERT_TRUE(made);
  // Two bytes short, the palette no longer decodes and is refused; PNG bytes offered as a palette
  // are refused too.
  Bytes cut(palette_bytes.begin(), palette_bytes.end() - 2);
  EXPECT_FALSE(make_replacement(base, nullptr, "eor/portal", PALETTE, cut));
  EXPECT_FALSE(make_replacement(base, nullptr, "eor/portal", PALETTE, read_bytes(png)));
}

TEST_F(OverlayTest, SavedOverlaysKeepForeignEntriesAndReadAsArchives) {
  // An entry the overlay does not own: namespace my/labels, id 7, type 3.
  QvaWriter w;
  ASSERT_TRUE(w.add("my/labels", 7, 3, Bytes{1, 2, 3}));
  ASSERT_TRUE(std::move(w).write(dir_ / "foreign.qva"));
  auto overlay = *Overlay::open(dir_ / "foreign.qva");
  const auto base = open_base({portal_});
  auto made = make_replacement(base, &overlay, "eor/portal", PALETTE, *base.resolver().get_file_by_key({"eor/portal", PALETTE}));
  // put takes the base, the made resource, a source name and a time string. The time is kept as
  // given, as records()[0].time shows below.
  ASSERT_TRUE(overlay.put(base, std::move((*made)[0]), "palette.bin", "2026-01-02T03:04:05Z"));
  // Saving over the file it was opened from must keep the my/labels entry, which QvaReader then
  // reads back.
  ASSERT_TRUE(overlay.save(dir_ / "foreign.qva"));
  auto reader = *QvaReader::open(dir_ / "foreign.qva");
  EXPECT_EQ(*reader.get_file_in_namespace("my/labels", 7), (Bytes{1, 2, 3}));
  EXPECT_EQ(reader.find_entry_in_namespace("eor/portal", PALETTE)->type_id, value_of(DatFileType::Palette));
  // Overlay::read on the plain reader gives the same records as the overlay in memory.
  const auto again = *Overlay::read(reader);
  EXPECT_EQ(again.records(), overlay.records());
  EXPECT_EQ(again.records()[0].time, "2026-01-02T03:04:05Z");
  // A kind its id denies, and the records' own namespace, are refused.
  MadeResource wrong{"eor/portal", PALETTE, DatFileType::Texture, Bytes{}};
  EXPECT_FALSE(overlay.put(base, wrong, "x"));
  MadeResource own{std::string(OVERLAY_NAMESPACE), 5, DatFileType::Texture, Bytes{}};
  EXPECT_FALSE(overlay.put(base, own, "x"));
  // Damaged records fail to open.
  QvaWriter bad;
  // A records entry holding just the two bytes "{}" is enough to make Overlay::open fail.
  ASSERT_TRUE(bad.add(OVERLAY_NAMESPACE, OVERLAY_RECORDS_ID, value_of(DatFileType::Custom), Bytes{'{', '}'}));
  ASSERT_TRUE(std::move(bad).write(dir_ / "bad.qva"));
  EXPECT_FALSE(Overlay::open(dir_ / "bad.qva"));
}

}  // namespace
