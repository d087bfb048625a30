// The catalogue of a stack: its index names, for every key, the copy the
// resolver serves, and its pages, counts and default namespace follow.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "quorvane/dat/catalogue.hpp"

namespace {

using namespace quorvane;

/// A provider of a few entries held in a table, listing them in key order.
class TableSource final : public ResourceSource {
 public:
  // A stored entry: its bytes, and whether it is marked pruned. The flag feeds both the metadata
  // and the PRUNED bit in the listing.
  struct Item {
    std::vector<std::uint8_t> bytes;
    bool pruned = false;
  };
  // Items are keyed on namespace then id, so std::map iteration gives the listing order:
  // namespaces sorted, ids ascending within each.
  explicit TableSource(std::map<std::pair<std::string, std::uint32_t>, Item> items) : items_(std::move(items)) {}

  // A hit returns the stored bytes; a missing key becomes a not-found error for its id.
  Result<std::vector<std::uint8_t>> get_file_by_key(const ResourceKey& key) const override {
    auto it = items_.find({std::string(key.ns), key.file_id});
    if (it == items_.end()) return std::unexpected(DatError::not_found(key.file_id));
    return it->second.bytes;
  }
  // Metadata reports the id, the byte count as the size, and the pruned flag; a missing key gives
  // nullopt.
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const override {
    auto it = items_.find({std::string(key.ns), key.file_id});
    if (it == items_.end()) return std::nullopt;
    return ResourceMetadata{key.file_id, static_cast<std::uint32_t>(it->second.bytes.size()), it->second.pruned};
  }
  bool has_namespace(std::string_view ns) const override {
    return std::ranges::any_of(items_, [&](const auto& item) { return item.first.first == ns; });
  }
  // Keys are ordered by namespace first, so equal namespaces are adjacent. Comparing with the last
  // one pushed therefore lists each namespace once, in sorted order.
  std::vector<std::string> namespaces() const override {
    std::vector<std::string> out;
    for (const auto& [key, item] : items_) {
      if (out.empty() || out.back() != key.first) out.push_back(key.first);
    }
    return out;
  }
  // Each entry is visited with its kind from kind_of, its byte count in both size fields, and
  // PRUNED set when marked. The walk never fails.
  Result<void> for_each_entry(const EntryVisitor& visit) const override {
    for (const auto& [key, item] : items_) {
      const auto size = static_cast<std::uint32_t>(item.bytes.size());
      visit({key.first, key.second, kind_of(key.first, key.second), size, size,
             EntryFlags{item.pruned ? EntryFlags::PRUNED : std::uint8_t{0}}});
    }
    return {};
  }

 private:
  std::map<std::pair<std::string, std::uint32_t>, Item> items_;
};

using Items = std::map<std::pair<std::string, std::uint32_t>, TableSource::Item>;

// Layer i is named "layer" plus its index and labelled "table". Vector order is priority order,
// index 0 first.
Catalogue stack_of(std::vector<Items> layers) {
  std::vector<Catalogue::Layer> out;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    out.push_back({"layer" + std::to_string(i), "table", std::make_shared<TableSource>(std::move(layers[i]))});
  }
  return Catalogue(std::move(out));
}

