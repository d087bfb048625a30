#include "quorvane/export/reference_index.hpp"

#include "json_pointer.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <mutex>
#include <set>

#include "quorvane/dat/walk.hpp"
#include "quorvane/export/record_json.hpp"
#include "quorvane/parallel/worker_pool.hpp"

namespace quorvane {

std::string_view to_string(LinkKind how) { return how == LinkKind::Referenced ? "referenced" : "mentioned"; }

namespace {

/// The lowest value a file id of a kind can have (kind byte 0x01).
constexpr std::int64_t LOWEST_FILE_ID = 0x01000000;

/// True for the texts that stand for something else in qv dump's JSON: raw
/// byte payloads (even-length lowercase hex) and non-finite floats.
bool is_encoded_value(std::string_view text) {
  if (text == "NaN" || text == "Infinity" || text == "-Infinity") return true;
  return text.size() % 2 == 0 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

/// Walks a decoded record as its JSON would be written, keeping the
/// integers that could be file ids and the texts with their JSON Pointer.
class RecordScan final : public ValueWriter {
 public:
  explicit RecordScan(bool keep_texts) : keep_texts_(keep_texts) {}

  std::set<std::uint32_t> id_candidates;
  std::vector<std::pair<std::string, std::string>> texts;  ///< (path, text)

  void null() override { value(); }
  void boolean(bool) override { value(); }
  void integer(std::int64_t n) override {
    value();
    if (n >= LOWEST_FILE_ID && n <= 0xFFFFFFFF) id_candidates.insert(static_cast<std::uint32_t>(n));
  }
  void unsigned_integer(std::uint64_t n) override {
    value();
    if (n >= LOWEST_FILE_ID && n <= 0xFFFFFFFF) id_candidates.insert(static_cast<std::uint32_t>(n));
  }
  void real(double) override { value(); }
  void text(std::string_view text) override {
    if (keep_texts_ && !text.empty() && !is_encoded_value(text)) texts.emplace_back(path(), std::string(text));
    value();
  }
  /// A byte payload is neither an id nor a text to search: it is not
  /// spelled out in hex only to be dropped.
  void bytes(std::span<const std::uint8_t>) override { value(); }
  void begin_object() override { open(false); }
  void member(std::string_view field_name) override { frames_.back().key.assign(field_name); }
  void key(std::string_view text) override { frames_.back().key.assign(text); }
  void begin_array() override { open(true); }
  void end() override {
    frames_.pop_back();
    value();  // the closed container was the value of the frame below
  }

 private:
  struct Frame {
    bool array = false;
    std::size_t next = 0;  ///< an array's next index
    std::string key;       ///< an object's current key
  };

  void open(bool array) { frames_.push_back({array, 0, {}}); }
  /// A value (or a container, once closed) was written in the innermost frame.
  void value() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().next;
  }
  /// The JSON Pointer of the value being written: an array's index counts
  /// the values before it, so it is taken before value() counts this one.
  std::string path() const {
    std::string out;
    for (const auto& frame : frames_) {
      out += '/';
      if (frame.array) {
        out += std::to_string(frame.next);
        continue;
      }
      append_pointer_token(out, frame.key);
    }
    return out;
  }

  bool keep_texts_;
  std::vector<Frame> frames_;
};

/// What one resource links to and the texts its record holds.
struct Scanned {
  std::vector<ResourceLink> links;
  std::vector<std::pair<std::string, std::string>> texts;
  std::optional<DatError> failure;  ///< why the record did not decode
};

Scanned scan_resource(std::string_view ns, std::uint32_t id, std::span<const std::uint8_t> bytes,
                      std::span<const std::string> namespaces, const KeyPresent& present, bool keep_texts) {
  Scanned out;
  std::set<std::pair<std::string_view, std::uint32_t>> seen{{ns, id}};
  const auto references = resource_references(ns, id, bytes);
  for (const auto& [ref_ns, ref_id] : references) {
    if (seen.insert({ref_ns, ref_id}).second) out.links.push_back({ref_ns, ref_id, LinkKind::Referenced});
  }
  const auto kind = kind_of(ns, id);
  const auto* decoder = kind ? decoder_for(*kind, id) : nullptr;
  if (!decoder) return out;
  auto record = decoder->unpack(bytes);
  if (!record) {
    out.failure = std::move(record.error());
    return out;
  }
  RecordScan scan(keep_texts);
  (*record)->write(scan);
  for (const auto candidate : scan.id_candidates) {
    for (const auto& other : namespaces) {
      if (!kind_of(other, candidate) || seen.contains({other, candidate})) continue;
      if (present(other, candidate)) {
        seen.insert({other, candidate});
        out.links.push_back({other, candidate, LinkKind::Mentioned});
      }
    }
  }
  out.texts = std::move(scan.texts);
  return out;
}

/// `text` with ASCII and Latin-1 capitals (U+00C0 to U+00DE but for the
/// multiplication sign, UTF-8 C3 80 to C3 9E) made small: the letters the
/// game's windows-1252 texts hold.
std::string fold_case(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c + 32);
    } else if (c == 0xC3 && i + 1 < out.size()) {
      const auto next = static_cast<unsigned char>(out[i + 1]);
      if (next >= 0x80 && next <= 0x9E && next != 0x97) out[i + 1] = static_cast<char>(next + 0x20);
      ++i;
    }
  }
  return out;
}

}  // namespace

