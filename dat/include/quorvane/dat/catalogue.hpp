#pragma once
// The catalogue of a stack of opened files: which files are stacked, which
// namespaces and kinds they hold, which file serves an id, and with what
// size and flags. Every answer follows the layered resolver's own rule (a
// full copy in any layer before a pruned one in an earlier layer), so a
// listing, a lookup and a fetch always name the same copy.
//
//   Catalogue catalogue({Catalogue::layer("logic.qva", *open_file("logic.qva")),
//                        Catalogue::layer("client_portal.dat", *open_file("client_portal.dat"))});
//   auto index = catalogue.index();         // every key once, sorted
//   for (std::size_t i = 0; i < index->size(); ++i) {
//     auto entry = index->at(i);            // ns, id, kind, sizes, flags, layer
//   }

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/file_type/file_type.hpp"
#include "quorvane/dat/resource.hpp"

namespace quorvane {

/// The kind of `file_id` in namespace `ns`: the cell rules in the cell
/// namespace, the portal rules elsewhere.
std::optional<DatFileType> kind_of(std::string_view ns, std::uint32_t file_id);
/// True for the kinds a cell database holds (interior cells, landblock
/// terrain and landblock information); every other kind is the portal's.
bool is_cell_kind(DatFileType kind);

/// Fails with Other when (ns, file_id) is not of kind `wanted`, naming both:
/// "0x06000001 is a Texture, not a Surface" ("is of no known kind, not ...").
Result<void> expect_kind(std::string_view ns, std::uint32_t file_id, DatFileType wanted);

/// True for the kinds whose records begin with their own file id (u32,
/// little-endian): every kind with a record but a surface, which begins
/// with its surface type.
bool record_begins_with_id(DatFileType kind);
/// The first u32 of a record's bytes (little-endian), its own id for the
/// kinds of record_begins_with_id. None for fewer than 4 bytes.
std::optional<std::uint32_t> record_id(std::span<const std::uint8_t> bytes);
/// Checks that a record's bytes are of kind `wanted` by the id they begin
/// with, read by the rules of the database that kind lives in (is_cell_kind),
/// failing as expect_kind does; so bytes of one kind given to another's
/// decoder are refused rather than misread. Bytes too short to hold an id,
/// and any bytes wanted as a kind whose records do not begin with their id,
/// pass: the decoder says what is wrong with them.
Result<void> expect_record_kind(std::span<const std::uint8_t> bytes, DatFileType wanted);

/// Room for the name of a kind without one ("0x" and up to 8 digits).
using KindNameBuffer = std::array<char, 16>;
/// "Model"; for a code that names no kind its number ("0x1234"); "-" for none.
std::string kind_name(std::optional<DatFileType> kind);
/// kind_name without allocating: a number is written into `spare`.
std::string_view kind_name(std::optional<DatFileType> kind, KindNameBuffer& spare);
/// Every kind name file_type_from_name accepts, comma-separated.
std::string kind_names();

/// Opens a retail database answering to the namespace its header names, or
/// to the portal namespace when the header names neither retail kind.
Result<DatDatabase> open_database(const std::filesystem::path& path);

/// A file opened by open_file: a retail database or an archive.
using OpenedFile = std::variant<std::shared_ptr<const DatDatabase>, std::shared_ptr<const QvaReader>>;

/// Opens `path` as an archive when it starts with the archive magic or its
/// name ends in ".qva" (failing with the archive reader's error), else as a
/// retail database (open_database). A readable file that neither reader
/// accepts fails with Other, giving both readers' reasons.
Result<OpenedFile> open_file(const std::filesystem::path& path);
/// The opened file as a provider.
std::shared_ptr<const ResourceSource> as_source(const OpenedFile& file);

/// The namespace a request for `file_id` without one goes to: the first of
/// the portal namespace and then the source's own namespaces that holds the
/// id; when none does, the source's first namespace (so that the error names
/// it), or the portal namespace for a source that lists none.
std::string default_namespace(const ResourceSource& source, std::uint32_t file_id);

/// The namespace a request for `file_id` goes to: `ns` when given and the
/// source holds it, else InvalidNamespace naming the ones it holds ("the
/// source holds no namespace 'xyz' (it holds: eor/portal)"); without `ns`,
/// default_namespace.
Result<std::string> resolve_namespace(const ResourceSource& source, std::optional<std::string_view> ns,
                                      std::uint32_t file_id);

/// One entry of a stack: the copy the resolver serves, and its layer.
struct ListedEntry : SourceEntry {
  std::size_t layer = 0;  ///< the stack's layer serving it, counted from 0
};

/// Every key of a stack once, sorted by namespace and id, each described by
/// the layer that serves it. Rows are small (20 bytes), so a world of half
/// a million entries takes about 10 MB; nothing else is copied.
class EntryIndex {
 public:
  /// Lists every layer of `stack`; the first error met reading a layer's index.
  static Result<EntryIndex> build(const LayeredResourceResolver& stack);