TEST(CatalogueTest, TheIndexNamesTheCopyTheResolverServes) {
  // Layer 0 holds pruned copies, layer 1 a full one of 0x01000001, layer 2
  // a full one of everything: the full copy in the first layer holding one wins.
  const auto catalogue = stack_of({
      {{{"eor/portal", 0x01000001}, {{1}, true}}, {{"eor/portal", 0x01000002}, {{1, 1}, true}},
       {{"eor/cell", 0xA9B4FFFF}, {{9}, false}}},
      {{{"eor/portal", 0x01000001}, {{2, 2, 2}, false}}, {{"derived/x", 7}, {{7}, true}}},
      {{{"eor/portal", 0x01000001}, {{3, 3, 3, 3}, false}}, {{"eor/portal", 0x06000001}, {{6}, false}},
       {{"derived/x", 7}, {{8}, true}}},
  });
  // Each key is listed once: eor/portal 0x01000001 and 0x01000002, eor/portal 0x06000001, the
  // eor/cell entry and derived/x 7 make five.
  const auto index = catalogue.index();
  ASSERT_TRUE(index.has_value());
  ASSERT_EQ(index->size(), 5u);
  EXPECT_EQ(index->namespaces(), (std::vector<std::string>{"derived/x", "eor/cell", "eor/portal"}));
  // For every row the layer, size and pruned flag must match what serving reports, and the
  // resolver must return that many bytes, so the index and the resolver agree.
  for (std::size_t i = 0; i < index->size(); ++i) {
    const auto entry = index->at(i);
    const auto serving = catalogue.serving(entry.ns, entry.file_id);
    ASSERT_TRUE(serving.has_value());
    EXPECT_EQ(entry.layer, serving->layer) << entry.ns << " " << entry.file_id;
    EXPECT_EQ(entry.size, serving->metadata.size);
    EXPECT_EQ(entry.flags.pruned(), serving->metadata.is_pruned);
    EXPECT_EQ(catalogue.resolver().get_file_by_key({entry.ns, entry.file_id})->size(), entry.size);
  }
  // 0x01000001 is pruned in layer 0 and full in layers 1 and 2, so the three-byte copy in layer 1
  // wins and its flags read "-".
  const auto mesh = index->at(*index->find("eor/portal", 0x01000001));
  EXPECT_EQ(mesh.layer, 1u);
  EXPECT_EQ(mesh.flags.text(), "-");
  // Only pruned copies: the earliest.
  const auto pruned = index->at(*index->find("derived/x", 7));
  EXPECT_EQ(pruned.layer, 1u);
  EXPECT_EQ(pruned.flags.text(), "pruned");
  // An id that no layer holds is not found.
  EXPECT_FALSE(index->find("eor/portal", 0x01000003));

  // A walk of the stack gives the index's rows; counts and pages agree.
  std::vector<std::pair<std::string, std::uint32_t>> walked;
  // The walk yields one row per key, in the same count as the index, with derived/x 7 first.
  ASSERT_TRUE(catalogue.for_each_entry([&](const ListedEntry& e) { walked.emplace_back(e.ns, e.file_id); }));
  ASSERT_EQ(walked.size(), index->size());
  EXPECT_EQ(walked.front(), (std::pair<std::string, std::uint32_t>{"derived/x", 7}));
  EXPECT_EQ(*catalogue.entry_count(), 5u);
  // Layer 0 serves 0x01000002 and the cell entry, layer 1 serves 0x01000001 and derived/x 7, and
  // layer 2 serves only 0x06000001, giving 2, 2, 1.
  EXPECT_EQ(index->entries_per_layer(3), (std::vector<std::uint64_t>{2, 2, 1}));
  // The eor/portal id range 0x01000000..0x01FFFFFF holds 0x01000001 and 0x01000002, so the span
  // between first and last is two rows.
  const auto portal = index->range("eor/portal", 0x01000000, 0x01FFFFFF);
  EXPECT_EQ(portal.last - portal.first, 2u);
  // Counts follow the sorted namespaces, so index 2 is eor/portal. It has three entries; its first
  // kind, Model, covers the two 0x01xxxxxx ids.
  const auto counts = index->counts();
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_EQ(counts[2].entries, 3u);
  ASSERT_EQ(counts[2].kinds.size(), 2u);
  EXPECT_EQ(counts[2].kinds[0].kind, DatFileType::Model);
  EXPECT_EQ(counts[2].kinds[0].entries, 2u);
}

