// The name search of the explorer's filter box: the texts decoded records
// hold (names, descriptions) that contain the text asked for, by the
// reference index's own rule (qv find's), a page at a time.

#include <algorithm>

#include "qv.hpp"
#include "serve_api.hpp"
#include "serve_reply.hpp"

namespace qv {

using namespace quorvane;

namespace {

/// The longest text a search asks for, in bytes.
constexpr std::size_t MAX_NEEDLE = 200;
/// Bytes of a matched text an answer carries at most.
constexpr std::size_t MAX_TEXT = 300;

/// `text` cut to at most MAX_TEXT bytes, at a UTF-8 character boundary, with "…" when cut.
std::string shortened(const std::string& text) {
  if (text.size() <= MAX_TEXT) return text;
  std::size_t end = MAX_TEXT;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "…";
}

}  // namespace

ApiReply ExplorerApi::find(const Query& query) const {
  const auto needle = query.text("text");
  if (!needle || needle->empty()) throw ParamError{"text", "missing"};
  if (needle->size() > MAX_NEEDLE) throw ParamError{"text", fmt::format("longer than {} bytes", MAX_NEEDLE)};
  const auto offset = query.count("offset", 0, 0, 0xFFFFFFFFu);
  const auto limit = query.count("limit", 100, 1, MAX_PAGE);
  const auto filter = list_filter(query);
  const auto target = list_target(query);
  Json waiting;
  const auto index = used_by_->index(waiting);
  if (!index) return json_reply(200, waiting);

  std::uint64_t total = 0;
  std::optional<std::uint64_t> position;
  Json page = Json::array();
  for (const auto& match : index->find(*needle)) {
    if (!keeps(filter, match.ns, match.id, match.kind)) continue;
    if (total >= offset && total - offset < limit) {
      page.push_back({{"ns", match.ns},
                      {"id", hex_id(match.id)},
                      {"kind", kind_name(match.kind)},
                      {"path", match.path},
                      {"text", shortened(match.text)}});
    }
    if (target && !position && target->first == match.ns && target->second == match.id) position = total;
    ++total;
  }
  Json answer{{"ready", true}, {"total", total}, {"offset", offset}, {"limit", limit}, {"matches", std::move(page)}};
  if (target) answer["position"] = position ? Json(*position) : Json(nullptr);
  return json_reply(200, answer);
}

}  // namespace qv
