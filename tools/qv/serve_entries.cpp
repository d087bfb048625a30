// The explorer's view of the stack: the catalogue's index of every key, the
// description of the files, namespaces and kinds, and pages of the list.

#include <algorithm>
#include <cctype>
#include <map>

#include <malloc.h>

#include "quorvane/edit/overlay.hpp"
#include "qv.hpp"
#include "serve_api.hpp"
#include "serve_compare.hpp"
#include "serve_map.hpp"
#include "serve_query.hpp"
#include "serve_reply.hpp"
#include "serve_terrain.hpp"

namespace qv {

using namespace quorvane;

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

void add_kinds(std::vector<std::optional<DatFileType>>& kinds, const EntryIndex& index) {
  for (const auto& ns : index.counts()) {
    for (const auto& kind : ns.kinds) {
      if (std::ranges::find(kinds, kind.kind) == kinds.end()) kinds.push_back(kind.kind);
    }
  }
}

}  // namespace

ExplorerApi::ExplorerApi(SourceStack stack, bool has_3d, std::optional<SourceStack> compare)
    : stack_(std::move(stack)), has_3d_(has_3d), index_(stack_.index()) {
  add_kinds(kinds_present_, index_);
  terrain_names_ = region_terrain_names(stack_, index_);
  if (compare) {
    compare_ = std::make_unique<BackgroundCompare>(stack_, index_, std::move(*compare));
    // A list of what differs holds the other stack's kinds too.
    add_kinds(kinds_present_, compare_->other_entries());
  }
  // Overlay layers record what they replaced; their rows say so. An
  // archive whose records cannot be read is served as any other.
  for (std::size_t layer = 0; layer < stack_.files.size(); ++layer) {
    if (!stack_.files[layer].qva) continue;
    for (const auto& record : overlay_records(*stack_.files[layer].qva).value_or(std::vector<OverlayRecord>{})) {
      replaced_.emplace(layer, record.ns, record.file_id);
    }
  }
  sources_body_ = describe_sources();
  world_map_ = std::make_shared<const WorldMapApi>(stack_);
  world_query_ = std::make_shared<const WorldQueryApi>(stack_);
  used_by_ = std::make_unique<BackgroundIndex>(stack_, index_);
  // The layers' listings were freed in pieces the allocator keeps for reuse; hand them back.
  ::malloc_trim(0);
}

ExplorerApi::~ExplorerApi() = default;

ApiReply ExplorerApi::sources(const Query&) const { return {200, std::string(JSON_TYPE), sources_body_, {}}; }

std::string ExplorerApi::describe_sources() const {
  const auto per_file = index_.entries_per_layer(stack_.files.size());
  Json files = Json::array();
  for (std::size_t f = 0; f < stack_.files.size(); ++f) {
    const auto& layer = stack_.catalogue->layers()[f];
    files.push_back({{"path", layer.path},
                     {"format", layer.format},
                     {"namespaces", layer.source->namespaces()},
                     {"entries", per_file[f]}});
  }
  Json namespaces = Json::array();
  for (const auto& ns : index_.counts()) {
    // Kinds by name: codes without a name of their own may share one.
    std::map<std::string, std::uint64_t> by_name;
    for (const auto& kind : ns.kinds) by_name[kind_name(kind.kind)] += kind.entries;
    Json kinds = Json::array();
    for (const auto& [name, count] : by_name) kinds.push_back({{"kind", name}, {"entries", count}});
    namespaces.push_back({{"name", ns.name}, {"entries", ns.entries}, {"kinds", std::move(kinds)}});
  }
  // The other stack of a comparison, by its paths.
  const Json compare = compare_ ? Json{{"files", compare_->other().paths()}, {"entries", compare_->other_entries().size()}}
                                : Json(nullptr);
  return dump(Json{{"files", std::move(files)},
                   {"namespaces", std::move(namespaces)},
                   {"entries", index_.size()},
                   {"viewer3d", has_3d_},
                   // The kind a word of a record must be to link to an animation.
                   {"animation_kind", value_of(DatFileType::Animation)},
                   {"compare", compare}});
}

