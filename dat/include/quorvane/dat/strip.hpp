#pragma once
// Building a reduced archive from the retail databases in one call: every
// entry of the portal database (namespace "eor/portal") and of an optional
// cell database ("eor/cell") is classified and kept or dropped by a
// manifest; kept meshes and setups may pull in everything their model walk
// reaches (walk.hpp); kept meshes, setups and cells may be pruned
// (prune.hpp); the kept entries are compressed by the archive writers' rule
// and written through QvaStreamWriter, in namespace and id order.
//
// Fetching, pruning and compression run on a WorkerPool of `threads`
// threads (parallel/worker_pool.hpp), the caller's own included, in batches
// of at most 1024 entries or 8 MiB read from the databases; the entries are
// written one at a time in a fixed order, so the archive is the same byte
// for byte whatever the number of threads.
//
// The archive is written through an OutputFile (output_file.hpp): under a
// temporary name beside `output`, renamed into place only when complete.
// An output that is one of the databases, or that is not a regular file
// (the writer goes back to the header at the end), is refused.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/error.hpp"
#include "quorvane/dat/manifest.hpp"

namespace quorvane {

/// The manifest a name gives: "logic" (logic_only), "micro", or
/// "boot:0xXXYY" (boot around landblock XXYY, in hex). Other otherwise, its
/// text saying what is expected.
Result<StripperManifest> manifest_by_name(std::string_view name);

/// What strip_archive keeps, and how.
struct StripOptions {
  /// Which resources are kept.
  StripperManifest manifest = StripperManifest::logic_only();
  /// Reduce kept meshes, setups and interior cells to what collision needs.
  bool prune = false;
  /// Also keep every key the model walk of a kept mesh or setup reaches
  /// that the databases hold, whatever the manifest says of it.
  bool follow_models = false;
  /// Threads preparing entries, the caller's own included; 0 for one per
  /// core. No more run than there are entries, nor than WorkerPool::MAX_THREADS.
  unsigned threads = 0;
};

/// How far a strip has come, after each entry written.
struct StripProgress {
  std::size_t entries_done = 0;   ///< entries written so far
  std::size_t entries_total = 0;  ///< entries the archive will hold
  std::uint64_t bytes_read = 0;    ///< kept resources as read, before pruning
  std::uint64_t bytes_stored = 0;  ///< entry bytes handed to the writer
};

/// What strip_archive tells its caller while it runs.
struct StripCallbacks {
  /// Called after each entry is written, one call at a time, in entry
  /// order (from one of the pool's threads).
  std::function<void(const StripProgress&)> progress;
  /// Receives the compression warning of an entry stored uncompressed
  /// because zstd failed; stderr when none is set.
  WarningHandler warn;
  /// Stops the strip when requested: it then fails with Refused
  /// ("cancelled before it finished") and leaves nothing at the output.
  std::stop_token cancel;
};

/// What strip_archive did.
struct StripSummary {
  std::size_t kept = 0;      ///< entries in the archive
  std::size_t pruned = 0;    ///< of which pruned
  std::size_t followed = 0;  ///< of which added by following models
  std::size_t dropped = 0;   ///< database entries left out
  std::uint64_t bytes_in_databases = 0;  ///< every database entry's stored length
  std::uint64_t bytes_kept = 0;          ///< kept resources as read, before pruning
  std::uint64_t bytes_written = 0;       ///< the archive file
};

/// A failed strip: the one line that tells it, naming the file (a database
/// or the output) and, for a resource, "NS:0xID", then the library's
/// error beneath it. Nothing is left at `output` but what was there.
struct StripFailure {
  std::string message;  ///< the line naming the file and the resource
  DatError error;       ///< the library's error beneath it
};

/// Builds the archive `output` from `portal` and, when given, `cell`.
std::expected<StripSummary, StripFailure> strip_archive(const std::filesystem::path& portal,
                                                        const std::optional<std::filesystem::path>& cell,
                                                        const std::filesystem::path& output,
                                                        const StripOptions& options,
                                                        const StripCallbacks& callbacks = {});

}  // namespace quorvane