std::vector<ResourceLink> resource_links(std::string_view ns, std::uint32_t id, std::span<const std::uint8_t> bytes,
                                         std::span<const std::string> namespaces, const KeyPresent& present) {
  return scan_resource(ns, id, bytes, namespaces, present, false).links;
}

ReferenceIndex ReferenceIndex::build(const Catalogue& stack, EntryIndex entries, const Options& options) {
  ReferenceIndex index;
  index.entries_ = std::move(entries);
  const auto& listed = index.entries_;
  const auto total = static_cast<std::uint32_t>(listed.size());

  // A link as a worker finds it: to an entry of the stack, or to an
  // absent key kept in the worker's own list until the merge.
  struct Found {
    std::uint32_t from;
    std::uint32_t to;
    LinkKind how;
    bool absent;
  };
  struct Worker {
    std::vector<Found> links;
    std::vector<std::pair<std::string, std::uint32_t>> absent;
    std::vector<Text> texts;
    Damage damaged;
  };
  const WorkerPool pool(options.threads);
  std::vector<Worker> workers(pool.threads());
  std::atomic<std::uint64_t> done{0};
  std::mutex progress_lock;
  constexpr std::uint32_t CHUNK = 64;

  const auto present = [&](std::string_view ns, std::uint32_t id) { return listed.find(ns, id).has_value(); };
  const auto work = [&](unsigned w, std::size_t chunk) {
    if (options.cancel && options.cancel->load(std::memory_order_relaxed)) return;
    auto& worker = workers[w];
    const auto first = static_cast<std::uint32_t>(chunk * CHUNK);
    const auto last = std::min(total, first + CHUNK);
    for (auto e = first; e < last; ++e) {
      const auto entry = listed.at(e);
      auto bytes = stack.resolver().get_file_by_key(ResourceKey{entry.ns, entry.file_id});
      if (!bytes) {
        worker.damaged.add({stack.layers()[entry.layer].path, std::string(entry.ns), entry.file_id,
                            std::move(bytes.error())});
        continue;
      }
      auto scanned = scan_resource(entry.ns, entry.file_id, *bytes, listed.namespaces(), present, true);
      if (scanned.failure) {
        worker.damaged.add({stack.layers()[entry.layer].path, std::string(entry.ns), entry.file_id,
                            std::move(*scanned.failure)});
      }
      for (auto& link : scanned.links) {
        if (const auto to = listed.find(link.ns, link.id)) {
          worker.links.push_back({e, static_cast<std::uint32_t>(*to), link.how, false});
        } else {
          worker.links.push_back({e, static_cast<std::uint32_t>(worker.absent.size()), link.how, true});
          worker.absent.emplace_back(std::move(link.ns), link.id);
        }
      }
      for (auto& [path, text] : scanned.texts) worker.texts.push_back({e, std::move(path), std::move(text)});
    }
    const auto now = done.fetch_add(last - first) + (last - first);
    if (options.progress) {
      std::lock_guard lock(progress_lock);
      options.progress(now, total);
    }
  };
  pool.for_each((std::size_t{total} + CHUNK - 1) / CHUNK, work);

  // Absent keys get the node numbers after the entries, in key order.
  for (const auto& worker : workers)
    index.absent_.insert(index.absent_.end(), worker.absent.begin(), worker.absent.end());
  std::ranges::sort(index.absent_);
  const auto unique = std::ranges::unique(index.absent_);
  index.absent_.erase(unique.begin(), unique.end());
  std::size_t link_total = 0, text_total = 0;
  for (const auto& worker : workers) link_total += worker.links.size(), text_total += worker.texts.size();
  // Each entry's links were found together, in record order, by one
  // worker: a stable counting sort by source node puts them in node order
  // and keeps each one's record order, in two passes over the links rather
  // than a comparison sort.
  const auto nodes = static_cast<std::size_t>(total) + index.absent_.size();
  std::vector<std::uint32_t> starts(nodes + 1, 0);
  for (const auto& worker : workers) {
    for (const auto& found : worker.links) ++starts[found.from + 1];
  }
  for (std::size_t n = 0; n < nodes; ++n) starts[n + 1] += starts[n];
  index.links_.resize(link_total);
  for (auto& worker : workers) {
    for (const auto& found : worker.links) {
      auto to = found.to;
      if (found.absent) {
        const auto it = std::ranges::lower_bound(index.absent_, worker.absent[found.to]);
        to = total + static_cast<std::uint32_t>(it - index.absent_.begin());
      }
      index.links_[starts[found.from]++] = {found.from, to, found.how};
    }
    std::ranges::move(worker.texts, std::back_inserter(index.texts_));
    index.damaged_.merge(std::move(worker.damaged));
    worker = {};
  }
  std::ranges::stable_sort(index.texts_, {}, &Text::node);
  // The reverse order, by (target, source): the links are in source order
  // already, so a stable counting sort by target gives it.
  std::ranges::fill(starts, 0);
  for (const auto& link : index.links_) ++starts[link.to + 1];
  for (std::size_t n = 0; n < nodes; ++n) starts[n + 1] += starts[n];
  index.by_target_.resize(index.links_.size());
  for (std::uint32_t i = 0; i < index.links_.size(); ++i) index.by_target_[starts[index.links_[i].to]++] = i;
  return index;
}

