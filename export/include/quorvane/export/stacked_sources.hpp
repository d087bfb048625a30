#pragma once
// A stack of opened databases and archives as the passes over a whole stack
// read it (the reference index, diffs, the SQLite export): the files in the
// resolver's order, and one compact row per key the stack serves.
//
// A key held by several files is served as the resolver serves it: by the
// first file holding a full copy, else by the first holding a pruned one;
// its row is that file's entry.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/error.hpp"
#include "quorvane/dat/file_type/file_type.hpp"
#include "quorvane/dat/resource.hpp"

namespace quorvane {

/// One opened file of a stack: exactly one of `dat` and `qva` is set.
struct StackedFile {
  std::string path;  ///< as the user gave it, for messages and listings
  std::shared_ptr<const DatDatabase> dat;
  std::shared_ptr<const QvaReader> qva;
};

/// The files of a stack and the resolver over them, in the same order.
struct StackedSources {
  std::vector<StackedFile> files;
  std::shared_ptr<const ResourceSource> resolver;
};

/// One key the stack serves, in 32 bytes: a listing of half a million
/// entries stays in 16 MiB.
struct StackEntry {
  std::uint32_t id = 0;
  std::uint32_t kind = 0;         ///< value_of(DatFileType), 0 for an id of no kind
  std::uint64_t size = 0;         ///< the resource's length
  std::uint64_t stored_size = 0;  ///< the bytes it takes in its file
  std::uint16_t ns = 0;           ///< index into StackListing::namespaces()
  std::uint16_t file = 0;         ///< index into StackedSources::files
  std::uint8_t flags = 0;         ///< index into StackListing::flag_texts()

  std::optional<DatFileType> file_type() const {
    return kind == 0 ? std::nullopt : std::optional(static_cast<DatFileType>(kind));
  }
};

/// Every key of a stack once, sorted by namespace (byte-wise) then id.
class StackListing {
 public:
  /// Lists every file of `sources`. Fails with the first archive index
  /// that cannot be read, or DatError::Other when the stack holds more than
  /// 65536 namespaces, flag combinations or files.
  static Result<StackListing> list(const StackedSources& sources);

  std::span<const StackEntry> entries() const { return entries_; }
  /// Namespace labels in byte-wise order.
  std::span<const std::string> namespaces() const { return namespaces_; }
  /// The listings' flag texts ("lrs", "zstd,pruned", "-").
  std::span<const std::string> flag_texts() const { return flag_texts_; }

  const std::string& ns(const StackEntry& entry) const { return namespaces_[entry.ns]; }
  const std::string& flags(const StackEntry& entry) const { return flag_texts_[entry.flags]; }
  /// The index of namespace `ns`, when the stack holds it.
  std::optional<std::uint16_t> namespace_index(std::string_view ns) const;
  /// The position in entries() of key (ns, id), when the stack serves it.
  std::optional<std::size_t> find(std::string_view ns, std::uint32_t id) const;

 private:
  std::vector<StackEntry> entries_;
  std::vector<std::string> namespaces_;
  std::vector<std::string> flag_texts_;
};

/// Progress of a long pass: entries done out of the total. Called from the
/// pass's worker threads, one call at a time.
using PassProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

}  // namespace quorvane
