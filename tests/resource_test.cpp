/*
 * Tests namespace-label validation, the texts and categories of `DatError`, and how
 * `LayeredResourceResolver` picks among layered sources. `ResourceNamespace` is built from a
 * string with `create` or from a 32-byte field with `from_bytes`. The error tests pin exact
 * display, debug and kind values so callers can branch on them. The resolver tests stack in-memory
 * sources in a given order and check which layer's bytes, metadata or error comes back.
 * `TableSource` counts its successful reads, which shows whether a layer was read at all.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quorvane/dat/error.hpp"
#include "quorvane/dat/resource.hpp"

using namespace quorvane;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Fills all 32 bytes with `fill`, then overwrites the leading bytes with `head`, so `head` must
// hold at most 32 bytes. For example, field({'e', 0, 'x'}) gives 'e', 0, 'x' followed by 29 zero
// bytes.
std::array<std::uint8_t, 32> field(std::initializer_list<std::uint8_t> head, std::uint8_t fill = 0) {
  std::array<std::uint8_t, 32> out{};
  out.fill(fill);
  std::size_t k = 0;
  for (auto b : head) out[k++] = b;
  return out;
}

// A source over a fixed table of (namespace, id) → (bytes, pruned).
class TableSource final : public ResourceSource {
 public:
  // One stored file: `bytes` is what a read returns, and `pruned` is only reported through the
  // metadata.
  struct Item {
    Bytes bytes;
    bool pruned = false;
  };
  explicit TableSource(std::map<std::pair<std::string, std::uint32_t>, Item> items) : items_(std::move(items)) {}

  // A missing key fails with NotFound carrying the file id. `reads` is counted only after a hit,
  // so a test can tell whether the resolver read this layer.
  Result<Bytes> get_file_by_key(const ResourceKey& key) const override {
    // The view `key.ns` is copied into a std::string to build the map's key pair; the map compares
    // namespace first, then id.
    const auto it = items_.find({std::string(key.ns), key.file_id});
    if (it == items_.end()) return std::unexpected(DatError::not_found(key.file_id));
    ++reads;
    return it->second.bytes;
  }
  // The size reported is the stored byte count, narrowed to 32 bits. A missing key gives no
  // metadata instead of an error.
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const override {
    const auto it = items_.find({std::string(key.ns), key.file_id});
    if (it == items_.end()) return std::nullopt;
    return ResourceMetadata{key.file_id, static_cast<std::uint32_t>(it->second.bytes.size()), it->second.pruned};
  }
  // Linear scan of every entry: true as soon as any entry uses the namespace, false for an empty
  // table.
  bool has_namespace(std::string_view ns) const override {
    for (const auto& [key, item] : items_) {
      if (key.first == ns) return true;
    }
    return false;
  }
  // Mutable so the const read path can count.
  mutable int reads = 0;

 private:
  std::map<std::pair<std::string, std::uint32_t>, Item> items_;
};

// A source whose metadata claims a full copy but whose read fails.
class BrokenSource final : public ResourceSource {
 public:
  // Every key fails the same way, with a Corruption error.
  Result<Bytes> get_file_by_key(const ResourceKey&) const override {
    return std::unexpected(DatError::corruption("broken on purpose"));
  }
  // Claims every key exists as a full (not pruned) copy of one byte, so a resolver that trusts
  // metadata chooses this source and then meets the failing read.
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const override {
    return ResourceMetadata{key.file_id, 1, false};
  }
  // Reports no namespace at all, whatever its metadata says.
  bool has_namespace(std::string_view) const override { return false; }
};

}  // namespace

// Each case either has an empty `reason`, meaning it must succeed and round-trip through `as_str`,
// or must fail with InvalidNamespace and exactly that text.
TEST(ResourceNamespace, CreateChecksInOrder) {
  const std::string nul_inside("a\0b", 3);
  // 20 'a' + NUL + 12 'b' is 33 bytes, so it breaks both the length rule and the NUL rule; the
  // expected text shows length wins.
  const std::string long_with_nul = std::string(20, 'a') + '\0' + std::string(12, 'b');
  const struct {
    std::string label;
    std::string reason;  // empty: valid
  } cases[] = {
      {"", "namespace label cannot be empty"},
      {std::string(33, 'x'), "namespace label '" + std::string(33, 'x') + "' exceeds 32 bytes"},
      // Length is checked before the NUL byte.
      {long_with_nul, "namespace label '" + long_with_nul + "' exceeds 32 bytes"},
      {nul_inside, "namespace label '" + nul_inside + "' contains a NUL byte"},
      {std::string(32, 'y'), ""},
      {"derived/test", ""},
  };
  for (const auto& c : cases) {
    auto ns = ResourceNamespace::create(c.label);
    if (c.reason.empty()) {
      ASSERT_TRUE(ns) << c.label;
      EXPECT_EQ(ns->as_str(), c.label);
    } else {
      ASSERT_FALSE(ns) << c.label;
      EXPECT_EQ(ns.error().kind(), DatError::Kind::InvalidNamespace);
      EXPECT_EQ(ns.error().text(), c.reason);
    }
  }
}

// `from_bytes` reads a fixed 32-byte field in which the label is followed only by zero padding.
TEST(ResourceNamespace, FromBytesChecksInOrder) {
  // A non-zero byte after a zero is trailing data, even though the label before it, "e", would be
  // valid.
  const auto padded = ResourceNamespace::from_bytes(field({'e', 0, 'x'}));
  ASSERT_FALSE(padded);
  EXPECT_EQ(padded.error().text(), "namespace bytes must be zero-padded without embedded trailing data");
  EXPECT_EQ(padded.error().to_string(),
            "Invalid namespace: namespace bytes must be zero-padded without embedded trailing data");

  // Trailing data is found before emptiness.
  EXPECT_EQ(ResourceNamespace::from_bytes(field({0, 'x'})).error().text(),
            "namespace bytes must be zero-padded without embedded trailing data");
  EXPECT_EQ(ResourceNamespace::from_bytes(field({})).error().text(), "namespace label cannot be empty");

  // A field with no zero byte is a full 32-byte label; no padding is required.
  const auto full = ResourceNamespace::from_bytes(field({}, 'z'));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->as_str(), std::string(32, 'z'));

  // 0xFF can never occur in UTF-8, so the decoder's message names one invalid byte at index 1 and
  // is appended after the namespace prefix.
  const auto bad_utf8 = ResourceNamespace::from_bytes(field({'a', 0xFF}));
  ASSERT_FALSE(bad_utf8);
  EXPECT_EQ(bad_utf8.error().text(),
            "namespace bytes are not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 1");
  // 0xE2 opens a three-byte sequence, but only 0x82 follows before the padding, so the error is
  // "incomplete" rather than "invalid".
  EXPECT_EQ(ResourceNamespace::from_bytes(field({'a', 0xE2, 0x82})).error().text(),
            "namespace bytes are not valid UTF-8: incomplete utf-8 byte sequence from index 1");

  // C3 A9 is a complete two-byte sequence; `as_str` gives the raw UTF-8 bytes back unchanged.
  const auto utf8 = ResourceNamespace::from_bytes(field({0xC3, 0xA9}));
  ASSERT_TRUE(utf8);
  EXPECT_EQ(utf8->as_str(), "\xC3\xA9");
}

// Comparison follows the label, "eor" orders before the cell namespace, and the debug form prints
// all 32 bytes in decimal ('a' = 97, 'b' = 98).
TEST(ResourceNamespace, OrderingEqualityAndDebugForm) {
  const auto cell = ResourceNamespace::create(EOR_CELL_NAMESPACE).value();
  const auto portal = ResourceNamespace::create(EOR_PORTAL_NAMESPACE).value();
  EXPECT_LT(cell, portal);
  EXPECT_LT(ResourceNamespace::create("eor").value(), cell);
  // `bytes()` is the padded 32-byte field, so passing it to `from_bytes` must give back an equal
  // namespace.
  EXPECT_EQ(cell, ResourceNamespace::from_bytes(cell.bytes()).value());
  EXPECT_EQ(ResourceNamespace::create("ab").value().debug_string(),
            "ResourceNamespace { bytes: [97, 98, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
            "0, 0, 0, 0, 0, 0, 0, 0] }");
}

// Display texts print ids as eight upper-case hex digits, while debug forms print them in decimal:
// 0x2222 shows as 00002222 and NotFound(8738), 0xAB as 171, 0x1111 as 4369, and 0x06000001 as
// 100663297.
TEST(DatError, DisplayTexts) {
  IoError eof = IoError::unexpected_eof();
  const struct {
    DatError error;
    const char* text;
    const char* debug;
  } cases[] = {
      {DatError(eof), "IO error: failed to fill whole buffer", nullptr},
      {DatError::not_found(0x2222), "File ID 00002222 not found in provider", "NotFound(8738)"},
      {DatError::duplicate_id(0xAB), "Duplicate File ID 000000AB detected", "DuplicateId(171)"},
      {DatError::duplicate_namespaced_id("eor/portal", 0x1111), "Duplicate namespaced file eor/portal:00001111 detected",
       "DuplicateNamespacedId { namespace: \"eor/portal\", file_id: 4369 }"},
      {DatError::invalid_magic("QVA"), "Invalid magic for format: QVA", "InvalidMagic(\"QVA\")"},
      {DatError::unsupported_version(3), "Unsupported version: 3", "UnsupportedVersion(3)"},
      {DatError::invalid_namespace("why"), "Invalid namespace: why", "InvalidNamespace(\"why\")"},
      {DatError::corruption("bad"), "Corruption detected: bad", "Corruption(\"bad\")"},
      {DatError::decompression_failed(0x06000001), "Failed to recover compressed file 06000001",
       "DecompressionFailed(100663297)"},
      {DatError::path_error("/no/such", IoError::from_errno(ENOENT)),
       "Failed to open file at /no/such: No such file or directory (os error 2)", nullptr},
      {DatError::other("x"), "Other error: x", "Other(\"x\")"},
  };
  // A null `debug` skips the debug check for the I/O cases; only the path error's debug prefix is
  // pinned below.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    if (c.debug != nullptr) {
      EXPECT_EQ(c.error.debug_string(), c.debug);
    }
  }
  EXPECT_TRUE(DatError::path_error("/p", IoError::from_errno(ENOENT)).debug_string().starts_with(
      "PathError { path: \"/p\", source: "));
  // A BinReadError converts implicitly into the BinRead variant, and its display text gets the
  // "Binary read error: " prefix.
  EXPECT_EQ(DatError(BinReadError::eof(3)).kind(), DatError::Kind::BinRead);
  EXPECT_TRUE(DatError(BinReadError::eof(3)).to_string().starts_with("Binary read error: "));
}

// `error_kind()` is a coarse category that groups several `kind()` variants, e.g. every format and
// decode failure is Damaged, and duplicates and Other are Refused.
TEST(DatError, EveryErrorHasTheKindACallerBranchesOn) {
  const struct {
    DatError error;
    ErrorKind kind;
  } cases[] = {
      {DatError(IoError::unexpected_eof()), ErrorKind::Io},
      {DatError::path_error("/no/such", IoError::from_errno(ENOENT)), ErrorKind::Io},
      {DatError::io_at("out.png", IoError::from_errno(ENOSPC)), ErrorKind::Io},
      {DatError(BinReadError::eof(3)), ErrorKind::Damaged},
      {DatError::invalid_magic("QVA"), ErrorKind::Damaged},
      {DatError::unsupported_version(3), ErrorKind::Damaged},
      {DatError::corruption("bad"), ErrorKind::Damaged},
      {DatError::decompression_failed(1), ErrorKind::Damaged},
      {DatError::damaged("bad"), ErrorKind::Damaged},
      {DatError::not_found(1), ErrorKind::NotFound},
      {DatError::invalid_namespace("why"), ErrorKind::InvalidNamespace},
      {DatError::duplicate_id(1), ErrorKind::Refused},
      {DatError::duplicate_namespaced_id("a", 1), ErrorKind::Refused},
      {DatError::other("x"), ErrorKind::Refused},
      {DatError::refused("x"), ErrorKind::Refused},
      {DatError::usage("x"), ErrorKind::Usage},
      {DatError::no_decoder(DatFileType::Clothing, "x"), ErrorKind::NoDecoder},
      {DatError::wrong_kind("eor/portal", 1, std::nullopt, DatFileType::Model, "x"), ErrorKind::WrongKind},
  };
  // The trace prints the failing case's debug form, so a mismatch names the error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.debug_string());
    EXPECT_EQ(c.error.error_kind(), c.kind);
  }
  // The kinds that refine Other keep its variant and its text.
  const auto usage = DatError::usage("px must be 1 to 4096, not 0");
  // `usage` keeps the Other variant and its "Other error: " text; only `error_kind()` says Usage.
  EXPECT_EQ(usage.kind(), DatError::Kind::Other);
  EXPECT_EQ(usage.to_string(), "Other error: px must be 1 to 4096, not 0");
  // `io_at` is likewise an Other error that keeps its path and IoError. Its text is "path:
  // message", without the "(os error N)" suffix that `path_error` adds.
  const auto io = DatError::io_at("dir/out.png", IoError::from_errno(ENOENT));
  EXPECT_EQ(io.to_string(), "Other error: dir/out.png: No such file or directory");
  EXPECT_EQ(io.path(), "dir/out.png");
  EXPECT_EQ(io.io_error().kind, IoErrorKind::NotFound);
  // The kind's string form is the enumerator's own name.
  EXPECT_EQ(to_string(ErrorKind::WrongKind), "WrongKind");
}

TEST(DatError, AnErrorInAnEntryNamesTheFileTheNamespaceAndTheId) {
  auto error = DatError(BinReadError::eof(3)).in_entry("portal.dat", "eor/portal", 0x01000001);
  EXPECT_EQ(error.kind(), DatError::Kind::BinRead);
  EXPECT_EQ(error.entry(), (ErrorEntry{"portal.dat", "eor/portal", 0x01000001}));
  // `to_string` prefixes file, namespace and the id as 0x plus eight hex digits; `message()` is
  // the text without that prefix.
  EXPECT_EQ(error.to_string(), "portal.dat: eor/portal:0x01000001: " + error.message());
  EXPECT_TRUE(error.message().starts_with("Binary read error: "));
  // The innermost entry stays; a missing file is filled in for the same entry.
  auto inner = DatError::not_found(0x01000002).in_entry("", "eor/portal", 0x01000002);
  // An empty file name drops its part of the prefix, leaving only namespace:id.
  EXPECT_EQ(inner.to_string(), "eor/portal:0x01000002: File ID 01000002 not found in provider");
  // A different id does not replace the entry already recorded, so the innermost context survives
  // as the error travels outward.
  inner.in_entry("portal.dat", "eor/portal", 0x02000001);
  EXPECT_EQ(inner.entry()->file_id, 0x01000002u);
  EXPECT_EQ(inner.entry()->file, "");
  // The same namespace and id only fill in the file name that was still empty.
  inner.in_entry("portal.dat", "eor/portal", 0x01000002);
  EXPECT_EQ(inner.entry()->file, "portal.dat");
}

// With no full copy anywhere, the pruned copy's bytes are still served, and the metadata says
// pruned with the stored size of 3.
TEST(Resolver, PrunedFallbackWhenNoFullCopy) {
  auto source = std::make_shared<TableSource>(
      std::map<std::pair<std::string, std::uint32_t>, TableSource::Item>{{{"eor/portal", 0x2222}, {{1, 2, 3}, true}}});
  LayeredResourceResolver resolver({source});
  EXPECT_EQ(resolver.get_file_by_key({"eor/portal", 0x2222}).value(), (Bytes{1, 2, 3}));
  const auto meta = resolver.get_metadata_in_namespace("eor/portal", 0x2222);
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->is_pruned);
  EXPECT_EQ(meta->size, 3u);
}

TEST(Resolver, FullCopyInLaterLayerBeatsEarlierPrunedOne) {
  using Items = std::map<std::pair<std::string, std::uint32_t>, TableSource::Item>;
  auto pruned = std::make_shared<TableSource>(Items{{{"eor/portal", 0x4321}, {{1}, true}}});
  auto pruned_too = std::make_shared<TableSource>(Items{{{"eor/portal", 0x4321}, {{3}, true}}});
  auto full = std::make_shared<TableSource>(Items{{{"eor/portal", 0x4321}, {{2}, false}}});
  auto full_too = std::make_shared<TableSource>(Items{{{"eor/portal", 0x4321}, {{4}, false}}});

  // The full copy in the second layer wins, and `reads` stays 0: the pruned layer was judged by
  // metadata alone and never read.
  EXPECT_EQ(LayeredResourceResolver({pruned, full}).get_file_by_key({"eor/portal", 0x4321}).value(), Bytes{2});
  EXPECT_EQ(pruned->reads, 0);
  // When every copy is pruned, the first layer is used (bytes 1, not 3).
  EXPECT_EQ(LayeredResourceResolver({pruned, pruned_too}).get_file_by_key({"eor/portal", 0x4321}).value(), Bytes{1});
  // When every copy is full, the first layer wins (bytes 2, not 4).
  EXPECT_EQ(LayeredResourceResolver({full, full_too}).get_file_by_key({"eor/portal", 0x4321}).value(), Bytes{2});
  // Metadata follows the same choice, so it reports the full copy.
  const auto meta = LayeredResourceResolver({pruned, full}).get_metadata_by_key({"eor/portal", 0x4321});
  ASSERT_TRUE(meta);
  EXPECT_FALSE(meta->is_pruned);
}

// BrokenSource's metadata marks it as a full copy, so it is chosen; its Corruption error is
// returned as is, not replaced by the later layer's good bytes.
TEST(Resolver, ErrorOfChosenSourceIsNotReplaced) {
  using Items = std::map<std::pair<std::string, std::uint32_t>, TableSource::Item>;
  auto later = std::make_shared<TableSource>(Items{{{"eor/portal", 7}, {{9}, false}}});
  LayeredResourceResolver resolver({std::make_shared<BrokenSource>(), later});
  auto result = resolver.get_file_by_key({"eor/portal", 7});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), DatError::Kind::Corruption);
}

// The same id, 0x1234, holds different bytes in two namespaces. Reading eor/cell again after
// eor/portal still gives its own bytes.
TEST(Resolver, NamespacesAreKeptApart) {
  using Items = std::map<std::pair<std::string, std::uint32_t>, TableSource::Item>;
  auto source = std::make_shared<TableSource>(Items{{{"eor/portal", 0x1234}, {{0xAA}, false}},
                                                    {{"eor/cell", 0x1234}, {{0xBB}, false}},
                                                    {{"derived/test", 0xDEAD}, {{0xCC}, false}}});
  LayeredResourceResolver resolver({source});
  EXPECT_EQ(resolver.get_file_by_key({"eor/cell", 0x1234}).value(), Bytes{0xBB});
  EXPECT_EQ(resolver.get_file_by_key({"eor/portal", 0x1234}).value(), Bytes{0xAA});
  EXPECT_EQ(resolver.get_file_by_key({"eor/cell", 0x1234}).value(), Bytes{0xBB});
  EXPECT_TRUE(resolver.has_namespace("derived/test"));
  EXPECT_FALSE(resolver.has_namespace("derived/other"));
  EXPECT_EQ(resolver.get_file_by_key({"derived/test", 0xDEAD}).value(), Bytes{0xCC});
  EXPECT_TRUE(resolver.exists_by_key({"derived/test", 0xDEAD}));
  // The id exists only in other namespaces, so it does not exist under derived/test.
  EXPECT_FALSE(resolver.exists_by_key({"derived/test", 0x1234}));
}

// An empty resolver and one lacking the key give the same NotFound text. Metadata is absent, and a
// namespace no source holds is absent too.
TEST(Resolver, NothingFoundIsNotFound) {
  using Items = std::map<std::pair<std::string, std::uint32_t>, TableSource::Item>;
  const LayeredResourceResolver empty({});
  const LayeredResourceResolver lacking({std::make_shared<TableSource>(Items{{{"eor/portal", 1}, {{1}, false}}})});
  for (const auto* resolver : {&empty, &lacking}) {
    auto result = resolver->get_file_by_key({"eor/portal", 0x2222});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), DatError::Kind::NotFound);
    EXPECT_EQ(result.error().to_string(), "File ID 00002222 not found in provider");
    EXPECT_FALSE(resolver->get_metadata_by_key({"eor/portal", 0x2222}));
    EXPECT_FALSE(resolver->has_namespace("eor/cell"));
  }
}
