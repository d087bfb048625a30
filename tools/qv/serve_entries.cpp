// The explorer's view of the stack: the catalogue's index of every key, the
// description of the files, namespaces and kinds, and pages of the list.

#include <algorithm>
#include <cctype>
#include <map>

#include <malloc.h>

#include "qv.hpp"
#include "serve_api.hpp"
#include "serve_map.hpp"
#include "serve_reply.hpp"

namespace qv {

using namespace quorvane;

namespace {

/// A page of the entry list holds at most this many entries.
constexpr std::uint64_t MAX_PAGE = 1000;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

ExplorerApi::ExplorerApi(SourceStack stack, bool has_3d)
    : stack_(std::move(stack)), has_3d_(has_3d), index_(stack_.index()) {
  for (const auto& ns : index_.counts()) {
    for (const auto& kind : ns.kinds) {
      if (std::ranges::find(kinds_present_, kind.kind) == kinds_present_.end()) kinds_present_.push_back(kind.kind);
    }
  }
  sources_body_ = describe_sources();
  world_map_ = std::make_shared<const WorldMapApi>(stack_);
  // The layers' listings were freed in pieces the allocator keeps for reuse; hand them back.
  ::malloc_trim(0);
}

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
  return dump(Json{{"files", std::move(files)},
                   {"namespaces", std::move(namespaces)},
                   {"entries", index_.size()},
                   {"viewer3d", has_3d_}});
}

ApiReply ExplorerApi::entries(const Query& query) const {
  const auto offset = query.count("offset", 0, 0, 0xFFFFFFFFu);
  const auto limit = query.count("limit", 100, 1, MAX_PAGE);

  const auto& names = index_.namespaces();
  std::optional<std::string> ns = query.text("ns");
  if (ns && !std::ranges::binary_search(names, *ns)) throw ParamError{"ns", "no source holds this namespace"};
  // The kinds the name stands for ("-" is the entries without a kind).
  std::optional<std::vector<std::optional<DatFileType>>> kinds;
  if (auto text = query.text("kind")) {
    kinds.emplace();
    for (const auto& kind : kinds_present_) {
      if (equal_ignoring_case(kind_name(kind), *text)) kinds->push_back(kind);
    }
    if (kinds->empty() && !file_type_from_name(*text)) throw ParamError{"kind", "unknown kind"};
  }
  std::uint32_t low = 0, high = 0xFFFFFFFFu;
  if (auto text = query.text("prefix")) {
    const auto [value, digits] = Query::parse_hex("prefix", *text);
    const unsigned shift = 4 * static_cast<unsigned>(8 - digits);
    low = static_cast<std::uint32_t>(std::uint64_t{value} << shift);
    high = static_cast<std::uint32_t>((std::uint64_t{value} << shift) | ((std::uint64_t{1} << shift) - 1));
  }

  // Each namespace's id range is one slice of the index. Without a kind, a
  // slice's page is found by position alone; a kind needs a pass over it.
  std::uint64_t total = 0;
  Json page = Json::array();
  const auto show = [&](const ListedEntry& e) {
    page.push_back({{"ns", e.ns},
                    {"id", hex_id(e.file_id)},
                    {"kind", kind_name(e.kind)},
                    {"size", e.size},
                    {"flags", e.flags.text()},
                    {"file", stack_.files[e.layer].path}});
  };
  for (const auto& name : names) {
    if (ns && *ns != name) continue;
    const auto slice = index_.range(name, low, high);
    if (!kinds) {
      const auto size = static_cast<std::uint64_t>(slice.last - slice.first);
      const auto from = std::clamp(offset, total, total + size), to = std::clamp(offset + limit, total, total + size);
      for (auto i = from; i < to; ++i) show(index_.at(slice.first + static_cast<std::size_t>(i - total)));
      total += size;
      continue;
    }
    for (auto i = slice.first; i < slice.last; ++i) {
      const auto entry = index_.at(i);
      if (std::ranges::find(*kinds, entry.kind) == kinds->end()) continue;
      if (total >= offset && total < offset + limit) show(entry);
      ++total;
    }
  }
  return json_reply(200, Json{{"total", total}, {"offset", offset}, {"limit", limit}, {"entries", std::move(page)}});
}

}  // namespace qv