TEST(CatalogueTest, ARequestWithoutANamespaceGoesToTheOneHoldingTheId) {
  // Layer 0 holds 0x01000001 only under eor/cell and layer 1 holds it under eor/portal, yet the
  // portal is chosen, so namespace order outranks layer order.
  const auto catalogue = stack_of({{{{"eor/cell", 0x01000001}, {{1}, false}}},
                                   {{{"eor/portal", 0x01000001}, {{2}, false}}, {{"eor/cell", 5}, {{5}, false}}}});
  EXPECT_EQ(catalogue.namespace_for(std::nullopt, 0x01000001), "eor/portal");  // the portal first
  EXPECT_EQ(catalogue.namespace_for(std::nullopt, 5), "eor/cell");
  EXPECT_EQ(catalogue.namespace_for(std::nullopt, 0x7F000000), "eor/cell");  // none: the first layer's own
  // A namespace given by the caller is returned as is, even one no layer holds, and an empty stack
  // still answers with the portal namespace for id 1.
  EXPECT_EQ(catalogue.namespace_for("derived/x", 5), "derived/x");
  EXPECT_EQ(default_namespace(LayeredResourceResolver({}), 1), EOR_PORTAL_NAMESPACE);

  // A namespace asked for by name must be one the stack holds.
  const auto& stack = catalogue.resolver();
  // With no name, resolve_namespace picks as namespace_for does. A given name is checked against
  // the stack's namespaces, which the error lists when it is absent.
  EXPECT_EQ(resolve_namespace(stack, std::nullopt, 5), "eor/cell");
  EXPECT_EQ(resolve_namespace(stack, "eor/portal", 5), "eor/portal");
  const auto unknown = resolve_namespace(stack, "xyz", 5);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), DatError::Kind::InvalidNamespace);
  EXPECT_EQ(unknown.error().text(), "the source holds no namespace 'xyz' (it holds: eor/cell, eor/portal)");
}

TEST(CatalogueTest, FlagsAndKindsReadAsListingsShowThem) {
  // No bits read "-". Set bits are named in lower case and joined by commas, and ZSTD counts as
  // compressed.
  EXPECT_EQ(EntryFlags{}.text(), "-");
  EXPECT_EQ((EntryFlags{EntryFlags::LRS}).text(), "lrs");
  EXPECT_EQ((EntryFlags{EntryFlags::ZSTD | EntryFlags::PRUNED}).text(), "zstd,pruned");
  EXPECT_TRUE((EntryFlags{EntryFlags::ZSTD}).compressed());
  // No kind reads "-", a known kind reads its name, and an unknown value is printed as hex.
  EXPECT_EQ(kind_name(std::nullopt), "-");
  EXPECT_EQ(kind_name(DatFileType::Model), "Model");
  EXPECT_EQ(kind_name(static_cast<DatFileType>(0x4242)), "0x4242");
  EXPECT_EQ(kind_of("eor/cell", 0xA9B4FFFF), DatFileType::Landblock);
  EXPECT_EQ(kind_of("eor/portal", 0x01000001), DatFileType::Model);
}

