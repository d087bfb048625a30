/*
 * Builds the stack's reference index on a background pass and pages through what links to one
 * record once the index is ready.
 */
#include "serve_used_by.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace qv {

using namespace quorvane;

// The pass's function owns a share of the catalogue and the moved entries, so it does not depend
// on the stack outliving the constructor.
BackgroundIndex::BackgroundIndex(const SourceStack& stack, EntryIndex entries)
    : pass_([catalogue = stack.catalogue, entries = std::move(entries)](const std::atomic<bool>& cancel,
                                                                        const PassProgress& progress) mutable {
        ReferenceIndex::Options options;
        options.cancel = &cancel;
        options.progress = progress;
        return ReferenceIndex::build(*catalogue, std::move(entries), options);
      }) {}

Json BackgroundIndex::used_by(std::string_view ns, std::uint32_t id, std::uint64_t offset, std::uint64_t limit) const {
  Json waiting;
  const auto index = pass_.result(waiting);
  if (!index) return waiting;
  const auto links = index->used_by(ns, id);
  Json page = Json::array();
  // Both bounds are clamped to the list's size: offset 5 and limit 10 over 8 links yields rows 5
  // to 7, and an offset past the end yields an empty page.
  for (auto i = std::min<std::uint64_t>(offset, links.size()); i < std::min<std::uint64_t>(offset + limit, links.size()); ++i) {
    const auto& link = links[i];
    page.push_back({{"ns", link.ns},
                    {"id", fmt::format("0x{:08X}", link.id)},
                    {"kind", kind_name(kind_of(link.ns, link.id))},
                    {"how", to_string(link.how)}});
  }
  return Json{{"ready", true}, {"total", links.size()}, {"offset", offset}, {"limit", limit}, {"used_by", std::move(page)}};
}

}  // namespace qv
