#include "serve_used_by.hpp"

#include <algorithm>
#include <new>

#include <fmt/format.h>

namespace qv {

using namespace quorvane;

BackgroundIndex::BackgroundIndex(const SourceStack& stack, EntryIndex entries)
    : builder_([this, catalogue = stack.catalogue, entries = std::move(entries)]() mutable {
        try {
          ReferenceIndex::Options options;
          options.cancel = &cancel_;
          options.progress = [this](std::uint64_t done, std::uint64_t total) {
            total_ = std::max<std::uint64_t>(total, 1);
            done_ = done;
          };
          auto index = std::make_shared<const ReferenceIndex>(ReferenceIndex::build(*catalogue, std::move(entries), options));
          std::lock_guard guard(lock_);
          index_ = std::move(index);
        } catch (const std::bad_alloc&) {
          std::lock_guard guard(lock_);
          failure_ = "out of memory";
        }
      }) {}

BackgroundIndex::~BackgroundIndex() {
  cancel_ = true;
  if (builder_.joinable()) builder_.join();
}

Json BackgroundIndex::used_by(std::string_view ns, std::uint32_t id, std::uint64_t offset, std::uint64_t limit) const {
  std::shared_ptr<const ReferenceIndex> index;
  {
    std::lock_guard guard(lock_);
    if (!failure_.empty()) return Json{{"ready", false}, {"error", failure_}};
    index = index_;
  }
  if (!index) return Json{{"ready", false}, {"percent", std::min<std::uint64_t>(99, done_ * 100 / total_)}};
  const auto links = index->used_by(ns, id);
  Json page = Json::array();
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
