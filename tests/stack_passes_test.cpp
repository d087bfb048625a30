// The passes over a whole stack, on the sample world: the reference index
// (links both ways, text search) and the diff of two stacks.

#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include <unistd.h>

#include <fmt/format.h>

#include "quorvane/dat/catalogue.hpp"
#include "quorvane/dat/file_type/gfx_obj.hpp"
#include "quorvane/dat/file_type/spell_table.hpp"
#include "quorvane/export/reference_index.hpp"
#include "quorvane/export/stack_diff.hpp"
#include "quorvane/testing/archive_kit.hpp"
#include "quorvane/testing/dat_writer.hpp"
#include "quorvane/testing/sample_world.hpp"
#include "quorvane/testing/tables.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::testing::sample_ids;

/// A diff in lines: each kind's counts, then each entry's change, key,
/// sizes and how much of it differs.
std::vector<std::string> outline(const StackDiff& d) {
  // Formats each kind row as its kind value (-1 when the row has none) and its added, removed,
  // changed and unchanged counts, then one line per entry. Field changes are reduced to their
  // count and the image to whether there is one, so diffs taken different ways can be compared
  // line by line.
  std::vector<std::string> lines;
  for (const auto& row : d.kinds) {
    lines.push_back(fmt::format("{} {} {} {} {}", row.kind ? value_of(*row.kind) : -1, row.added, row.removed,
                                row.changed, row.unchanged));
  }
  for (const auto& e : d.entries) {
    lines.push_back(fmt::format("{} {}:{} {} {} {} {}", to_string(e.change), e.ns, e.id, e.old_size, e.new_size,
                                e.field_count, e.image.has_value()));
  }
  return lines;
}

/// Gives `entries` when diff_stacks asks for a stack's index, counting the calls.
IndexOf index_of(const EntryIndex& entries, int& asked) {
  // The lambda holds references, so both entries and asked must outlive every call. The comma
  // operator counts the call before returning the pointer.
  return [&entries, &asked]() -> Result<const EntryIndex*> { return ++asked, &entries; };
}

// Layers follow paths in the given order, each named by its path string.
Catalogue open_stack(const std::vector<fs::path>& paths) {
  std::vector<Catalogue::Layer> layers;
  for (const auto& path : paths) {
    auto file = open_file(path);
    EXPECT_TRUE(file.has_value()) << path;
    layers.push_back(Catalogue::layer(path.string(), *file));
  }
  return Catalogue(std::move(layers));
}

// Lists every entry of the stack and fails the current test if listing fails.
EntryIndex entries_of(const Catalogue& stack) {
  auto entries = stack.index();
  EXPECT_TRUE(entries.has_value());
  return std::move(*entries);
}

class StackPassesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps concurrent runs apart, and remove_all clears whatever an earlier run
    // with the same id left behind.
    dir_ = fs::temp_directory_path() / fmt::format("stack_passes_test_{}", ::getpid());
    fs::remove_all(dir_);
    world_ = quorvane::testing::write_sample_world(dir_ / "world");
    // The stack and reference index are built once for the suite and shared by every test, so
    // tests must not change them. They are freed in reverse order of creation.
    stack_ = new Catalogue(open_stack(world_));
    ReferenceIndex::Options options;
    options.threads = 2;
    // Built with two threads; OneThreadBuildsTheSameIndex compares a single-threaded build against
    // this one.
    index_ = new ReferenceIndex(ReferenceIndex::build(*stack_, entries_of(*stack_), options));
  }
  static void TearDownTestSuite() {
    delete index_;
    delete stack_;
    fs::remove_all(dir_);
  }

  static std::vector<std::uint8_t> get(std::uint32_t id) {
    // Reads from the portal namespace through the stack's resolver. A missing file fails the test
    // and yields no bytes.
    auto bytes = stack_->resolver().get_file_by_key(ResourceKey{EOR_PORTAL_NAMESPACE, id});
    EXPECT_TRUE(bytes.has_value()) << fmt::format("0x{:08X}", id);
    return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
  }

  static inline fs::path dir_;
  static inline std::vector<fs::path> world_;
  static inline Catalogue* stack_ = nullptr;
  static inline ReferenceIndex* index_ = nullptr;
};

