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
  std::optional<Json> old_value;
  std::optional<Json> new_value;
};

/// The images of a changed texture or surface.
struct ImageChange {
  std::uint32_t old_width = 0, old_height = 0;
  std::uint32_t new_width = 0, new_height = 0;
  /// Pixels whose RGBA differ; none when the sizes differ.
  std::optional<std::uint64_t> differing_pixels;
};

struct EntryDiff {
  std::string ns;
  std::uint32_t id = 0;
  std::optional<DatFileType> kind;
  EntryChange change = EntryChange::Changed;
  std::uint64_t old_size = 0;  ///< 0 for an added entry
  std::uint64_t new_size = 0;  ///< 0 for a removed entry
  /// Changed: the first DiffOptions::max_fields changed fields, in record order.
  std::vector<FieldChange> fields;
  /// Changed: how many fields differ in all (more than `fields` holds when cut short).
  std::uint64_t field_count = 0;
  std::optional<ImageChange> image;
  /// Changed: why the records or images could not be compared (a side that
  /// does not decode), one line per reason.
  std::vector<std::string> notes;
};

/// The counts of one kind.
struct KindSummary {
  std::optional<DatFileType> kind;
  std::uint64_t added = 0, removed = 0, changed = 0, unchanged = 0;
};

struct StackDiff {
  /// Every entry that differs, by namespace then id.
  std::vector<EntryDiff> entries;
  /// One row per kind either side holds (after the kind filter), by kind value, no kind first.
  std::vector<KindSummary> kinds;
  /// Keys both stacks list whose stored bytes either cannot read: not
  /// compared, and counted in no kind's row.
  Damage damaged;
  bool equal() const { return entries.empty(); }
};

struct DiffOptions {
  /// Only entries of these kinds; all when empty.
  std::vector<DatFileType> kinds;
  /// Changed fields kept per entry.
  std::size_t max_fields = 100;
  /// Worker threads; 0 means one per core.
  unsigned threads = 0;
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

/// The fields in which `before` and `after` differ, in document order: the
/// first `max_fields` of them, and how many there are.
std::pair<std::vector<FieldChange>, std::uint64_t> diff_json(const Json& before, const Json& after,
                                                             std::size_t max_fields);

}  // namespace quorvane
