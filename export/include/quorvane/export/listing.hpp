#pragma once
// Listings of what a database or an archive holds, one row per entry, as
// `qv ls`, the explorer and Python show them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/file_type/file_type.hpp"

namespace quorvane {

/// One entry as listings show it.
struct EntryInfo {
  std::string ns;
  std::uint32_t file_id = 0;
  /// The kind told by the id in the retail namespaces, by the archive's type
  /// code elsewhere; none when the id matches no kind.
  std::optional<DatFileType> kind;
  std::uint64_t size = 0;         ///< the resource's length, as a fetch gives it
  std::uint64_t stored_size = 0;  ///< the bytes it takes in the file (compressed, or equal to size)
  std::string flags;              ///< "lrs" / "zstd", "pruned", joined by ","; "-" for none
};

/// One entry as a listing goes through it, owning nothing: `ns` and `flags`
/// view the source's own labels and fixed texts, so walking a directory of
/// hundreds of thousands of entries allocates nothing per entry.
struct EntryRow {
  std::string_view ns;
  std::uint32_t file_id = 0;
  std::optional<DatFileType> kind;  ///< as EntryInfo::kind
  std::uint64_t size = 0;
  std::uint64_t stored_size = 0;
  std::string_view flags;  ///< as EntryInfo::flags
};

using EntryVisitor = std::function<void(const EntryRow&)>;

/// Calls `visit` for every entry of the database, in id order.
void for_each_entry(const DatDatabase& database, const EntryVisitor& visit);
/// Calls `visit` for every entry of the archive, in namespace and id order,
/// reading the index a piece at a time; the first error met reading the
/// index, before any call (unless the file shrinks meanwhile).
Result<void> for_each_entry(const QvaReader& archive, const EntryVisitor& visit);

/// The kind of `file_id` in namespace `ns`: the cell rules in the cell
/// namespace, the portal rules elsewhere.
std::optional<DatFileType> kind_of(std::string_view ns, std::uint32_t file_id);

/// Every entry of the database, sorted by id.
std::vector<EntryInfo> list_entries(const DatDatabase& database);
/// Every entry of the archive, sorted by namespace and id; the first error
/// met reading the index.
Result<std::vector<EntryInfo>> list_entries(const QvaReader& archive);

}  // namespace quorvane
