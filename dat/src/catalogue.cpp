/*
 * Ties DAT file kinds, opened files and layered sources together into the listing the catalogue
 * shows. Kind helpers classify an id within a namespace and check that a record's leading id
 * matches the kind a caller expects. open_file picks the .qva archive reader or the DAT database
 * from the file's magic or extension, and namespace resolution prefers the portal namespace when
 * none is given. EntryIndex::build walks every layer of a LayeredResourceResolver into compact
 * rows, renumbers namespaces into name order, sorts the rows, and keeps one row per key by the
 * resolver's replacement rule. Catalogue holds the layers, builds the resolver from them, and uses
 * the index only when more than one layer has to be merged.
 */
#include "quorvane/dat/catalogue.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "quorvane/dat/binary.hpp"

namespace quorvane {

// ---- Kinds ----------------------------------------------------------------------

std::optional<DatFileType> kind_of(std::string_view ns, std::uint32_t file_id) {
  // The same id is read differently depending on whether it lies in the cell namespace.
  return from_id_in_dat(file_id, ns == EOR_CELL_NAMESPACE);
}

bool is_cell_kind(DatFileType kind) {
  return kind == DatFileType::EnvCell || kind == DatFileType::Landblock || kind == DatFileType::LandblockInfo;
}

Result<void> expect_kind(std::string_view ns, std::uint32_t file_id, DatFileType wanted) {
  const auto found = kind_of(ns, file_id);
  // An id of no known kind yields an empty optional, which never equals the wanted kind, so it
  // fails with "of no known kind".
  if (found == wanted) return {};
  return std::unexpected(DatError::other(fmt::format("0x{:08X} is {}, not {}", file_id,
                                                     found ? to_string_with_article(*found) : "of no known kind",
                                                     to_string_with_article(wanted))));
}

bool record_begins_with_id(DatFileType kind) {
  using enum DatFileType;
  // These 17 kinds store their own id in their first four bytes. LandblockInfo is a cell kind yet
  // is absent here, so expect_record_kind leaves it unchecked.
  static constexpr DatFileType KINDS[] = {Model,       Setup,       Animation,      Palette,       SurfaceTexture,
                                          Texture,     MotionTable, Audio,          Environment,   Table,
                                          Scene,       Region,      SoundTable,     ParticleEmitter, PhysicsScript,
                                          EnvCell,     Landblock};
  return std::ranges::find(KINDS, kind) != std::end(KINDS);
}

std::optional<std::uint32_t> record_id(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return std::nullopt;
  return load_le<std::uint32_t>(bytes.data());
}

Result<void> expect_record_kind(std::span<const std::uint8_t> bytes, DatFileType wanted) {
  const auto file_id = record_id(bytes);
  // A record shorter than four bytes, or of a kind without a leading id, passes unchecked.
  if (!file_id || !record_begins_with_id(wanted)) return {};
  // The namespace comes from the wanted kind, so cell kinds are classified with the cell rules.
  return expect_kind(is_cell_kind(wanted) ? EOR_CELL_NAMESPACE : EOR_PORTAL_NAMESPACE, *file_id, wanted);
}

std::string_view kind_name(std::optional<DatFileType> kind, KindNameBuffer& spare) {
  if (!kind) return "-";
  auto name = to_string(*kind);
  // A kind that names itself "Unknown" is shown by its number instead, for example "0x2A". The
  // returned view points into spare, so spare must outlive it.
  if (name != "Unknown") return name;
  const auto written = fmt::format_to_n(spare.data(), spare.size(), "0x{:X}", value_of(*kind));
  return {spare.data(), written.size};
}

std::string kind_name(std::optional<DatFileType> kind) {
  KindNameBuffer spare;
  // Copies the name out of the buffer, so the buffer can stay local.
  return std::string(kind_name(kind, spare));
}

std::string kind_names() {
  std::string names;
  for (const auto kind : named_kinds()) {
    if (!names.empty()) names += ", ";
    names += to_string(kind);
  }
  return names;
}

// ---- Opening a file -------------------------------------------------------------

namespace {

/// True when the file starts with the archive magic ("QVA" and a zero byte).
bool has_archive_magic(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, 4> magic{};
  // A file shorter than four bytes, or one that cannot be opened, counts as having no magic.
  if (!in.read(magic.data(), magic.size())) return false;
  return std::ranges::equal(magic, QvaHeader::MAGIC,
                            [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool named_as_archive(const std::filesystem::path& path) {
  const auto name = path.native();
  if (name.size() < 4) return false;
  // The comparison is case-insensitive, so "data.QVA" matches. A name under four characters cannot
  // carry the suffix.
  return std::ranges::equal(std::string_view(name).substr(name.size() - 4), std::string_view(".qva"),
                            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

/// True when `path` is a regular file that could be read: only then is a
/// reader's complaint about its content worth giving.
bool readable_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && std::ifstream(path, std::ios::binary).is_open();
}

}  // namespace

Result<DatDatabase> open_database(const std::filesystem::path& path) {
  auto database = DatDatabase::open(path);
  // A database that opens with an empty namespace label is opened a second time under the portal
  // namespace.
  if (database && database->namespace_label().empty()) return DatDatabase::open(path, EOR_PORTAL_NAMESPACE);
  return database;
}

Result<OpenedFile> open_file(const std::filesystem::path& path) {
  // Either the magic or the name sends the file to the archive reader. The archive reader's error
  // is returned as is, with no fallback to DAT.
  if (has_archive_magic(path) || named_as_archive(path)) {
    auto reader = QvaReader::open(path);
    if (!reader) return std::unexpected(std::move(reader.error()));
    return std::make_shared<const QvaReader>(std::move(*reader));
  }
  auto database = open_database(path);
  if (database) return std::make_shared<const DatDatabase>(std::move(*database));
  // For a missing path, a directory or an unreadable file, only the DAT error is meaningful, so it
  // is returned alone.
  if (!readable_regular_file(path)) return std::unexpected(std::move(database.error()));
  // Neither format's magic: say what each reader found wrong.
  auto reader = QvaReader::open(path);
  // Both readers are tried so that the message can say what each one found. If the archive opens
  // anyway, that is reported as well.
  return std::unexpected(DatError::other(
      fmt::format("neither a DAT database ({}) nor a .qva archive ({})", database.error().to_string(),
                  reader ? "it opens, yet has no archive magic" : reader.error().to_string())));
}

std::shared_ptr<const ResourceSource> as_source(const OpenedFile& file) {
  // Whichever pointer the variant holds is converted to the shared base-class pointer.
  return std::visit([](const auto& opened) -> std::shared_ptr<const ResourceSource> { return opened; }, file);
}

std::string default_namespace(const ResourceSource& source, std::uint32_t file_id) {
  const auto own = source.namespaces();
  // Order of preference: the portal namespace if it holds the id, then the first other namespace
  // that holds it, then the source's first namespace, and the portal namespace if the source has
  // none.
  if (source.exists_by_key({EOR_PORTAL_NAMESPACE, file_id})) return std::string(EOR_PORTAL_NAMESPACE);
  for (const auto& ns : own) {
    if (ns != EOR_PORTAL_NAMESPACE && source.exists_by_key({ns, file_id})) return ns;
  }
  return own.empty() ? std::string(EOR_PORTAL_NAMESPACE) : own.front();
}

Result<std::string> resolve_namespace(const ResourceSource& source, std::optional<std::string_view> ns,
                                      std::uint32_t file_id) {
  if (!ns) return default_namespace(source, file_id);
  // The list of namespaces is made only for the error: a fetch asks this
  // first, and Python asks it holding its interpreter lock.
  if (source.has_namespace(*ns)) return std::string(*ns);
  // The full list is fetched only when has_namespace says no. It serves as a second check and also
  // names every held namespace in the error.
  const auto held = source.namespaces();
  if (std::ranges::find(held, *ns) != held.end()) return std::string(*ns);
  return std::unexpected(DatError::invalid_namespace(
      fmt::format("the source holds no namespace '{}' (it holds: {})", *ns, fmt::join(held, ", "))));
}

// ---- The index ------------------------------------------------------------------

Result<EntryIndex> EntryIndex::build(const LayeredResourceResolver& stack) {
  const auto& layers = stack.sources();
  // Layer numbers are stored as u16 in each row, so a stack with more than 0xFFFF layers is
  // refused.
  if (layers.size() > 0xFFFF) return std::unexpected(DatError::other("too many layers to list"));
  EntryIndex index;
  // Rows are taken layer by layer with their namespace as a number; the
  // labels are few, so the last one found is checked first.
  std::size_t last_ns = 0;
  // Namespace numbers are assigned in order of first appearance, and a new label is appended at
  // the end. They are renumbered into name order after every layer has been walked.
  const auto ns_number = [&](std::string_view ns) -> Result<std::uint16_t> {
    if (last_ns < index.namespaces_.size() && index.namespaces_[last_ns] == ns) {
      return static_cast<std::uint16_t>(last_ns);
    }
    auto it = std::ranges::find(index.namespaces_, ns);
    if (it == index.namespaces_.end()) {
      // Namespace numbers are also u16, so no further namespaces are accepted once 0xFFFF have
      // been numbered.
      if (index.namespaces_.size() > 0xFFFF) return std::unexpected(DatError::other("too many namespaces to list"));
      it = index.namespaces_.insert(it, std::string(ns));
    }
    last_ns = static_cast<std::size_t>(it - index.namespaces_.begin());
    return static_cast<std::uint16_t>(last_ns);
  };
  // Room for every layer's rows at once: growing a vector of half a million
  // rows by doubling touches twice the memory and copies it along the way.
  // (A layer's count is its own claim: the room taken is bounded.)
  constexpr std::uint64_t MAX_RESERVED_ROWS = 1u << 24;
  // A layer that cannot report its count adds nothing here; it only costs growth later.
  std::uint64_t listed = 0;
  for (const auto& source : layers) {
    if (auto count = source->entry_count()) listed += *count;
  }
  // The reservation is capped at 1 << 24 = 16,777,216 rows, whatever the layers claim.
  index.rows_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(listed, MAX_RESERVED_ROWS)));
  for (std::size_t layer = 0; layer < layers.size(); ++layer) {
    // The visitor cannot stop the walk, so after the first failure it skips the remaining entries,
    // and the error is returned after the walk ends.
    std::optional<DatError> failed;
    auto listed = layers[layer]->for_each_entry([&](const SourceEntry& entry) {
      if (failed) return;
      auto ns = ns_number(entry.ns);
      if (!ns) {
        failed = std::move(ns.error());
        return;
      }
      // has_kind separates a missing kind from a kind whose value is 0.
      index.rows_.push_back({.file_id = entry.file_id,
                             .size = entry.size,
                             .stored_size = entry.stored_size,
                             .kind = entry.kind ? value_of(*entry.kind) : 0,
                             .ns = *ns,
                             .layer = static_cast<std::uint16_t>(layer),
                             .flags = entry.flags.bits,
                             .has_kind = entry.kind.has_value()});
    });
    // An error from the listing itself is reported before one raised inside the visitor.
    if (!listed) return std::unexpected(std::move(listed.error()));
    if (failed) return std::unexpected(std::move(*failed));
  }

  // Namespaces in name order, so that rows sort by name, then id.
  std::vector<std::uint16_t> order(index.namespaces_.size());
  for (std::size_t n = 0; n < order.size(); ++n) order[n] = static_cast<std::uint16_t>(n);
  // Example: with "portal" numbered 0 and "cell" numbered 1, order becomes [1, 0] and rank becomes
  // [1, 0]. Cell rows are renumbered to 0 and portal rows to 1, which matches the sorted label
  // list.
  std::ranges::sort(order, {}, [&](std::uint16_t n) { return index.namespaces_[n]; });
  std::vector<std::uint16_t> rank(order.size());
  for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = static_cast<std::uint16_t>(r);
  std::ranges::sort(index.namespaces_);
  for (auto& row : index.rows_) row.ns = rank[row.ns];

  // Copies of one key lie together in layer order; the resolver's rule
  // picks the one that stays.
  auto& rows = index.rows_;
  // A stack whose namespaces each come from one layer lists them in order
  // already (each layer walks its keys in id order).
  const auto row_key = [](const Row& r) { return std::tuple{r.ns, r.file_id, r.layer}; };
  // The sort is skipped when the rows already come in (namespace, id, layer) order.
  if (!std::ranges::is_sorted(rows, {}, row_key)) std::ranges::sort(rows, {}, row_key);
  std::size_t kept = 0;
  // Compacts in place: each row is compared with the last row kept, and a duplicate key lets the
  // later layer's copy take the slot only when replaces says so.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (kept > 0 && rows[kept - 1].ns == rows[i].ns && rows[kept - 1].file_id == rows[i].file_id) {
      const bool chosen_pruned = (rows[kept - 1].flags & EntryFlags::PRUNED) != 0;
      const bool later_pruned = (rows[i].flags & EntryFlags::PRUNED) != 0;
      if (LayeredResourceResolver::replaces(chosen_pruned, later_pruned)) rows[kept - 1] = rows[i];
      continue;
    }
    rows[kept++] = rows[i];
  }
  rows.resize(kept);
  // Gives back the reserved room that deduplication left unused.
  rows.shrink_to_fit();
  return index;
}

ListedEntry EntryIndex::at(std::size_t position) const {
  // position must be below size(); the rows are indexed without a bounds check.
  const auto& row = rows_[position];
  ListedEntry entry;
  entry.ns = namespaces_[row.ns];
  entry.file_id = row.file_id;
  if (row.has_kind) entry.kind = static_cast<DatFileType>(row.kind);
  entry.size = row.size;
  entry.stored_size = row.stored_size;
  entry.flags = EntryFlags{row.flags};
  entry.layer = row.layer;
  return entry;
}

EntryIndex::Range EntryIndex::range(std::string_view ns, std::uint32_t low, std::uint32_t high) const {
  // The binary search relies on the labels being sorted, which build guarantees. An unknown
  // namespace or low > high gives an empty range.
  const auto it = std::ranges::lower_bound(namespaces_, ns);
  if (it == namespaces_.end() || *it != ns || low > high) return {};
  const auto n = static_cast<std::uint16_t>(it - namespaces_.begin());
  const auto key = [](const Row& r) { return std::pair{r.ns, r.file_id}; };
  // The result is a half-open [first, last) range over ids low..high inclusive. Example: ids 5, 7
  // and 9 with range(ns, 6, 9) give the positions of 7 and 9.
  const auto first = std::ranges::lower_bound(rows_, std::pair{n, low}, {}, key);
  const auto last = std::ranges::upper_bound(rows_, std::pair{n, high}, {}, key);
  return {static_cast<std::size_t>(first - rows_.begin()), static_cast<std::size_t>(last - rows_.begin())};
}

std::optional<std::size_t> EntryIndex::find(std::string_view ns, std::uint32_t file_id) const {
  const auto found = range(ns, file_id, file_id);
  // Deduplication leaves at most one row per key, so the first position is the only match.
  if (found.first == found.last) return std::nullopt;
  return found.first;
}

std::vector<EntryIndex::NamespaceCount> EntryIndex::counts() const {
  std::vector<NamespaceCount> out(namespaces_.size());
  for (std::size_t n = 0; n < out.size(); ++n) out[n].name = namespaces_[n];
  // Rows come by namespace; within one, kinds are counted in a small sorted list.
  for (const auto& row : rows_) {
    auto& ns = out[row.ns];
    ++ns.entries;
    const std::optional<DatFileType> kind =
        row.has_kind ? std::optional(static_cast<DatFileType>(row.kind)) : std::nullopt;
    const auto by_value = [](const KindCount& k) { return k.kind ? std::int64_t{value_of(*k.kind)} : -1; };
    const auto value = kind ? std::int64_t{value_of(*kind)} : -1;
    // Each namespace's kind list stays sorted by kind value, with rows that have no kind keyed -1
    // so they come first.
    auto it = std::ranges::lower_bound(ns.kinds, value, {}, by_value);
    if (it == ns.kinds.end() || by_value(*it) != value) it = ns.kinds.insert(it, KindCount{kind, 0});
    ++it->entries;
  }
  return out;
}

std::vector<std::uint64_t> EntryIndex::entries_per_layer(std::size_t layers) const {
  std::vector<std::uint64_t> out(layers);
  for (const auto& row : rows_) {
    // Rows whose layer is not below layers are left out of the counts.
    if (row.layer < layers) ++out[row.layer];
  }
  return out;
}

// ---- The stack ------------------------------------------------------------------

Catalogue::Layer Catalogue::layer(std::string path, const OpenedFile& file) {
  const bool archive = std::holds_alternative<std::shared_ptr<const QvaReader>>(file);
  // The label reflects which reader opened the file, not its name.
  return Layer{std::move(path), archive ? "qva" : "dat", as_source(file)};
}

Catalogue::Catalogue(std::vector<Layer> layers) : layers_(std::move(layers)) {
  std::vector<std::shared_ptr<const ResourceSource>> sources;
  for (const auto& layer : layers_) sources.push_back(layer.source);
  // The resolver sees the sources in the order of the layers, so index layer numbers match
  // positions in layers_.
  resolver_ = std::make_shared<const LayeredResourceResolver>(std::move(sources));
}

std::string Catalogue::namespace_for(std::optional<std::string_view> ns, std::uint32_t file_id) const {
  // A namespace the caller names is returned without checking that it exists.
  if (ns) return std::string(*ns);
  return default_namespace(*resolver_, file_id);
}

std::optional<LayeredResourceResolver::Serving> Catalogue::serving(std::string_view ns,
                                                                   std::uint32_t file_id) const {
  return resolver_->serving({ns, file_id});
}

Result<void> Catalogue::for_each_entry(const std::function<void(const ListedEntry&)>& visit) const {
  if (layers_.size() == 1) {
    // One layer serves every key it lists: no merge, so no index.
    return layers_.front().source->for_each_entry([&](const SourceEntry& entry) { visit({entry, 0}); });
  }
  // With several layers, entries come out of the merged index in namespace-then-id order, one per
  // key.
  auto built = index();
  if (!built) return std::unexpected(std::move(built.error()));
  for (std::size_t i = 0; i < built->size(); ++i) visit(built->at(i));
  return {};
}

Result<std::uint64_t> Catalogue::entry_count() const {
  // With one layer, the source's own count is used, which matches what its listing yields.
  if (layers_.size() == 1) return layers_.front().source->entry_count();
  auto built = index();
  if (!built) return std::unexpected(std::move(built.error()));
  return built->size();
}

Result<void> LayeredResourceResolver::for_each_entry(const EntryVisitor& visit) const {
  // The index is built anew on every call.
  auto index = EntryIndex::build(*this);
  if (!index) return std::unexpected(std::move(index.error()));
  for (std::size_t i = 0; i < index->size(); ++i) visit(index->at(i));
  return {};
}

}  // namespace quorvane