TEST_F(StackPassesTest, UsedByIsTheInverseOfReferencesForEveryResource) {
  const auto& entries = index_->entries();
  ASSERT_TRUE(index_->damaged().empty());
  using Edge = std::tuple<std::string, std::uint32_t, std::string, std::uint32_t, LinkKind>;
  // An edge is (source ns, source id, target ns, target id, link kind). Edges are built forward
  // from references and backward from used_by in the same orientation, so the two sets compare
  // directly.
  std::set<Edge> forward, backward;
  std::set<std::pair<std::string, std::uint32_t>> targets;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const auto entry = entries.at(e);
    const std::string ns(entry.ns);
    for (const auto& link : index_->references(ns, entry.file_id)) {
      // A failed insert means references listed the same target with the same kind twice for one
      // entry.
      EXPECT_TRUE(forward.insert({ns, entry.file_id, link.ns, link.id, link.how}).second) << "a target listed twice";
      targets.insert({link.ns, link.id});
    }
  }
  for (const auto& [ns, id] : targets) {
    for (const auto& link : index_->used_by(ns, id)) backward.insert({link.ns, link.id, ns, id, link.how});
  }
  // Keys with no links must have no users either.
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const auto entry = entries.at(e);
    if (!targets.contains({std::string(entry.ns), entry.file_id})) {
      EXPECT_TRUE(index_->used_by(entry.ns, entry.file_id).empty());
    }
  }
  EXPECT_EQ(forward, backward);
  // Every distinct edge is one link, so link_count must equal the size of the edge set.
  EXPECT_EQ(forward.size(), index_->link_count());
  EXPECT_GT(forward.size(), 20u);
  // Link storage may take at most 16 bytes per link plus 64 bytes.
  EXPECT_LE(index_->link_bytes(), 16 * index_->link_count() + 64);

  // Known links of the world: the clip-map chain, a setup's part, a cell's environment.
  using ::testing::Contains;
  const std::string portal(EOR_PORTAL_NAMESPACE);
  EXPECT_THAT(index_->used_by(portal, CLIP_MAP_TEXTURE),
              Contains(ResourceLink{portal, CLIP_MAP_SURFACE_TEXTURE, LinkKind::Referenced}));
  EXPECT_THAT(index_->used_by(portal, DECORATED_MESH),
              Contains(ResourceLink{portal, SHARED_PART_SETUP, LinkKind::Referenced}));
  EXPECT_THAT(index_->used_by(portal, ENVIRONMENT),
              Contains(ResourceLink{std::string(EOR_CELL_NAMESPACE), FIRST_ENV_CELL, LinkKind::Referenced}));
  // A record that names an id without the walk following it mentions it.
  bool mentioned = false;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const auto entry = entries.at(e);
    for (const auto& link : index_->references(entry.ns, entry.file_id)) mentioned |= link.how == LinkKind::Mentioned;
  }
  EXPECT_TRUE(mentioned);
}

TEST_F(StackPassesTest, OneThreadBuildsTheSameIndex) {
  ReferenceIndex::Options options;
  options.threads = 1;
  std::uint64_t last = 0;
  // Progress must never go backwards or pass the total, and after the build the last value must
  // equal the entry count.
  options.progress = [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_GE(done, last);
    EXPECT_LE(done, total);
    last = done;
  };
  const auto single = ReferenceIndex::build(*stack_, entries_of(*stack_), options);
  EXPECT_EQ(last, single.entries().size());
  for (std::size_t e = 0; e < single.entries().size(); ++e) {
    const auto entry = single.entries().at(e);
    // Both builds must give the same links in the same order for every entry.
    EXPECT_EQ(single.references(entry.ns, entry.file_id), index_->references(entry.ns, entry.file_id));
    EXPECT_EQ(single.used_by(entry.ns, entry.file_id), index_->used_by(entry.ns, entry.file_id));
  }
}

