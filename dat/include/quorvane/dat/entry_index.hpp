#pragma once
// The index of a stack: every key once, sorted by namespace and id, each
// described by the layer the resolver serves it from.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/dat/error.hpp"
#include "quorvane/dat/file_type/file_type.hpp"
#include "quorvane/dat/resource.hpp"

namespace quorvane {

/// One entry of a stack: the copy the resolver serves, and its layer.
struct ListedEntry : SourceEntry {
  std::size_t layer = 0;  ///< position in the stack of the layer that serves it
};

/// Every key of a stack once, sorted by namespace and id, each described by
/// the layer that serves it. Rows are small (20 bytes), so a world of half
/// a million entries takes about 10 MB; nothing else is copied.
class EntryIndex {
 public:
  /// Lists every layer of `stack`; the first error met reading a layer's index.
  static Result<EntryIndex> build(const LayeredResourceResolver& stack);

  /// How many entries the stack lists (each key once).
  std::size_t size() const { return rows_.size(); }
  /// The entry at `position` (< size()); its `ns` lives as long as the index.
  ListedEntry at(std::size_t position) const;
  /// The namespaces listed, sorted.
  const std::vector<std::string>& namespaces() const { return namespaces_; }

  /// Positions [first, last) of the entries of `ns` with ids from `low` to `high`.
  struct Range {
    std::size_t first = 0;  ///< the first entry in range
    std::size_t last = 0;   ///< one past the last; first when none is
  };
  /// The entries of `ns` with ids in [`low`, `high`], as positions.
  Range range(std::string_view ns, std::uint32_t low = 0, std::uint32_t high = 0xFFFFFFFFu) const;
  /// The position of (ns, file_id), if listed.
  std::optional<std::size_t> find(std::string_view ns, std::uint32_t file_id) const;

  /// How many entries of a namespace are of one kind.
  struct KindCount {
    std::optional<DatFileType> kind;  ///< none: ids that name no known kind
    std::uint64_t entries = 0;        ///< entries of this kind
  };
  /// How many entries a namespace holds, in all and per kind.
  struct NamespaceCount {
    std::string_view name;     ///< the namespace; lives as long as the index
    std::uint64_t entries = 0; ///< entries in the namespace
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

}  // namespace quorvane