// An id, or the id a record's bytes begin with, is refused as another kind
// by name; the rules of the database a kind lives in read the id.
TEST(CatalogueTest, AnIdOrARecordOfAnotherKindIsRefusedByName) {
  // Each case gives the namespace and id to check, the kind the caller wants, and the exact error
  // text expected.
  struct IdCase {
    std::string_view ns;
    std::uint32_t id;
    DatFileType wanted;
    std::string_view error;  ///< empty: accepted
  };
  const IdCase ids[] = {
      {EOR_PORTAL_NAMESPACE, 0x08000001, DatFileType::Surface, ""},
      {EOR_PORTAL_NAMESPACE, 0x06000001, DatFileType::Surface, "0x06000001 is a Texture, not a Surface"},
      {EOR_PORTAL_NAMESPACE, 0x0A000001, DatFileType::Model, "0x0A000001 is an Audio, not a Model"},
      {EOR_PORTAL_NAMESPACE, 0x7F000000, DatFileType::Audio, "0x7F000000 is of no known kind, not an Audio"},
      {EOR_CELL_NAMESPACE, 0xA9B4FFFF, DatFileType::Landblock, ""},
      {EOR_PORTAL_NAMESPACE, 0xA9B4FFFF, DatFileType::Landblock, "0xA9B4FFFF is of no known kind, not a Landblock"},
  };
  // expect_kind classifies the id by its namespace's rules, as kind_of does, and fails on a
  // mismatch. The error carries kind Other, WrongKind, the namespace, the id, the found kind and
  // the wanted kind. The same id 0xA9B4FFFF is a Landblock under eor/cell but of no known kind
  // under eor/portal.
  for (const auto& c : ids) {
    SCOPED_TRACE(fmt::format("{}:0x{:08X}", c.ns, c.id));
    const auto checked = expect_kind(c.ns, c.id, c.wanted);
    EXPECT_EQ(checked ? "" : checked.error().text(), c.error);
    if (!checked) {
      const auto& error = checked.error();
      EXPECT_EQ(error.kind(), DatError::Kind::Other);
      EXPECT_EQ(error.error_kind(), ErrorKind::WrongKind);
      EXPECT_EQ(error.ns(), c.ns);
      EXPECT_EQ(error.file_id(), c.id);
      EXPECT_EQ(error.found_kind(), kind_of(c.ns, c.id));
      EXPECT_EQ(error.wanted_kind(), c.wanted);
    }
  }

  struct BytesCase {
    std::vector<std::uint8_t> bytes;
    DatFileType wanted;
    std::string_view error;
  };
  const BytesCase records[] = {
      {{0x01, 0x00, 0x00, 0x06, 0xAA}, DatFileType::Texture, ""},
      {{0x01, 0x00, 0x00, 0x06, 0xAA}, DatFileType::Model,
       "the bytes are a Texture, not a Model: they begin with the id 0x06000001"},
      // Cell records are read by the cell rules.
      {{0xFF, 0xFF, 0xB4, 0xA9}, DatFileType::Landblock, ""},
      {{0x00, 0x01, 0xB4, 0xA9}, DatFileType::EnvCell, ""},
      {{0x00, 0x01, 0xB4, 0xA9}, DatFileType::Landblock,
       "the bytes are an EnvCell, not a Landblock: they begin with the id 0xA9B40100"},
      // Too short to hold an id: the decoder reports it.
      {{0x01, 0x00, 0x00}, DatFileType::Model, ""},
      {{}, DatFileType::Model, ""},
      // A surface begins with its surface type, not its id.
      {{0x02, 0x00, 0x00, 0x00}, DatFileType::Surface, ""},
      // A surface's bytes given as a texture: their first word names no
      // kind, so it is quoted as bytes, not as an id.
      {{0x02, 0x00, 0x00, 0x00}, DatFileType::Texture,
       "the bytes are not a Texture: a Texture begins with its own id, these with 0x00000002"},
  };
  // expect_record_kind reads the leading id from the bytes and compares its kind with the wanted
  // one. A failure reports WrongKind and echoes the wanted kind.
  for (const auto& c : records) {
    SCOPED_TRACE(fmt::format("{:02X} as {}", fmt::join(c.bytes, " "), to_string(c.wanted)));
    const auto checked = expect_record_kind(c.bytes, c.wanted);
    EXPECT_EQ(checked ? "" : checked.error().text(), c.error);
    if (!checked) {
      EXPECT_EQ(checked.error().error_kind(), ErrorKind::WrongKind);
      EXPECT_EQ(checked.error().wanted_kind(), c.wanted);
    }
  }
  // record_id reads the first four bytes little-endian, 01 00 00 06 giving 0x06000001, and returns
  // nullopt when fewer than four exist.
  EXPECT_EQ(record_id(std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0x06}), 0x06000001u);
  EXPECT_EQ(record_id(std::vector<std::uint8_t>{0x01, 0x00, 0x00}), std::nullopt);
  // LandblockInfo counts as a cell kind and Texture does not.
  EXPECT_TRUE(is_cell_kind(DatFileType::LandblockInfo));
  EXPECT_FALSE(is_cell_kind(DatFileType::Texture));
}

