#pragma once
// The front door: every operation qv, the explorer and the Python module
// offer, as one call on an opened stack of files. Front ends parse their
// inputs, call a Workspace and word its answer; every rule about the data
// (which file serves an id, which namespace a request means, which kind an
// id is, which glTF container a name asks for, how files are written) is
// decided here or below, once.
//
//   auto ws = Workspace::open({"client_cell_1.dat", "client_portal.dat"});
//   auto ref = ws->resolve(std::nullopt, 0x06000001);   // namespace and kind settled
//   auto png = ws->export_to(*ref, "texture.png");        // PNG, through a temporary name
//   auto report = ws->verify();                           // every entry read back
//   for (const auto& e : report->damaged.first) puts(to_string(e).c_str());
//
// Errors are DatError values naming the file, namespace and id they are
// about. Passes over many entries (verify, bulk export, map and tiles, the
// reference index and find, diff, SQLite) never stop at a damaged entry:
// they finish and return a Damage (damage.hpp), a count and the first of
// the entries they could not read or decode, each with its error.
//
// Parallel work runs on the workspace's one WorkerPool, of
// WorkspaceOptions::threads threads (0: one per core). A pass takes a
// PassControl: progress (entries done of the total, from the pool's
// threads, one call at a time) and a stop token that cancels it.
//
// A Workspace is immutable once opened, except for the reference index it
// builds on first use; every call may come from several threads at once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/dat/catalogue.hpp"
#include "quorvane/export/area_scene.hpp"
#include "quorvane/export/damage.hpp"
#include "quorvane/export/pass_progress.hpp"
#include "quorvane/export/record_json.hpp"
#include "quorvane/export/reference_index.hpp"
#include "quorvane/export/resource_export.hpp"
#include "quorvane/export/stack_diff.hpp"
#include "quorvane/export/world_map.hpp"
#include "quorvane/parallel/worker_pool.hpp"

