#pragma once
// What a resource links to, and what links to it, over a whole stack.
//
// A resource links to another in one of two ways:
//   referenced — the dependency walk follows the link (walk.hpp: a mesh's
//                surfaces, a setup's parts, a surface's texture chain, ...);
//   mentioned  — an integer of its decoded record (qv dump's JSON) that is
//                a file id the stack holds, in any namespace whose kind
//                rules know the id; integers below 0x01000000 are never ids.
// A resource never links to itself, and each target appears once, as a
// reference when it is both.
//
// The reference index makes one pass over every entry of a stack, on
// several threads, and keeps each link as two small integers (16 bytes a
// link with its reverse order). The same pass keeps every text the decoded
// records hold (names, descriptions), for a case-insensitive search; texts
// that stand for other values (byte payloads written as even-length
// lowercase hex, "NaN" and the infinities) are left out.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/dat/catalogue.hpp"
#include "quorvane/export/damage.hpp"
#include "quorvane/export/pass_progress.hpp"

namespace quorvane {

enum class LinkKind : std::uint8_t { Referenced, Mentioned };

/// "referenced" or "mentioned".
std::string_view to_string(LinkKind how);

struct ResourceLink {
  std::string ns;
  std::uint32_t id = 0;
  LinkKind how = LinkKind::Referenced;
  bool operator==(const ResourceLink&) const = default;
};

/// Whether the stack holds key (ns, id).
using KeyPresent = std::function<bool(std::string_view ns, std::uint32_t id)>;

/// The links of resource (ns, id) whose bytes are `bytes`: its references
/// in record order, then its mentions in ascending id order (namespaces in
/// the order given). A reference is listed whether or not the stack holds
/// it; a mention only when `present` says so. Bytes that do not decode
/// give their references alone, if any.
std::vector<ResourceLink> resource_links(std::string_view ns, std::uint32_t id, std::span<const std::uint8_t> bytes,
                                         std::span<const std::string> namespaces, const KeyPresent& present);

/// A text of a decoded record, found by a search.
struct TextMatch {
  std::string ns;
  std::uint32_t id = 0;
  std::optional<DatFileType> kind;
  std::string path;  ///< the text's place in qv dump's JSON, as a JSON Pointer ("/spells/1/name")
  std::string text;
};

class ReferenceIndex {
 public:
  struct Options {
    /// Worker threads; 0 means one per core.
    unsigned threads = 0;
    /// Called now and then with the entries done.
    PassProgress progress{};
    /// When set and it becomes true, the pass stops early (the index is then incomplete).
    const std::atomic<bool>* cancel = nullptr;
  };

  /// Reads and decodes every entry of `entries` (the index of `stack`)
  /// through the stack's resolver. Entries that cannot be read or decoded
  /// are kept in damaged(); the pass goes on with the others.
  static ReferenceIndex build(const Catalogue& stack, EntryIndex entries, const Options& options);

  /// What (ns, id) links to: references in record order, then mentions.
  std::vector<ResourceLink> references(std::string_view ns, std::uint32_t id) const;
  /// What links to (ns, id), by namespace and id; also for a key the
  /// stack lacks but some resource references.
  std::vector<ResourceLink> used_by(std::string_view ns, std::uint32_t id) const;
  /// Texts of decoded records that contain `needle`, ignoring the case of
  /// ASCII and Latin-1 letters;
  /// by namespace, id and place in the record. An empty needle finds nothing.
  std::vector<TextMatch> find(std::string_view needle) const;

  /// Every key of the stack, as the pass read them.
  const EntryIndex& entries() const { return entries_; }
  std::size_t link_count() const { return links_.size(); }
  std::size_t text_count() const { return texts_.size(); }
  /// Bytes the links take, both orders.
  std::size_t link_bytes() const {
    return links_.capacity() * sizeof(Link) + by_target_.capacity() * sizeof(std::uint32_t);
  }
  /// The entries whose bytes could not be read (they link nothing) or
  /// whose records did not decode (they link by their references alone,
  /// and hold no texts for find).
  const Damage& damaged() const { return damaged_; }

 private:
  /// Nodes are the entries (by position in entries_), then the absent keys
  /// that something references.
  struct Link {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    LinkKind how = LinkKind::Referenced;
  };
  struct Text {
    std::uint32_t node = 0;
    std::string path;
    std::string text;
  };

  std::optional<std::uint32_t> node_of(std::string_view ns, std::uint32_t id) const;
  ResourceLink link_to(std::uint32_t node, LinkKind how) const;

  EntryIndex entries_;
  std::vector<std::pair<std::string, std::uint32_t>> absent_;  ///< sorted
  std::vector<Link> links_;                                    ///< by source node, record order
  std::vector<std::uint32_t> by_target_;                       ///< positions in links_, by (to, from)
  std::vector<Text> texts_;                                    ///< by node, record order
  Damage damaged_;
};

}  // namespace quorvane