EntryFilter ExplorerApi::list_filter(const Query& query) const {
  EntryFilter filter;
  filter.ns = query.text("ns");
  const bool known = filter.ns && (std::ranges::binary_search(index_.namespaces(), *filter.ns) ||
                                   (compare_ && std::ranges::binary_search(compare_->other_entries().namespaces(), *filter.ns)));
  if (filter.ns && !known) throw ParamError{"ns", "no source holds this namespace"};
  // The kinds the name stands for ("-" is the entries without a kind); a
  // kind no file holds keeps nothing.
  if (auto text = query.text("kind")) {
    for (const auto& kind : kinds_present_) {
      if (!equal_ignoring_case(kind_name(kind), *text)) continue;
      if (kind) {
        filter.kinds.push_back(*kind);
      } else {
        filter.kindless = true;
      }
    }
    if (filter.kinds.empty() && !filter.kindless) {
      const auto named = file_type_from_name(*text);
      if (!named) throw ParamError{"kind", "unknown kind"};
      filter.kinds.push_back(*named);
    }
  }
  if (auto text = query.text("prefix")) {
    const auto [value, digits] = Query::parse_hex("prefix", *text);
    const unsigned shift = 4 * static_cast<unsigned>(8 - digits);
    filter.low = static_cast<std::uint32_t>(std::uint64_t{value} << shift);
    filter.high = static_cast<std::uint32_t>((std::uint64_t{value} << shift) | ((std::uint64_t{1} << shift) - 1));
  }
  return filter;
}

std::optional<std::pair<std::string, std::uint32_t>> ExplorerApi::list_target(const Query& query) const {
  const auto id = query.id("at");
  const auto ns = query.text("at_ns");
  if (!id) {
    if (ns) throw ParamError{"at_ns", "given without at"};
    return std::nullopt;
  }
  return std::pair{stack_.namespace_for(ns, *id), *id};
}

Json ExplorerApi::listed(const ListedEntry& e, const SourceStack& stack) const {
  Json row = {{"ns", e.ns},
              {"id", hex_id(e.file_id)},
              {"kind", kind_name(e.kind)},
              {"size", e.size},
              {"flags", e.flags.text()},
              {"file", stack.files[e.layer].path}};
  if (&stack == &stack_ && replaced_.contains({e.layer, std::string(e.ns), e.file_id})) row["replaced"] = true;
  return row;
}

ApiReply ExplorerApi::entries(const Query& query) const {
  const auto offset = query.count("offset", 0, 0, 0xFFFFFFFFu);
  const auto limit = query.count("limit", 100, 1, MAX_PAGE);
  const auto filter = list_filter(query);
  const auto target = list_target(query);
  // Rows are marked with their change once the comparison is made.
  Json waiting;
  const auto diff = compare_ ? compare_->diff(waiting) : nullptr;

  // Each namespace's id range is one slice of the index. Without a kind, a
  // slice's page is found by position alone; a kind needs a pass over it.
  std::uint64_t total = 0;
  std::optional<std::uint64_t> position;
  Json page = Json::array();
  const auto show = [&](const ListedEntry& e) {
    auto row = listed(e, stack_);
    if (const auto* change = diff ? change_of(*diff, e.ns, e.file_id) : nullptr) row["change"] = to_string(change->change);
    page.push_back(std::move(row));
  };
  for (const auto& name : index_.namespaces()) {
    if (filter.ns && *filter.ns != name) continue;
    const auto slice = index_.range(name, filter.low, filter.high);
    if (filter.kinds.empty() && !filter.kindless) {
      const auto size = static_cast<std::uint64_t>(slice.last - slice.first);
      const auto from = std::clamp(offset, total, total + size), to = std::clamp(offset + limit, total, total + size);
      for (auto i = from; i < to; ++i) show(index_.at(slice.first + static_cast<std::size_t>(i - total)));
      if (target && target->first == name) {
        const auto at = index_.find(name, target->second);
        if (at && *at >= slice.first && *at < slice.last) position = total + (*at - slice.first);
      }
      total += size;
      continue;
    }
    for (auto i = slice.first; i < slice.last; ++i) {
      const auto entry = index_.at(i);
      if (!keeps(filter, entry)) continue;
      if (total >= offset && total < offset + limit) show(entry);
      if (target && target->first == entry.ns && target->second == entry.file_id) position = total;
      ++total;
    }
  }
  Json answer{{"total", total}, {"offset", offset}, {"limit", limit}, {"entries", std::move(page)}};
  if (target) answer["position"] = position ? Json(*position) : Json(nullptr);
  return json_reply(200, answer);
}

ApiReply ExplorerApi::used_by(const Query& query) const {
  const auto id = query.id("id");
  if (!id) throw ParamError{"id", "missing"};
  const auto offset = query.count("offset", 0, 0, 0xFFFFFFFFu);
  const auto limit = query.count("limit", 100, 1, MAX_PAGE);
  return json_reply(200, used_by_->used_by(stack_.namespace_for(query.text("ns"), *id), *id, offset, limit));
}

}  // namespace qv