namespace quorvane {

/// How a workspace is opened.
struct WorkspaceOptions {
  /// Threads of the workspace's pool, the caller's included; 0: one per core.
  unsigned threads = 0;
};

/// How a pass reports and is stopped.
struct PassControl {
  PassProgress progress{};  ///< told the work done now and then
  std::stop_token cancel{};  ///< stops the pass when requested
};

/// A resource a request names, its namespace settled by Workspace::resolve.
struct ResourceRef {
  std::string ns;  ///< its namespace
  std::uint32_t id = 0;  ///< its id
  std::optional<DatFileType> kind;  ///< none for an id of no known kind
};

/// Which entries a listing keeps, and which page of them.
struct EntryFilter {
  std::optional<std::string> ns;  ///< only this namespace
  /// Kinds kept; every kind when empty and `kindless` is false.
  std::vector<DatFileType> kinds;
  /// Keep the entries whose id names no known kind (with no `kinds`: only them).
  bool kindless = false;
  std::uint32_t low = 0;                      ///< the lowest id kept
  std::uint32_t high = 0xFFFFFFFFu;           ///< the highest id kept
  std::size_t offset = 0;                     ///< entries of the filtered list skipped
  std::optional<std::size_t> limit;           ///< entries returned at most
};

/// True when `filter` keeps the entry `ns`:`id` of kind `kind` (its
/// namespace, kinds and ids; not its page).
bool keeps(const EntryFilter& filter, std::string_view ns, std::uint32_t id, std::optional<DatFileType> kind);
/// keeps() of a listed entry.
inline bool keeps(const EntryFilter& filter, const ListedEntry& entry) {
  return keeps(filter, entry.ns, entry.file_id, entry.kind);
}

/// One page of a listing.
struct EntryPage {
  /// Their `ns` lives as long as the workspace.
  std::vector<ListedEntry> entries;
  std::size_t total = 0;  ///< entries the filter keeps, before the page
};

/// One export, in memory: the files (main file first) and the problems it
/// went on despite (a surface left untextured).
struct ExportResult {
  std::vector<ExportFile> files;  ///< the files, main file first
  std::vector<std::string> warnings;  ///< what it went on despite
};

/// One export written: the paths (main file first) and its warnings.
struct ExportWritten {
  std::vector<std::filesystem::path> paths;  ///< the paths written, main file first
  std::vector<std::string> warnings;  ///< what it went on despite
};

/// What a bulk export writes, and how.
struct BulkExportOptions {
  ExportOptions exporting{};  ///< how each resource is exported
  /// Only this namespace (with ids: the namespace each id is resolved in).
  std::optional<std::string> ns;
  /// Only these kinds (each one EXPORTABLE_KINDS holds); all when empty.
  std::vector<DatFileType> kinds;
  /// These ids instead of every entry of the workspace's first file.
  std::optional<std::vector<std::uint32_t>> ids;
  PassControl control{};  ///< progress and cancelling
  /// Receives "NS:0xID: TEXT" for each problem an export went on despite;
  /// called one at a time. May be empty.
  std::function<void(const std::string&)> warn{};
};

/// What a bulk export did.
struct BulkExportSummary {
  std::uint64_t resources = 0;  ///< resources chosen for export
  std::uint64_t written = 0;    ///< resources written
  std::uint64_t files = 0;    ///< files written
  std::uint64_t bytes = 0;    ///< their bytes
  std::uint64_t skipped = 0;  ///< listed entries of a kind not exported (or not chosen)
  Damage failed;              ///< resources that could not be exported or written
  bool cancelled = false;     ///< stopped by PassControl::cancel; what was written stays
};

/// What verify read, and what it found damaged.
struct VerifyReport {
  std::uint64_t entries = 0;  ///< entries read, every file of the stack
  std::uint64_t bytes = 0;    ///< their bytes as served
  Damage damaged;  ///< the entries that could not be read or decoded
};

/// What a tile pyramid took.
struct TilesSummary {
  std::uint64_t tiles = 0;          ///< tiles written
  std::uint64_t bytes = 0;          ///< their bytes
  std::uint32_t deepest_zoom = 0;   ///< the last zoom level written
  Damage damaged;  ///< landblocks drawn in MAP_ERROR_COLOUR
  bool cancelled = false;  ///< stopped by PassControl::cancel; what was written stays
};

/// The glTF container a file name asks for: a name ending ".gltf" (in any
/// case) is the JSON document with its .bin and images beside it; every
/// other name is one binary .glb file. qv, the explorer and Python all
/// follow it, so one name gives one file everywhere.
GltfContainer gltf_container_for(const std::filesystem::path& name);

/// A namespace label as folders below an export root: one folder per
/// '/'-separated part, a part that would leave the folder or name nothing
/// ("", ".", "..") percent-encoded ("%2F" then its bytes as %XX).
std::filesystem::path namespace_folder(std::string_view ns);

/// The front door: a stack of opened files and every operation qv, the
/// explorer and Python offer on it, each one call with typed errors, on one
/// worker pool the workspace owns.
class Workspace {
 public:
  /// Opens each file as a retail database or an archive (by content, then
  /// name) and stacks them in order: earlier files are asked first. A file
  /// that cannot be opened fails naming it.
  static Result<Workspace> open(std::span<const std::filesystem::path> files, const WorkspaceOptions& options = {});
  /// open() of a list written in place.
  static Result<Workspace> open(std::initializer_list<std::filesystem::path> files,
                                const WorkspaceOptions& options = {}) {
    return open(std::span(files.begin(), files.size()), options);
  }

  /// A workspace over files already opened, as Catalogue::layer makes
  /// them (a layer's path names it). Fails with Other for a layer whose
  /// source is neither a retail database nor an archive.
  static Result<Workspace> over(std::vector<Catalogue::Layer> layers, const WorkspaceOptions& options = {});

  /// Takes over `other`'s files and pool.
  Workspace(Workspace&&) noexcept;
  /// Takes over `other`'s files and pool, closing this workspace's own.
  Workspace& operator=(Workspace&&) noexcept;
  ~Workspace();

  /// The stack's catalogue: what it holds and which file serves what.
  const Catalogue& catalogue() const;
  /// The resolver fetches go through.
  const LayeredResourceResolver& resolver() const { return catalogue().resolver(); }
  /// The opened files, in stack order.
  const std::vector<OpenedFile>& files() const;
  /// The files' paths, as given.
  std::vector<std::filesystem::path> paths() const;
  /// The pool every pass of the workspace runs on.
  const WorkerPool& pool() const;

  // ---- One resource ----------------------------------------------------------------

  /// The namespace rule: `ns` when given must be one the stack holds
  /// (InvalidNamespace naming the ones it holds, "the source holds no
  /// namespace 'xyz' (it holds: eor/portal)"); without one, the first of
  /// the portal namespace and the stack's own that holds the id. The kind is
  /// the id's in that namespace. The id need not be held.
  Result<ResourceRef> resolve(std::optional<std::string_view> ns, std::uint32_t id) const;

  /// The file serving `ref`, as given to open; none when no file holds it.
  std::optional<std::string> serving_file(const ResourceRef& ref) const;

  /// The resource's complete bytes. NotFound when no file holds it.
  Result<std::vector<std::uint8_t>> fetch(const ResourceRef& ref) const;