TEST_F(StackPassesTest, FindsASpellByPartOfItsNameInAnyCase) {
  auto table = SpellTable::unpack(get(SpellTable::FILE_ID));
  ASSERT_TRUE(table.has_value());
  const auto& [spell_id, spell] = *table->spells.begin();
  ASSERT_GE(spell.name.size(), 4u);
  // Drops the first and last characters, then swaps the case of every letter; a name "Flame" would
  // give "LAM", so a match needs a case-insensitive substring search.
  std::string part = spell.name.substr(1, spell.name.size() - 2);
  for (auto& c : part)
    c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
  const auto matches = index_->find(part);
  // A match is identified by file id, the JSON pointer of the name field, and the full original
  // text.
  const auto path = fmt::format("/spells/{}/name", spell_id);
  EXPECT_TRUE(std::ranges::any_of(matches, [&](const TextMatch& m) {
    return m.id == SpellTable::FILE_ID && m.path == path && m.text == spell.name && m.kind.has_value();
  })) << part;
  // An empty query matches nothing rather than everything.
  EXPECT_TRUE(index_->find("").empty());
  EXPECT_TRUE(index_->find("no text of the world holds this").empty());
}

TEST(DiffJson, ReportsEachDifferingLeafAsAPointer) {
  const Json before = Json::parse(R"({"a": 1, "b": {"c/d": [1, 2, 3], "e~": "x"}, "gone": null})");
  const Json after = Json::parse(R"({"a": 1, "b": {"c/d": [1, 5], "e~": "y"}, "new": true})");
  // Returns the changes up to the limit together with the total count. A "/" in a key is escaped
  // as "~1" and a "~" as "~0", as in JSON Pointer. The array [1, 2, 3] against [1, 5] gives a
  // change at index 1 and a removal at index 2.
  const auto [changes, count] = diff_json(before, after, 10);
  ASSERT_EQ(count, 5u);
  std::vector<std::string> paths;
  for (const auto& change : changes) paths.push_back(change.path);
  EXPECT_THAT(paths, ::testing::ElementsAre("/b/c~1d/1", "/b/c~1d/2", "/b/e~0", "/gone", "/new"));
  EXPECT_EQ(changes[0].old_value, Json(2));
  EXPECT_EQ(changes[0].new_value, Json(5));
  EXPECT_FALSE(changes[1].new_value.has_value());  // removed from the array
  EXPECT_EQ(changes[3].old_value, Json(nullptr));  // a null that was there ...
  EXPECT_FALSE(changes[3].new_value.has_value());  // ... and is gone
  EXPECT_FALSE(changes[4].old_value.has_value());
  // Cut short, still counted.
  const auto [first, all] = diff_json(before, after, 2);
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(all, 5u);
  // A document compared with itself has no changes.
  EXPECT_EQ(diff_json(before, before, 10).second, 0u);
}

