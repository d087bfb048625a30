// qv serve A --compare B: the comparison made in the background, and the
// answers about it: a page of what differs (/api/compare), how one entry
// differs (/api/compare/entry) and the other stack's picture of a texture
// or surface (/api/compare/png).

#include "serve_compare.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "qv.hpp"
#include "serve_api.hpp"
#include "serve_reply.hpp"
#include "quorvane/workspace/workspace.hpp"

namespace qv {

using namespace quorvane;

namespace {

/// A changed field's value longer than this (as JSON text) is sent cut, as text.
constexpr std::size_t MAX_VALUE_TEXT = 2000;

/// The three counts of a comparison.
struct ChangeCounts {
  std::uint64_t added = 0, removed = 0, changed = 0;
};

// Sums the per-kind rows of the comparison, so the counts cover the whole comparison whatever
// filter a page request applies.
ChangeCounts counts(const StackDiff& diff) {
  ChangeCounts out;
  for (const auto& row : diff.kinds) {
    out.added += row.added;
    out.removed += row.removed;
    out.changed += row.changed;
  }
  return out;
}

// Absent text means no filter. Otherwise the text must exactly equal the name of one of the three
// changes; any other text, "unchanged" included, is a parameter error on "change".
std::optional<EntryChange> change_named(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  for (const auto change : {EntryChange::Added, EntryChange::Removed, EntryChange::Changed}) {
    if (to_string(change) == *text) return change;
  }
  throw ParamError{"change", "expected added, removed or changed"};
}

/// Sets `key` to `value`, or `key`_cut to the start of its text when it is long.
void put_value(Json& out, const std::string& key, const std::optional<Json>& value) {
  // An absent value leaves `key` unset, so a row shows only the sides the field has.
  if (!value) return;
  auto text = dump(*value);
  if (text.size() <= MAX_VALUE_TEXT) {
    out[key] = *value;
    return;
  }
  // Backs up over UTF-8 continuation bytes (10xxxxxx) so the cut never splits a character.
  // Example: if the character starting at byte 1999 is three bytes long, text[2000] is a
  // continuation byte, so end becomes 1999 and that whole character is dropped. The cut is sent as
  // a string, not as a JSON value.
  std::size_t end = MAX_VALUE_TEXT;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  out[key + "_cut"] = text.substr(0, end) + "…";
}

ApiReply no_comparison() {
  return error_reply(404, "this server compares nothing: start it with qv serve A --compare B");
}

}  // namespace

// other_entries_ is made from other_ before pass_ starts its thread, as the members are declared
// in that order. The served index is copied into the lambda.
BackgroundCompare::BackgroundCompare(const SourceStack& served, const EntryIndex& served_entries, SourceStack other)
    : other_(std::move(other)),
      other_entries_(other_.index()),
      pass_([this, catalogue = served.catalogue, entries = served_entries](const std::atomic<bool>& cancel,
                                                                         const PassProgress& progress) {
        const auto start = std::chrono::steady_clock::now();
        DiffOptions options;
        options.progress = progress;
        options.cancel = &cancel;
        // Kept compactly: a changed entry is described when it is opened.
        options.describe = false;
        // The other stack is the old side and the served stack the new one. Cancellation reaches
        // the library through the pointer to the pass's flag.
        auto diff = diff_stacks(*other_.catalogue, other_entries_, *catalogue, entries, options);
        // A thrown error becomes the pass's failure, answered as {"ready": false, "error": TEXT}.
        if (!diff) throw ToolError(diff.error().to_string());
        const auto n = counts(*diff);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::fprintf(stderr, "qv serve: compared with %s in %.2f s: %llu changed, %llu added, %llu removed\n",
                     other_.files.front().path.c_str(), took.count(), static_cast<unsigned long long>(n.changed),
                     static_cast<unsigned long long>(n.added), static_cast<unsigned long long>(n.removed));
        return std::move(*diff);
      }) {}

// A binary search by (ns, id), so diff.entries must be sorted by namespace, then id.
const EntryDiff* change_of(const StackDiff& diff, std::string_view ns, std::uint32_t id) {
  const auto key = [](const EntryDiff& d) { return std::pair<std::string_view, std::uint32_t>{d.ns, d.id}; };
  const auto it = std::ranges::lower_bound(diff.entries, std::pair{ns, id}, {}, key);
  return it != diff.entries.end() && it->ns == ns && it->id == id ? &*it : nullptr;
}

// Bad parameters are rejected before the comparison's readiness is checked. Until the comparison
// is done, the answer is the waiting JSON with status 200.
ApiReply ExplorerApi::compare(const Query& query) const {
  if (!compare_) return no_comparison();
  const auto offset = query.count("offset", 0, 0, 0xFFFFFFFFu);
  const auto limit = query.count("limit", 100, 1, MAX_PAGE);
  const auto filter = list_filter(query);
  const auto target = list_target(query);
  const auto only = change_named(query.text("change"));
  Json waiting;
  const auto diff = compare_->diff(waiting);
  if (!diff) return json_reply(200, waiting);

  // A removed entry is described as the other stack serves it, the rest as this one does.
  const auto row = [&](const EntryDiff& d) {
    const bool removed = d.change == EntryChange::Removed;
    const auto& entries = removed ? compare_->other_entries() : index_;
    const auto at = entries.find(d.ns, d.id);
    Json out = at ? listed(entries.at(*at), removed ? compare_->other() : stack_)
                  : Json{{"ns", d.ns}, {"id", hex_id(d.id)}, {"kind", kind_name(d.kind)}, {"size", d.new_size}};
    out["change"] = to_string(d.change);
    return out;
  };
  std::uint64_t total = 0;
  std::optional<std::uint64_t> position;
  Json page = Json::array();
  for (const auto& d : diff->entries) {
    if (!keeps(filter, d.ns, d.id, d.kind) || (only && d.change != *only)) continue;
    // A kept row goes on the page when offset <= total < offset + limit. Written as a difference,
    // this cannot overflow. Example: offset 100 and limit 50 keep rows 100 to 149.
    if (total >= offset && total - offset < limit) page.push_back(row(d));
    if (target && target->first == d.ns && target->second == d.id) position = total;
    ++total;
  }
  const auto n = counts(*diff);
  Json answer{{"ready", true},       {"added", n.added}, {"removed", n.removed}, {"changed", n.changed},
              {"total", total},      {"offset", offset}, {"limit", limit},       {"entries", std::move(page)}};
  // The position is null when the target entry exists but the filter or the change leaves it out.
  if (target) answer["position"] = position ? Json(*position) : Json(nullptr);
  return json_reply(200, answer);
}

ApiReply ExplorerApi::compare_entry(const Query& query) const {
  if (!compare_) return no_comparison();
  const auto id = query.id("id");
  if (!id) throw ParamError{"id", "missing"};
  const auto offset = query.count("offset", 0, 0, 0xFFFFFFFFu);
  const auto limit = query.count("limit", 100, 1, MAX_PAGE);
  const auto ns_text = query.text("ns");
  const auto& other_entries = compare_->other_entries();
  // The namespace is accepted when either stack holds it, so an entry only the other stack serves
  // can still be opened.
  if (ns_text && !std::ranges::binary_search(index_.namespaces(), *ns_text) &&
      !std::ranges::binary_search(other_entries.namespaces(), *ns_text)) {
    throw ParamError{"ns", "no source holds this namespace"};
  }
  const auto ns = stack_.namespace_for(ns_text, *id);
  Json waiting;
  const auto diff = compare_->diff(waiting);
  if (!diff) return json_reply(200, waiting);

  const auto* change = change_of(*diff, ns, *id);
  const auto here = index_.find(ns, *id);
  // With no change and no entry here, neither side holds the key. With no change but an entry
  // here, the entry is the same on both sides.
  if (!change && !here) {
    return error_reply(404, fmt::format("{}:{}: neither {} nor {} holds it", ns, hex_id(*id), stack_.files.front().path,
                                        compare_->other().files.front().path));
  }
  // Whether either side can be shown as a picture (/api/png, /api/compare/png).
  const auto kind = kind_of(ns, *id);
  // A picture is offered when the kind's export form is PNG.
  const bool picture = kind && export_extension(*kind, GltfContainer::Glb) == ".png";
  // One entry in the diff schema qv diff --json prints (diff_entry_json),
  // its fields a page at a time.
  Json answer;
  if (!change) {
    // An unchanged entry has equal old and new sizes and no fields.
    const auto size = index_.at(*here).size;
    answer = {{"ns", ns}, {"id", *id}, {"kind", kind_name(kind)}, {"change", "unchanged"}, {"old_size", size},
              {"new_size", size}, {"fields", Json::array()}, {"field_count", 0}, {"image", nullptr},
              {"notes", Json::array()}};
  } else {
    // The comparison keeps what changed, not how: that is worked out now.
    std::optional<EntryDiff> described;
    // Only changed entries are worked out again, because the background pass kept no field detail.
    // An empty result keeps the compact entry. `described` outlives every later use of `change` in
    // this block.
    if (change->change == EntryChange::Changed) {
      auto entry = diff_entry(*compare_->other().catalogue, *stack_.catalogue, ns, *id);
      if (!entry) throw ToolError(entry.error().to_string());
      if (*entry) {
        described = std::move(**entry);
        change = &*described;
      }
    }
    answer = diff_entry_json(*change);
    Json fields = Json::array();
    // Both bounds are clamped to the number of fields. Example: with 30 fields, offset 20 and
    // limit 100 give fields 20 to 29, and offset 50 gives an empty page.
    for (auto i = std::min<std::uint64_t>(offset, change->fields.size());
         i < std::min<std::uint64_t>(offset + limit, change->fields.size()); ++i) {
      const auto& field = change->fields[i];
      Json row{{"path", field.path}};
      put_value(row, "old", field.old_value);
      put_value(row, "new", field.new_value);
      fields.push_back(std::move(row));
    }
    answer["fields"] = std::move(fields);
    // fields_kept counts all of the entry's fields, not just the page.
    answer.update({{"fields_kept", change->fields.size()}, {"offset", offset}, {"limit", limit}});
  }
  // Both the unchanged and the changed answers carry these keys.
  answer.update({{"ready", true}, {"picture", picture}});
  return json_reply(200, answer);
}

ApiReply ExplorerApi::compare_png(const Query& query) const {
  if (!compare_) return no_comparison();
  const auto id = query.id("id");
  if (!id) throw ParamError{"id", "missing"};
  const auto& other = compare_->other();
  const auto ns_text = query.text("ns");
  // Here the namespace must be one the other stack holds, and it is resolved by that stack.
  if (ns_text && !std::ranges::binary_search(compare_->other_entries().namespaces(), *ns_text)) {
    throw ParamError{"ns", "the other stack holds no such namespace"};
  }
  const auto ns = other.namespace_for(ns_text, *id);
  const auto& label = other.files.front().path;
  if (!compare_->other_entries().find(ns, *id)) {
    return error_reply(404, fmt::format("{}: {}:{}: not in the other stack", label, ns, hex_id(*id)));
  }
  const auto kind = kind_of(ns, *id);
  const auto extension = kind ? export_extension(*kind, GltfContainer::Glb) : std::nullopt;
  // Both a missing kind and a kind with no PNG form are answered with 404.
  if (extension != ".png") {
    return error_reply(404, fmt::format("{}: {}:{}: a {} has no png form", label, ns, hex_id(*id), kind_name(kind)));
  }
  // The picture is rendered from the other stack with default options, and its export warnings
  // travel with the reply.
  auto file = media_png(other, label, ns, *id, {});
  auto reply = bytes_reply("image/png", file.bytes);
  reply.warnings = std::move(file.warnings);
  return reply;
}

}  // namespace qv