  /// Decodes `ref` by its kind, the kind checked before anything is read:
  /// "the id names no known resource kind", "no decoder for kind KIND",
  /// then the fetch's error, then the decoder's.
  Result<std::unique_ptr<const DecodedRecord>> decode(const ResourceRef& ref) const;
  /// decode as qv dump's JSON.
  Result<Json> decode_json(const ResourceRef& ref) const;

  /// The entries the filter keeps, sorted by namespace and id, one page. A
  /// namespace the stack does not hold fails as resolve does.
  Result<EntryPage> entries(const EntryFilter& filter = {}) const;
  /// Calls `visit` for each entry the filter keeps (its page ignored), in
  /// the order of entries(), without building the index for a single file.
  /// An entry's `ns` lives only during the call.
  Result<void> for_each_entry(const EntryFilter& filter, const std::function<void(const ListedEntry&)>& visit) const;
  /// Every key once, sorted, as the resolver serves it (built on first use).
  Result<const EntryIndex*> index() const;

  // ---- Exports ---------------------------------------------------------------------

  /// The files of `ref` in memory (resource_export.hpp says what each kind
  /// becomes), named `stem` plus their extensions.
  Result<ExportResult> export_resource(const ResourceRef& ref, std::string_view stem,
                                       const ExportOptions& options = {}) const;
  /// Writes the export of `ref` to `path` in the container gltf_container_for
  /// chooses (a .gltf document's other files beside it), every file through
  /// a temporary name renamed into place once all are complete. A path that
  /// is one of the workspace's files is refused.
  Result<ExportWritten> export_to(const ResourceRef& ref, const std::filesystem::path& path,
                                  ExportOptions options = {}) const;
  /// Exports many resources into `dir`/NAMESPACE-FOLDER/KIND/0xID.EXT
  /// on the pool. Each resource is written through temporary names; the
  /// file systems holding the output are flushed once at the end (syncfs).
  Result<BulkExportSummary> export_many(const std::filesystem::path& dir, const BulkExportOptions& options) const;
  /// A rectangle of landblocks as one glTF scene (area_scene.hpp), written
  /// to `path` as export_to writes.
  Result<ExportWritten> export_area(const LandblockArea& area, const std::filesystem::path& path,
                                    const AreaSceneOptions& options = {}) const;

  // ---- Passes over many entries ----------------------------------------------------

  /// Reads every entry of every file back (an archive's entries batched in
  /// file order). Fails only when an archive's index cannot be read.
  Result<VerifyReport> verify(const PassControl& control = {}) const;

  /// The map of `area` (world_map.hpp), drawn on the pool;
  /// MapOptions::threads is the pool's.
  Result<MapImage> map(const LandblockArea& area, MapOptions options = {}, const PassControl& control = {}) const;
  /// The tile pyramid DIR/{z}/{x}/{y}.png from zoom 0 down to `px` pixels a
  /// landblock (a power of two up to 2^MAX_TILE_ZOOM), each tile through a
  /// temporary name.
  Result<TilesSummary> write_tiles(const std::filesystem::path& dir, std::uint32_t px,
                                   const PassControl& control = {}) const;

  /// The reference index of the whole stack, built on the pool on first use
  /// (later calls wait for it); its damaged() lists what it could not read.
  Result<const ReferenceIndex*> reference_index(const PassControl& control = {}) const;

  /// What changed from this stack to `newer` (stack_diff.hpp).
  Result<StackDiff> diff(const Workspace& newer, DiffOptions options = {}, const PassControl& control = {}) const;

  /// The stack as a new SQLite database at `path` (sqlite_export.hpp),
  /// written through a temporary name; the entries it could not read or
  /// decode.
  Result<Damage> to_sql(const std::filesystem::path& path, const PassControl& control = {}) const;

 private:
  struct State;
  explicit Workspace(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// ---- One diff schema: qv diff --json and the explorer's comparison -----------------
//
//   {"equal": bool, "kinds": [{"kind", "added", "removed", "changed", "unchanged"}],
//    "entries": [ENTRY], "damaged": {"count": n, "first": [{"file", "ns", "id", "error"}]}}
//   ENTRY: {"change": "added"|"removed"|"changed", "ns", "id": integer, "kind": name,
//           "old_size", "new_size", "fields": [{"path", "old"?, "new"?}], "field_count",
//           "image": null | {"old_width", "old_height", "new_width", "new_height",
//                            "differing_pixels": integer or null}, "notes": [text]}

/// One changed entry in the diff schema.
Json diff_entry_json(const EntryDiff& entry);
/// A whole diff in the diff schema.
Json diff_json(const StackDiff& diff);
/// Damage as {"count": n, "first": [{"file", "ns", "id", "error"}]}.
Json damage_json(const Damage& damage);

}  // namespace quorvane
