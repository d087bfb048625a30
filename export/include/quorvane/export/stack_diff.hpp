#pragma once
// What changed between two stacks of sources: the keys only the first
// serves (removed), only the second (added), and those whose bytes differ
// (changed).
//
// Entries are compared by their stored bytes first: the same bytes stored
// the same way (both LRS streams, both zstd frames, or both plain) are the
// same resource, without undoing any compression. Only entries whose stored
// forms differ are decompressed and compared as resources, and only those
// that still differ are decoded. A changed entry is described by
//   - the fields of its decoded record (qv dump's JSON) that differ, each
//     as a JSON Pointer with the old and the new value in qv dump's form;
//   - for a texture or a surface, the image each side converts to: both
//     sizes and, when they match, the count of pixels that differ (a
//     texture's pixel payload is left out of its fields for that reason);
//   - for everything else, and always, the two lengths.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/dat/catalogue.hpp"
#include "quorvane/export/damage.hpp"
#include "quorvane/export/pass_progress.hpp"
#include "quorvane/export/record_json.hpp"

namespace quorvane {

enum class EntryChange { Added, Removed, Changed };

/// "added", "removed" or "changed".
std::string_view to_string(EntryChange change);

/// One field that differs. A field only the new record has has no old
/// value, one only the old record has no new value.
struct FieldChange {
  std::string path;  ///< JSON Pointer into the record ("/spells/1/name"); "" for the whole record
  std::optional<Json> old_value;  ///< the old record's value, as qv dump gives it
  std::optional<Json> new_value;  ///< the new record's value
};

/// The images of a changed texture or surface.
struct ImageChange {
  std::uint32_t old_width = 0;   ///< the old image's width in pixels
  std::uint32_t old_height = 0;  ///< the old image's height
  std::uint32_t new_width = 0;   ///< the new image's width
  std::uint32_t new_height = 0;  ///< the new image's height
  /// Pixels whose RGBA differ; none when the sizes differ.
  std::optional<std::uint64_t> differing_pixels;
};

/// One entry that differs between the stacks, and how.
struct EntryDiff {
  std::string ns;                 ///< the entry's namespace
  std::uint32_t id = 0;           ///< its id
  std::optional<DatFileType> kind;  ///< its kind; none when the id names none
  EntryChange change = EntryChange::Changed;  ///< added, removed or changed
  std::uint64_t old_size = 0;  ///< 0 for an added entry
  std::uint64_t new_size = 0;  ///< 0 for a removed entry
  /// Changed: the first DiffOptions::max_fields changed fields, in record order.
  std::vector<FieldChange> fields;
  /// Changed: how many fields differ in all (more than `fields` holds when cut short).
  std::uint64_t field_count = 0;
  /// Changed textures and surfaces: their images compared.
  std::optional<ImageChange> image;
  /// Changed: why the records or images could not be compared (a side that
  /// does not decode), one line per reason.
  std::vector<std::string> notes;
};

/// The counts of one kind.
struct KindSummary {
  std::optional<DatFileType> kind;  ///< none for entries whose id names no kind
  std::uint64_t added = 0;          ///< entries only the new stack holds
  std::uint64_t removed = 0;        ///< entries only the old stack holds
  std::uint64_t changed = 0;        ///< entries both hold, with different bytes
  std::uint64_t unchanged = 0;      ///< entries both hold alike
};

/// What differs between two stacks.
struct StackDiff {
  /// Every entry that differs, by namespace then id.
  std::vector<EntryDiff> entries;
  /// One row per kind either side holds (after the kind filter), by kind value, no kind first.
  std::vector<KindSummary> kinds;
  /// Keys both stacks list whose stored bytes either cannot read: not
  /// compared, and counted in no kind's row.
  Damage damaged;
  /// True when the stacks serve the same bytes under the same keys.
  bool equal() const { return entries.empty(); }
};

/// What diff_stacks compares, and how.
struct DiffOptions {
  /// Only entries of these kinds; all when empty.
  std::vector<DatFileType> kinds;
  /// Changed fields kept per entry.
  std::size_t max_fields = 100;
  /// Whether changed entries are described (fields, image, notes). Without,
  /// a changed entry holds only its key, kind and sizes: a listing of
  /// hundreds of thousands of changes stays small, and diff_entry describes
  /// the one a user opens.
  bool describe = true;
  /// Worker threads; 0 means one per core.
  unsigned threads = 0;
  /// Called now and then with the entries compared.
  PassProgress progress{};
  /// When set and it becomes true, the comparison stops early and fails.
  const std::atomic<bool>* cancel = nullptr;
};

/// Compares stack `a` (old, whose index is `old_entries`) with stack `b`
/// (new, `new_entries`). A key either cannot read is not compared but
/// listed in StackDiff::damaged, naming the file that serves it; the
/// comparison of the others goes on.
Result<StackDiff> diff_stacks(const Catalogue& a, const EntryIndex& old_entries, const Catalogue& b,
                              const EntryIndex& new_entries, const DiffOptions& options);

/// Gives a stack's index when diff_stacks needs one: the caller's own, when
/// it keeps one.
using IndexOf = std::function<Result<const EntryIndex*>()>;

/// diff_stacks, listing the stacks itself: a stack of retail databases
/// alone, each serving a namespace no other layer holds, is walked straight
/// from its directories; any other is listed by its index (`old_index`,
/// `new_index`, asked for only then). The result is the same either way.
Result<StackDiff> diff_stacks(const Catalogue& a, const IndexOf& old_index, const Catalogue& b,
                              const IndexOf& new_index, const DiffOptions& options);

/// What diff_stacks gives for one key both stacks serve: `a`'s resource
/// (ns, id) against `b`'s, described when they differ (with `max_fields`
/// fields at most); none when they are the same. Fails as diff_stacks does
/// when either side cannot be read.
Result<std::optional<EntryDiff>> diff_entry(const Catalogue& a, const Catalogue& b, std::string_view ns,
                                            std::uint32_t id, std::size_t max_fields = 100);

/// The fields in which `before` and `after` differ, in document order: the
/// first `max_fields` of them, and how many there are.
std::pair<std::vector<FieldChange>, std::uint64_t> diff_json(const Json& before, const Json& after,
                                                             std::size_t max_fields);

}  // namespace quorvane