TEST_F(StackPassesTest, DiffReportsExactlyTheChangedEntries) {
  // The copy: one texture pixel, one mesh vertex and one spell name changed,
  // a vertex added to another mesh (a record whose shape changes), one
  // texture added, one wave removed; everything else byte for byte.
  auto portal = DatDatabase::open(world_[0].string());
  ASSERT_TRUE(portal.has_value());
  // ADDED must be new to the portal file for the Added check below to hold.
  constexpr std::uint32_t ADDED = 0x0600FFFF, REMOVED = FIRST_WAVE + 1;
  quorvane::testing::DatWriter writer(1024, quorvane::testing::DatFlavour::Portal);
  std::uint16_t changed_vertex = 0;
  std::uint32_t renamed_spell = 0;
  std::uint16_t added_vertex = 0;
  // Every portal file is copied with its compression flag kept, except REMOVED, which is left out,
  // and the edited entries below.
  for (const auto& entry : portal->files) {
    if (entry.id == REMOVED) continue;
    auto bytes = get(entry.id);
    if (entry.id == CLIP_MAP_TEXTURE) bytes.at(24) ^= 0x01;  // the first pixel's first byte
    if (entry.id == FIRST_MESH) {
      auto mesh = GfxObj::unpack(bytes);
      ASSERT_TRUE(mesh.has_value());
      auto& vertex = *mesh->vertex_array.vertices.begin();
      changed_vertex = vertex.first;
      vertex.second.origin.x += 1.0f;
      // Packing the edited mesh again must change only that one value, as the single-field check
      // below requires.
      bytes = *mesh->pack();
    }
    if (entry.id == FIRST_MESH + 1) {
      auto mesh = GfxObj::unpack(bytes);
      ASSERT_TRUE(mesh.has_value());
      auto& vertices = mesh->vertex_array.vertices;
      // The new vertex takes the key after the highest one and a copy of the last vertex's data.
      added_vertex = static_cast<std::uint16_t>(vertices.rbegin()->first + 1);
      vertices.emplace(added_vertex, vertices.rbegin()->second);
      bytes = *mesh->pack();
    }
    if (entry.id == SpellTable::FILE_ID) {
      auto table = SpellTable::unpack(bytes);
      ASSERT_TRUE(table.has_value());
      renamed_spell = table->spells.begin()->first;
      table->spells.begin()->second.name = "Renamed";
      // The table is written from its decoded form by the testing builder.
      bytes = quorvane::testing::build_spell_table(*table);
    }
    writer.add(entry.id, bytes, entry.is_compressed());
  }
  // The added texture is a copy of the clip-map texture under a new id.
  writer.add(ADDED, get(CLIP_MAP_TEXTURE));
  const auto copy = dir_ / "copy";
  fs::create_directories(copy);
  quorvane::testing::write_file(copy / "client_portal.dat", writer.build().bytes);
  // The cell database is copied unchanged, so no cell entry may appear in the diff.
  fs::copy_file(world_[1], copy / "client_cell_1.dat");

  const auto other = open_stack({copy / "client_portal.dat", copy / "client_cell_1.dat"});
  DiffOptions options;
  options.threads = 2;
  auto diff = diff_stacks(*stack_, index_->entries(), other, entries_of(other), options);
  ASSERT_TRUE(diff.has_value()) << diff.error().to_string();

  std::map<std::uint32_t, const EntryDiff*> by_id;
  for (const auto& entry : diff->entries) by_id[entry.id] = &entry;
  // Six entries: the added and removed ones, the texture, both meshes and the spell table.
  ASSERT_THAT(by_id, ::testing::SizeIs(6));
  EXPECT_EQ(by_id.at(ADDED)->change, EntryChange::Added);
  EXPECT_EQ(by_id.at(REMOVED)->change, EntryChange::Removed);
  EXPECT_GT(by_id.at(REMOVED)->old_size, 0u);

  const auto& texture = *by_id.at(CLIP_MAP_TEXTURE);
  EXPECT_EQ(texture.change, EntryChange::Changed);
  EXPECT_TRUE(texture.fields.empty());  // the pixels are compared as an image
  ASSERT_TRUE(texture.image.has_value());
  EXPECT_EQ(texture.image->differing_pixels, 1u);
  EXPECT_EQ(texture.image->old_width, texture.image->new_width);

  const auto& mesh = *by_id.at(FIRST_MESH);
  ASSERT_EQ(mesh.fields.size(), 1u);
  EXPECT_EQ(mesh.fields[0].path, fmt::format("/vertex_array/vertices/{}/origin/x", changed_vertex));
  // Numbers are compared as JSON doubles, so the new x must be the old one plus one.
  EXPECT_EQ(*mesh.fields[0].new_value, mesh.fields[0].old_value->get<double>() + 1.0);

  const auto& grown = *by_id.at(FIRST_MESH + 1);
  const auto added_path = fmt::format("/vertex_array/vertices/{}", added_vertex);
  const auto added_field = std::ranges::find(grown.fields, added_path, &FieldChange::path);
  ASSERT_NE(added_field, grown.fields.end());
  EXPECT_FALSE(added_field->old_value.has_value());
  ASSERT_TRUE(added_field->new_value.has_value());
  // A new vertex appears as one field that holds the whole vertex and has no old value.
  EXPECT_TRUE(added_field->new_value->contains("origin"));

  const auto& spells = *by_id.at(SpellTable::FILE_ID);
  ASSERT_EQ(spells.fields.size(), 1u);
  EXPECT_EQ(spells.fields[0].path, fmt::format("/spells/{}/name", renamed_spell));
  EXPECT_EQ(*spells.fields[0].new_value, Json("Renamed"));

  // The summary counts each kind once per entry.
  std::uint64_t added = 0, removed = 0, changed = 0;
  for (const auto& row : diff->kinds) added += row.added, removed += row.removed, changed += row.changed;
  // The four changed entries are the texture, the two meshes and the spell table.
  EXPECT_EQ(std::tuple(added, removed, changed), std::tuple(1u, 1u, 4u));

  // Kept compactly, a comparison lists the same changes undescribed, and
  // diff_entry describes each as the full comparison does; an unchanged key
  // has no description.
  DiffOptions compact = options;
  compact.describe = false;
  auto listing = diff_stacks(*stack_, index_->entries(), other, entries_of(other), compact);
  ASSERT_TRUE(listing.has_value());
  ASSERT_EQ(listing->entries.size(), diff->entries.size());
  for (std::size_t k = 0; k < diff->entries.size(); ++k) {
    const auto& full = diff->entries[k];
    const auto& kept = listing->entries[k];
    EXPECT_EQ(std::tuple(kept.id, kept.change, kept.old_size, kept.new_size),
              std::tuple(full.id, full.change, full.old_size, full.new_size));
    EXPECT_TRUE(kept.fields.empty() && !kept.image && kept.notes.empty());
    if (full.change != EntryChange::Changed) continue;
    // diff_entry computes one key's full description on demand; its result must match what the
    // describing pass stored.
    auto opened = diff_entry(*stack_, other, full.ns, full.id);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    ASSERT_TRUE(opened->has_value());
    const auto& entry = **opened;
    EXPECT_EQ(std::tuple(entry.kind, entry.old_size, entry.new_size, entry.field_count, entry.notes),
              std::tuple(full.kind, full.old_size, full.new_size, full.field_count, full.notes));
    ASSERT_EQ(entry.fields.size(), full.fields.size());
    for (std::size_t f = 0; f < full.fields.size(); ++f) {
      EXPECT_EQ(std::tuple(entry.fields[f].path, entry.fields[f].old_value, entry.fields[f].new_value),
                std::tuple(full.fields[f].path, full.fields[f].old_value, full.fields[f].new_value));
    }
    EXPECT_EQ(entry.image.has_value(), full.image.has_value());
    if (entry.image) {
      EXPECT_EQ(entry.image->differing_pixels, full.image->differing_pixels);
    }
  }
  const auto same_key = index_->entries().at(0);
  ASSERT_FALSE(by_id.contains(same_key.file_id));
  // An unchanged key is a success holding no entry, not an error.
  auto unchanged = diff_entry(*stack_, other, same_key.ns, same_key.file_id);
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_FALSE(unchanged->has_value());

  // Listed straight from their directories, stacks of databases give what
  // their indexes give, sizes of removed and added entries included (some
  // are stored compressed), with and without a kind filter.
  int indexed = 0;
  const auto other_entries = entries_of(other);
  // Once with no filter and once limited to models and textures.
  for (const auto& kinds : {std::vector<DatFileType>{}, std::vector{DatFileType::Model, DatFileType::Texture}}) {
    options.kinds = kinds;
    auto indexed_diff = diff_stacks(*stack_, index_->entries(), other, other_entries, options);
    // index_of counts calls, so the walked diff must fetch neither stack's index: indexed stays 0
    // across both passes.
    auto walked = diff_stacks(*stack_, index_of(index_->entries(), indexed), other, index_of(other_entries, indexed),
                              options);
    ASSERT_TRUE(indexed_diff && walked);
    EXPECT_EQ(outline(*walked), outline(*indexed_diff));
  }
  EXPECT_EQ(indexed, 0);

  // A kind filter keeps only that kind; a stack against itself is equal.
  options.kinds = {DatFileType::Model};
  auto meshes = diff_stacks(*stack_, index_->entries(), other, entries_of(other), options);
  ASSERT_TRUE(meshes.has_value());
  // Only the two meshes remain, with FIRST_MESH first.
  ASSERT_EQ(meshes->entries.size(), 2u);
  EXPECT_EQ(meshes->entries[0].id, FIRST_MESH);
  options.kinds.clear();
  // The same stack on both sides must compare equal.
  auto same = diff_stacks(*stack_, index_->entries(), *stack_, index_->entries(), options);
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same->equal());

  // A cancelled comparison fails rather than report an incomplete result as the whole.
  const std::atomic<bool> stop{true};
  // The flag is already set when the comparison starts.
  options.cancel = &stop;
  auto cancelled = diff_stacks(*stack_, index_->entries(), other, entries_of(other), options);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_THAT(cancelled.error().to_string(), ::testing::HasSubstr("cancelled"));
}

