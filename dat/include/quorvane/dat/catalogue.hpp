#pragma once
// The catalogue of a stack of opened files: which files are stacked, which
// namespaces and kinds they hold, which file serves an id, and with what
// size and flags. Every answer follows the layered resolver's own rule (a
// full copy in any layer before a pruned one in an earlier layer), so a
// listing, a lookup and a fetch always name the same copy.
//
//   Catalogue catalogue({Catalogue::layer("logic.qva", *open_file("logic.qva")),
//                        Catalogue::layer("client_portal.dat", *open_file("client_portal.dat"))});
//   auto index = catalogue.index();         // every key once, sorted
//   for (std::size_t i = 0; i < index->size(); ++i) {
//     auto entry = index->at(i);            // ns, id, kind, sizes, flags, layer
//   }

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The catalogue's parts, each usable alone.
#include "quorvane/dat/entry_index.hpp"
#include "quorvane/dat/kinds.hpp"
#include "quorvane/dat/namespaces.hpp"
#include "quorvane/dat/open_file.hpp"
#include "quorvane/dat/resource.hpp"

namespace quorvane {

/// Files (or any sources) stacked in order, searched by the layered resolver.
class Catalogue {
 public:
  /// One file of the stack: what it is called and what reads it.
  struct Layer {
    std::string path;    ///< as given; names the layer in listings and errors
    std::string format;  ///< "dat" or "qva" for an opened file, else the caller's word
    std::shared_ptr<const ResourceSource> source;  ///< reads the layer's entries
  };

  /// A file opened by open_file, as a layer named by `path`.
  static Layer layer(std::string path, const OpenedFile& file);
  /// Stacks the layers in the order given: earlier ones are asked first.
  explicit Catalogue(std::vector<Layer> layers);

  /// The layers, in the order they are asked.
  const std::vector<Layer>& layers() const { return layers_; }
  /// The resolver over the layers, by whose rule every answer here picks its copy.
  const LayeredResourceResolver& resolver() const { return *resolver_; }
  /// The same resolver, shared, for a reader that may outlive this catalogue.
  std::shared_ptr<const LayeredResourceResolver> shared_resolver() const { return resolver_; }

  /// `ns` when given, else default_namespace of the stack.
  std::string namespace_for(std::optional<std::string_view> ns, std::uint32_t file_id) const;
  /// The layer serving (ns, file_id) and its metadata, as the resolver chooses.
  std::optional<LayeredResourceResolver::Serving> serving(std::string_view ns, std::uint32_t file_id) const;
  /// `error`, met reading (ns, file_id), placed in that entry of the file
  /// that serves it ("portal.dat: eor/portal:0x01000001: ..."); an id no
  /// layer serves is placed in no file.
  DatError in_entry(DatError error, std::string_view ns, std::uint32_t file_id) const;

  /// Every key once, sorted, with the layer serving it.
  Result<EntryIndex> index() const { return EntryIndex::build(*resolver_); }
  /// Calls `visit` for every key in index order. A single layer is walked
  /// directly, without an index. An entry's `ns` lives only during the call.
  Result<void> for_each_entry(const std::function<void(const ListedEntry&)>& visit) const;
  /// How many keys for_each_entry lists.
  Result<std::uint64_t> entry_count() const;

 private:
  std::vector<Layer> layers_;
  std::shared_ptr<const LayeredResourceResolver> resolver_;
};

}  // namespace quorvane
