#pragma once
// Overlay archives: changed resources kept in a small archive of their own,
// stacked in front of the databases they change, that remember what each
// entry replaced.
//
// An overlay is an ordinary .qva archive, so every reader reads it. Beside
// its resources it holds one more entry, in a namespace of its own
// (OVERLAY_NAMESPACE, id OVERLAY_RECORDS_ID): a JSON document with one
// record per resource the overlay made, naming the resource, the file that
// served the original, the original's size and content hash (XXH3, 64
// bits), when the change was made and from which file:
//
//   {"overlay": 1, "records": [{"namespace": "eor/portal", "file_id": 100663297,
//     "kind": "Texture", "original_file": "client_portal.dat", "original_size": 4120,
//     "original_hash": "5f1c0e9a2b7d4c31", "time": "2026-12-14T18:30:00Z",
//     "source": "0x06000001.png"}]}
//
// A resource added where the base held none has no original_file, size or
// hash (null). check_overlay tells whether the originals are still what
// they were: after an update of the base, the changes made against the old
// originals may need making again.
//
//   auto overlay = Overlay::open("mods.qva");            // or a new one
//   auto made = make_replacement(base, "eor/portal", 0x06000001, png_bytes, {});
//   overlay->put(base, *made, "0x06000001.png");
//   overlay->save("mods.qva");

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/dat/catalogue.hpp"
#include "quorvane/dat/file_type/texture.hpp"

namespace quorvane {

/// The namespace of an overlay's own records.
inline constexpr std::string_view OVERLAY_NAMESPACE = "quorvane/overlay";
/// The id of the records entry in OVERLAY_NAMESPACE (of no resource kind).
inline constexpr std::uint32_t OVERLAY_RECORDS_ID = 1;

/// The content hash of a resource's bytes as an overlay records it (XXH3, 64 bits).
std::uint64_t content_hash(std::span<const std::uint8_t> bytes);

/// What one overlay entry replaced.
struct OverlayRecord {
  std::string ns;                              ///< the replaced entry's namespace
  std::uint32_t file_id = 0;                   ///< and its id
  std::string kind;                           ///< the kind's name ("Texture")
  std::optional<std::string> original_file;   ///< the stacked file that served the original
  std::optional<std::uint32_t> original_size;  ///< bytes of the original; none for a new id
  std::optional<std::uint64_t> original_hash;  ///< content_hash of the original
  std::string time;                            ///< UTC, "2026-12-14T18:30:00Z"
  std::string source;                          ///< the file the resource was made from
  /// Field by field.
  bool operator==(const OverlayRecord&) const = default;
};

/// The records of an archive (sorted by namespace and id), read without
/// its resources; none for an archive that records nothing.
Result<std::vector<OverlayRecord>> overlay_records(const QvaReader& archive);

/// One resource made to go into an overlay: its key, kind and record bytes.
struct MadeResource {
  std::string ns;                           ///< the namespace it goes in
  std::uint32_t file_id = 0;                ///< its id
  DatFileType kind = DatFileType::Texture;  ///< the kind its id implies
  std::vector<std::uint8_t> bytes;          ///< the encoded record
};

/// How make_replacement makes a texture from a PNG.
struct ReplaceOptions {
  /// Store in this format rather than the original's.
  std::optional<SurfacePixelFormat> format;
  /// Accept a PNG of another size than the original.
  bool resize = false;
  /// Palettized formats: map onto this palette rather than the original's.
  std::optional<std::uint32_t> palette_id;
  /// Palettized formats: map onto a palette made for the image, added as a
  /// new Palette resource (at the first palette id after the highest held).
  bool new_palette = false;
};

/// An overlay archive being read or changed: its entries (resources and
/// whatever else it holds) and its records.
class Overlay {
 public:
  /// An empty overlay.
  Overlay() = default;
  /// The overlay at `path`, or an empty one when no file is there. A file
  /// that is not an archive, or whose records cannot be read, fails.
  static Result<Overlay> open(const std::filesystem::path& path);
  /// The overlay held by an opened archive (any archive: one without
  /// records is an overlay that records nothing).
  static Result<Overlay> read(const QvaReader& archive);