std::optional<std::uint32_t> ReferenceIndex::node_of(std::string_view ns, std::uint32_t id) const {
  if (const auto e = entries_.find(ns, id)) return static_cast<std::uint32_t>(*e);
  const auto it = std::ranges::lower_bound(absent_, std::pair{ns, id}, {}, [](const auto& key) {
    return std::pair<std::string_view, std::uint32_t>{key.first, key.second};
  });
  if (it == absent_.end() || it->first != ns || it->second != id) return std::nullopt;
  return static_cast<std::uint32_t>(entries_.size() + static_cast<std::size_t>(it - absent_.begin()));
}

ResourceLink ReferenceIndex::link_to(std::uint32_t node, LinkKind how) const {
  if (node < entries_.size()) {
    const auto entry = entries_.at(node);
    return {std::string(entry.ns), entry.file_id, how};
  }
  const auto& [ns, id] = absent_[node - entries_.size()];
  return {ns, id, how};
}

std::vector<ResourceLink> ReferenceIndex::references(std::string_view ns, std::uint32_t id) const {
  std::vector<ResourceLink> out;
  const auto node = node_of(ns, id);
  if (!node) return out;
  const auto [first, last] = std::ranges::equal_range(links_, *node, {}, &Link::from);
  for (auto it = first; it != last; ++it) out.push_back(link_to(it->to, it->how));
  return out;
}

std::vector<ResourceLink> ReferenceIndex::used_by(std::string_view ns, std::uint32_t id) const {
  std::vector<ResourceLink> out;
  const auto node = node_of(ns, id);
  if (!node) return out;
  const auto [first, last] =
      std::ranges::equal_range(by_target_, *node, {}, [&](std::uint32_t i) { return links_[i].to; });
  for (auto it = first; it != last; ++it) out.push_back(link_to(links_[*it].from, links_[*it].how));
  return out;
}

std::vector<TextMatch> ReferenceIndex::find(std::string_view needle) const {
  std::vector<TextMatch> out;
  if (needle.empty()) return out;
  const auto folded = fold_case(needle);
  for (const auto& text : texts_) {
    if (fold_case(text.text).find(folded) == std::string::npos) continue;
    const auto entry = entries_.at(text.node);
    out.push_back({std::string(entry.ns), entry.file_id, entry.kind, text.path, text.text});
  }
  return out;
}

}  // namespace quorvane