  /// How many entries are listed.
  std::size_t size() const { return rows_.size(); }
  /// The entry at `position` (< size()); its `ns` lives as long as the index.
  ListedEntry at(std::size_t position) const;
  /// The namespaces listed, sorted.
  const std::vector<std::string>& namespaces() const { return namespaces_; }

  /// Positions [first, last) of the entries of `ns` with ids from `low` to `high`.
  struct Range {
    std::size_t first = 0;  ///< the first position in the range
    std::size_t last = 0;   ///< one past the last
  };
  /// The Range of the entries of `ns` with ids from `low` to `high`, both included.
  Range range(std::string_view ns, std::uint32_t low = 0, std::uint32_t high = 0xFFFFFFFFu) const;
  /// The position of (ns, file_id), if listed.
  std::optional<std::size_t> find(std::string_view ns, std::uint32_t file_id) const;

  /// Entries of one kind within a namespace.
  struct KindCount {
    std::optional<DatFileType> kind;  ///< none for entries whose id names no kind
    std::uint64_t entries = 0;        ///< how many
  };
  /// Entries of one namespace, in all and per kind.
  struct NamespaceCount {
    std::string_view name;            ///< the label, living as long as the index
    std::uint64_t entries = 0;        ///< how many in all
    std::vector<KindCount> kinds;  ///< by kind value, entries without a kind first
  };
  /// Entries per namespace (sorted by name) and per kind within it.
  std::vector<NamespaceCount> counts() const;
  /// How many entries each of the stack's `layers` serves.
  std::vector<std::uint64_t> entries_per_layer(std::size_t layers) const;

 private:
  struct Row {
    std::uint32_t file_id = 0;
    std::uint32_t size = 0;
    std::uint32_t stored_size = 0;
    std::uint32_t kind = 0;    ///< DatFileType value, when has_kind
    std::uint16_t ns = 0;      ///< index into namespaces_
    std::uint16_t layer = 0;
    std::uint8_t flags = 0;    ///< EntryFlags bits
    bool has_kind = false;
  };

  std::vector<std::string> namespaces_;
  std::vector<Row> rows_;
};

/// Files (or any sources) stacked in order, searched by the layered resolver.
class Catalogue {
 public:
  /// One stacked file (or source), as listings and errors name it.
  struct Layer {
    std::string path;    ///< as given; names the layer in listings and errors
    std::string format;  ///< "dat" or "qva" for an opened file, else the caller's word
    std::shared_ptr<const ResourceSource> source;  ///< what serves the layer's resources
  };

  /// A file opened by open_file, as a layer named by `path`.
  static Layer layer(std::string path, const OpenedFile& file);
  /// Stacks the layers in the order given: earlier ones are asked first.
  explicit Catalogue(std::vector<Layer> layers);

  /// The layers, in the order they are asked.
  const std::vector<Layer>& layers() const { return layers_; }
  /// The resolver over the layers: what fetches go through.
  const LayeredResourceResolver& resolver() const { return *resolver_; }
  /// The same resolver, to keep beyond the catalogue's life.
  std::shared_ptr<const LayeredResourceResolver> shared_resolver() const { return resolver_; }

  /// `ns` when given, else default_namespace of the stack.
  std::string namespace_for(std::optional<std::string_view> ns, std::uint32_t file_id) const;
  /// The layer serving (ns, file_id) and its metadata, as the resolver chooses.
  std::optional<LayeredResourceResolver::Serving> serving(std::string_view ns, std::uint32_t file_id) const;

  /// Every key once, sorted, with the layer serving it.
  Result<EntryIndex> index() const { return EntryIndex::build(*resolver_); }
  /// Calls `visit` for every key in index order. A single layer is walked
  /// directly, without an index. An entry's `ns` lives only during the call.
  Result<void> for_each_entry(const std::function<void(const ListedEntry&)>& visit) const;
  /// How many keys for_each_entry lists.
  Result<std::uint64_t> entry_count() const;

 private:
  std::vector<Layer> layers_;
  std::shared_ptr<const LayeredResourceResolver> resolver_;
};

}  // namespace quorvane