TEST_F(StackPassesTest, DiffOfArchivesComparesFramesAndResources) {
  // Archives of the same entries but one changed and one removed, the new
  // one stored compressed and stored plain (same resources, other bytes),
  // and an old one whose entry points past its end.
  std::mt19937 rng(26);
  auto entries = quorvane::testing::random_archive_entries(rng, 300, 10, 5000, {"test/a", "test/b"});
  auto changed = entries;
  // Flips the last byte of entry 10's data.
  changed[10].data.back() ^= 1;
  const auto removed = changed[20];
  // Entry 20 is kept as removed so it can be looked up by id later.
  changed.erase(changed.begin() + 20);
  const auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    quorvane::testing::write_file(dir_ / name, bytes);
    return open_stack({dir_ / name});
  };
  auto old_bytes = quorvane::testing::build_qva(entries);
  const auto old_stack = write("old.qva", old_bytes);
  DiffOptions options;
  options.threads = 2;
  // The new archive is written compressed and plain. Both must give the same two changes, since
  // resources are compared rather than stored bytes.
  for (const bool compress : {true, false}) {
    SCOPED_TRACE(compress);
    const auto new_stack = write("new.qva", quorvane::testing::build_qva(changed, compress));
    const auto old_entries = entries_of(old_stack), new_entries = entries_of(new_stack);
    auto diff = diff_stacks(old_stack, old_entries, new_stack, new_entries, options);
    ASSERT_TRUE(diff.has_value()) << diff.error().to_string();
    ASSERT_EQ(diff->entries.size(), 2u);
    // Archives are listed by their indexes.
    int indexed = 0;
    auto listed = diff_stacks(old_stack, index_of(old_entries, indexed), new_stack, index_of(new_entries, indexed),
                              options);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(outline(*listed), outline(*diff));
    // Archives are listed from their indexes, so each side asks for its index once, giving 2
    // calls.
    EXPECT_EQ(indexed, 2);
    std::map<std::uint32_t, EntryChange> by_id;
    for (const auto& entry : diff->entries) by_id[entry.id] = entry.change;
    EXPECT_EQ(by_id.at(changed[10].file_id), EntryChange::Changed);
    EXPECT_EQ(by_id.at(removed.file_id), EntryChange::Removed);
  }
  // Slot 0 is the first entry in index order.
  const auto layout = quorvane::testing::qva_layout(old_bytes);
  // Points slot 0's data offset two bytes before the end of the file, so its range runs past the
  // end.
  quorvane::testing::patch_u64(old_bytes, layout.entry_offset(0) + quorvane::testing::QVA_ENTRY_OFFSET,
                               old_bytes.size() - 2);
  const auto damaged = write("damaged.qva", old_bytes);
  const auto new_stack = write("new.qva", quorvane::testing::build_qva(changed));
  // A key one side cannot read is damage: the others are still compared.
  auto diff = diff_stacks(damaged, entries_of(damaged), new_stack, entries_of(new_stack), options);
  ASSERT_TRUE(diff.has_value()) << diff.error().to_string();
  // Exactly one damaged key is counted, and the first list holds its record with the read error
  // and the file it came from.
  ASSERT_EQ(diff->damaged.count, 1u);
  const auto& entry = diff->damaged.first.at(0);
  EXPECT_THAT(to_string(entry), ::testing::HasSubstr("Entry range out of bounds"));
  EXPECT_THAT(entry.file, ::testing::HasSubstr("damaged.qva"));
  EXPECT_FALSE(diff->entries.empty());
}

}  // namespace
