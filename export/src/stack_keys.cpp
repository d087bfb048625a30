/*
 * Lists a stack's keys, either through an entry index or straight from its layers' database
 * directories. of_directories gives each database with a namespace one Directory, sorts them by
 * namespace and gives each a run of positions, so the stack reads as one sequence. at and
 * resource_sizes find a position's directory by binary search on those starting positions. When an
 * index is held, both read from it instead.
 */
#include "stack_keys.hpp"

#include <algorithm>

#include "quorvane/dat/kinds.hpp"

namespace quorvane {

std::optional<StackKeys> StackKeys::of_directories(const Catalogue& stack) {
  StackKeys keys;
  for (std::size_t l = 0; l < stack.layers().size(); ++l) {
    const auto* dat = dynamic_cast<const DatDatabase*>(stack.layers()[l].source.get());
    // Any layer that is not a DatDatabase makes the whole stack unfit for directory keys.
    if (dat == nullptr) return std::nullopt;
    const auto ns = dat->namespace_label();
    if (ns.empty()) continue;  // a database answering to no namespace serves nothing
    // Two layers in one namespace would need the resolver to choose between them, so none is
    // returned.
    if (std::ranges::any_of(keys.directories_, [&](const Directory& d) { return d.ns == ns; })) return std::nullopt;
    keys.directories_.push_back({ns, dat, l, 0});
  }
  // Namespaces in name order, as an index lists them.
  std::ranges::sort(keys.directories_, {}, &Directory::ns);
  // Prefix sums: directories of 3 and 5 files get first 0 and 3, and size_ becomes 8.
  for (auto& directory : keys.directories_) {
    directory.first = keys.size_;
    keys.size_ += directory.dat->files.size();
  }
  return keys;
}

const StackKeys::Directory& StackKeys::directory_of(std::size_t position) const {
  // The last directory whose first is at most position holds it. With firsts 0, 3, 3 (the middle
  // one empty), position 3 lands on the third. Requires position < size_.
  const auto it = std::ranges::upper_bound(directories_, position, {}, &Directory::first);
  return *(it - 1);
}

ListedEntry StackKeys::at(std::size_t position) const {
  if (index_) return index_->at(position);
  const auto& directory = directory_of(position);
  const auto& entry = directory.dat->files.entries()[position - directory.first];
  ListedEntry listed;
  listed.ns = directory.ns;
  listed.file_id = entry.id;
  listed.kind = kind_of(directory.ns, entry.id);
  listed.size = entry.size;
  // A directory gives only the stored length, so size repeats it; resource_sizes gives the real
  // one.
  listed.stored_size = entry.size;
  listed.flags = EntryFlags{entry.is_compressed() ? EntryFlags::LRS : std::uint8_t{0}};
  listed.layer = directory.layer;
  return listed;
}

std::vector<std::uint64_t> StackKeys::resource_sizes(std::span<const std::size_t> positions) const {
  std::vector<std::uint64_t> out(positions.size());
  if (index_) {
    for (std::size_t p = 0; p < positions.size(); ++p) out[p] = index_->at(positions[p]).size;
    return out;
  }
  // A compressed entry's length is the one its LRS block declares: read for
  // each directory's entries in one pass.
  for (const auto& directory : directories_) {
    std::vector<DatFileEntry> entries;
    std::vector<std::size_t> places;
    for (std::size_t p = 0; p < positions.size(); ++p) {
      // Directories are matched by address, so every position is scanned once per directory.
      if (&directory_of(positions[p]) != &directory) continue;
      entries.push_back(directory.dat->files.entries()[positions[p] - directory.first]);
      places.push_back(p);
    }
    // Batched per directory, so each database reads its LRS headers in one call.
    const auto sizes = directory.dat->resource_sizes(entries);
    for (std::size_t e = 0; e < places.size(); ++e) out[places[e]] = sizes[e];
  }
  return out;
}

}  // namespace quorvane