  /// The records, sorted by namespace and id.
  std::vector<OverlayRecord> records() const;
  /// The record of (ns, file_id), if the overlay made it.
  std::optional<OverlayRecord> record(std::string_view ns, std::uint32_t file_id) const;
  /// The bytes the overlay holds for (ns, file_id), if any.
  const std::vector<std::uint8_t>* entry(std::string_view ns, std::uint32_t file_id) const;
  /// Number of entries, the records entry left out.
  std::size_t size() const;

  /// Adds `made`, or replaces the entry the overlay held for its key, with
  /// a record of what `base` serves there now (nothing, for a new id) and of
  /// `source`. The entry's type code is its kind's value, which its id
  /// implies. `time` is the record's time (now when empty).
  Result<void> put(const Catalogue& base, MadeResource made, std::string source, std::string time = {});

  /// Writes the overlay to `path` atomically (a temporary file renamed over
  /// it); `path` is left as it was when anything fails.
  Result<void> save(const std::filesystem::path& path) const;

 private:
  struct Entry {
    std::uint32_t type_id = 0;
    std::vector<std::uint8_t> bytes;
    bool pruned = false;
  };
  using Key = std::pair<std::string, std::uint32_t>;
  std::map<Key, Entry> entries_;
  std::map<Key, OverlayRecord> records_;
};

/// What became of one original since its overlay record was made.
struct OverlayCheck {
  /// How the original compares with what the record says.
  enum class Status {
    Unchanged,  ///< the base serves the same bytes (size and hash)
    Changed,    ///< the base serves other bytes
    Removed,    ///< the base no longer holds the resource
    Appeared,   ///< the overlay added a new id, and the base now holds one
  };
  OverlayRecord record;                   ///< the record checked
  Status status = Status::Unchanged;      ///< what became of the original
  std::optional<std::uint32_t> size_now;  ///< the size the base serves now; none if it holds none
  std::optional<std::uint64_t> hash_now;  ///< content_hash of what the base serves now
  std::optional<std::string> file_now;  ///< the stacked file serving it now
};
/// "unchanged", "changed", "removed", "appeared".
std::string_view to_string(OverlayCheck::Status status);

/// Each record of `overlay` against what `base` serves now, in record
/// order; the first error met reading the base.
Result<std::vector<OverlayCheck>> check_overlay(const Overlay& overlay, const Catalogue& base);

/// The resource(s) to put in an overlay for (ns, file_id) from `file`:
///  - a Texture from a PNG file: the original's format, size, palette and
///    other fields unless `options` say otherwise, and unchanged pixels kept
///    byte for byte (Texture::from_rgba8 with the original as `previous`);
///    a PNG of another size is refused unless options.resize; with
///    options.new_palette the new Palette comes second;
///  - an Audio (wave) from a RIFF WAV file (Wave::from_wav);
///  - any kind from a record's own bytes, checked by decoding them as the
///    kind of file_id (and, for kinds whose records begin with their id,
///    that the id is file_id).
/// `overlay`, when given, is consulted before `base` for the original and
/// its palette. Failures are Other with the reason.
Result<std::vector<MadeResource>> make_replacement(const Catalogue& base, const Overlay* overlay, std::string_view ns,
                                                   std::uint32_t file_id, std::span<const std::uint8_t> file,
                                                   const ReplaceOptions& options = {});

}  // namespace quorvane

namespace quorvane {

/// What import_folder did.
struct FolderImport {
  std::uint64_t files = 0;     ///< resources put in the overlay
  std::uint64_t skipped = 0;   ///< files whose names are not NAMESPACE/KIND/ID.EXT
  /// Files that could not be made into resources, each with its error.
  std::vector<std::pair<std::filesystem::path, DatError>> failed;
};

/// Puts every file of a folder laid out as a bulk export writes it
/// (DIR/<namespace parts>/<kind>/0x<8 hex digits>.<ext>) into `overlay`, each
/// made by make_replacement against `base` with default options, on a
/// WorkerPool of `threads` threads, 0 for one per core (the files are read
/// and made there; the overlay is filled in name order, so the result does
/// not depend on the threads).
/// A file that fails is listed and the others still go in.
Result<FolderImport> import_folder(const Catalogue& base, Overlay& overlay, const std::filesystem::path& dir,
                                   unsigned threads = 0);

}  // namespace quorvane
