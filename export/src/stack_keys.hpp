#pragma once
// A stack's keys in (namespace, id) order, as a pass that walks two stacks
// side by side lists them: the stack's entry index, or, for a stack of
// retail databases alone that each serve a namespace no other layer holds,
// those databases' directories as they lie in memory once opened. The
// directories need no index built (nor every compressed entry's declared
// size read from the file): the resolver's choice between layers is no
// choice there.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quorvane/dat/catalogue.hpp"
#include "quorvane/dat/dat_database.hpp"

namespace quorvane {

class StackKeys {
 public:
  /// The keys of an index (which outlives them).
  explicit StackKeys(const EntryIndex& index) : index_(&index), size_(index.size()) {}
  /// The keys of `stack` straight from its directories; none when some
  /// layer is no retail database or two serve one namespace.
  static std::optional<StackKeys> of_directories(const Catalogue& stack);

  /// How many keys there are.
  std::size_t size() const { return size_; }
  /// The key at `position`. Read from a directory, its `size` is its stored
  /// size: resource_sizes gives the resource's.
  ListedEntry at(std::size_t position) const;
  /// The resource lengths of the keys at `positions` (as the stack's
  /// reader gives them), in the order given.
  std::vector<std::uint64_t> resource_sizes(std::span<const std::size_t> positions) const;

 private:
  /// One database's directory: its keys are positions [first, first + size).
  struct Directory {
    std::string_view ns;
    const DatDatabase* dat = nullptr;
    std::size_t layer = 0;
    std::size_t first = 0;
  };
  StackKeys() = default;
  const Directory& directory_of(std::size_t position) const;

  const EntryIndex* index_ = nullptr;
  std::vector<Directory> directories_;  ///< by namespace
  std::size_t size_ = 0;
};

}  // namespace quorvane