TEST(CatalogueTest, AStoredKindContradictingItsIdIsNamed) {
  struct Case {
    std::string_view ns;
    std::uint32_t id;
    std::uint32_t type_id;
    std::string_view error;  ///< empty: consistent
  };
  const Case cases[] = {
      {EOR_PORTAL_NAMESPACE, 0x01000001, value_of(DatFileType::Model), ""},
      {EOR_PORTAL_NAMESPACE, 0x01000001, value_of(DatFileType::Texture),
       "eor/portal:0x01000001 is a Model by its id, not a Texture"},
      {EOR_PORTAL_NAMESPACE, 0x06000001, value_of(DatFileType::Model),
       "eor/portal:0x06000001 is a Texture by its id, not a Model"},
      {EOR_PORTAL_NAMESPACE, 0x06000001, 12345, "eor/portal:0x06000001 is a Texture by its id, not the unknown kind 0x3039"},
      {EOR_CELL_NAMESPACE, 0xA9B4FFFF, value_of(DatFileType::Landblock), ""},
      {EOR_CELL_NAMESPACE, 0xA9B4FFFF, value_of(DatFileType::Model),
       "eor/cell:0xA9B4FFFF is a Landblock by its id, not a Model"},
      // Ids of no known kind contradict nothing; a caller's own namespace
      // is classified by the stored code itself.
      {EOR_PORTAL_NAMESPACE, 0x7F000001, value_of(DatFileType::Model), ""},
      {"derived/test", 0x01000001, 12345, ""},
  };
  // check_stored_kind compares a stored type code with the kind the id implies. An unknown code is
  // quoted in hex: 12345 is 0x3039. Here wanted_kind is the id's kind and found_kind the stored
  // code, the reverse of the roles in expect_kind.
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}:0x{:08X} as {}", c.ns, c.id, c.type_id));
    const auto checked = check_stored_kind(c.ns, c.id, c.type_id);
    EXPECT_EQ(checked ? "" : checked.error().text(), c.error);
    if (!checked) {
      EXPECT_EQ(checked.error().error_kind(), ErrorKind::WrongKind);
      EXPECT_EQ(checked.error().wanted_kind(), kind_of(c.ns, c.id));
      EXPECT_EQ(checked.error().found_kind(), static_cast<DatFileType>(c.type_id));
    }
  }
}

// a.dat holds only 0x06000001 and b.qva holds 0x01000001, so in_entry attaches b.qva, the file
// serving the key, plus the namespace:id prefix. For 0x02000001, which no layer serves, only that
// prefix is added.
TEST(CatalogueTest, AReadErrorIsPlacedInTheFileServingTheEntry) {
  auto full = std::make_shared<TableSource>(
      std::map<std::pair<std::string, std::uint32_t>, TableSource::Item>{{{"eor/portal", 0x01000001}, {{1}, false}}});
  auto other = std::make_shared<TableSource>(
      std::map<std::pair<std::string, std::uint32_t>, TableSource::Item>{{{"eor/portal", 0x06000001}, {{2}, false}}});
  const Catalogue catalogue({{"a.dat", "dat", other}, {"b.qva", "qva", full}});
  const auto placed = catalogue.in_entry(DatError(BinReadError::eof(4)), EOR_PORTAL_NAMESPACE, 0x01000001);
  EXPECT_EQ(placed.entry(), (ErrorEntry{"b.qva", "eor/portal", 0x01000001}));
  EXPECT_EQ(placed.kind(), DatError::Kind::BinRead);
  EXPECT_TRUE(placed.to_string().starts_with("b.qva: eor/portal:0x01000001: Binary read error: ")) << placed.to_string();
  EXPECT_EQ(catalogue.in_entry(DatError::corruption("x"), EOR_PORTAL_NAMESPACE, 0x02000001).to_string(),
            "eor/portal:0x02000001: Corruption detected: x");
}

TEST(CatalogueTest, AProviderThatCannotListListsNothing) {
  // Opaque overrides only the lookups and keeps the base class's namespace listing and entry walk.
  // The catalogue then counts 0 entries, builds an empty index and lists no namespaces.
  struct Opaque final : ResourceSource {
    Result<std::vector<std::uint8_t>> get_file_by_key(const ResourceKey& key) const override {
      return std::unexpected(DatError::not_found(key.file_id));
    }
    std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey&) const override { return std::nullopt; }
    bool has_namespace(std::string_view) const override { return false; }
  };
  const Catalogue catalogue({{"opaque", "", std::make_shared<Opaque>()}});
  EXPECT_EQ(*catalogue.entry_count(), 0u);
  EXPECT_EQ(catalogue.index()->size(), 0u);
  EXPECT_TRUE(catalogue.resolver().namespaces().empty());
}

}  // namespace
