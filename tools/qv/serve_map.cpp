/*
 * Answers the world map's two API paths. A tile request must carry exactly z, x and y within the
 * zoom's range; the tile is drawn by render_map_tile, encoded as PNG and kept in an LRU cache
 * whose list and index are shared between threads under cache_mutex_. The lock is not held while
 * drawing, so two requests for one tile may both draw it, and only the first to finish is stored.
 * The world description is built once and then reused. Running out of memory becomes a 503 instead
 * of an exception.
 */
#include "serve_map.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <new>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qv.hpp"
#include "serve_reply.hpp"
#include "quorvane/export/png.hpp"
#include "quorvane/export/world_map.hpp"

namespace qv {

using namespace quorvane;

namespace {

// The JSON body names the parameter twice, in the message and in "parameter", with status 400.
ApiReply parameter_error(const std::string& name, const std::string& message) {
  return json_reply(400, {{"error", fmt::format("parameter '{}': {}", name, message)}, {"status", 400}, {"parameter", name}});
}

/// A decimal whole number from 0 to `high`, or nothing when malformed.
std::optional<std::uint32_t> small_number(const std::string& text, std::uint32_t high) {
  std::uint32_t value = 0;
  // At most three digits, so the value is at most 999 and from_chars cannot overflow; leading
  // zeros pass, so "007" reads as 7 and "1000" is refused.
  if (text.empty() || text.size() > 3 || !std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return std::nullopt;
  }
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > high) return std::nullopt;
  return value;
}

}  // namespace

ApiReply WorldMapApi::answer(std::string_view path, const ApiParams& params) const {
  try {
    if (path == "/api/tile") return tile(params);
    // Any parameter on /api/world is refused; since ApiParams is a multimap sorted by name, the
    // one named is the alphabetically first.
    if (!params.empty()) return parameter_error(params.begin()->first, "unknown parameter");
    return world();
  } catch (const std::bad_alloc&) {
    return json_reply(503, {{"error", "out of memory"}, {"status", 503}});
  }
}

ApiReply WorldMapApi::tile(const ApiParams& params) const {
  for (const auto& [name, value] : params) {
    if (name != "z" && name != "x" && name != "y") return parameter_error(name, "unknown parameter");
    // A repeated name is caught at the first of its entries, before any value is read.
    if (params.count(name) > 1) return parameter_error(name, "given more than once");
  }
  const auto number = [&](const std::string& name, std::uint32_t high) -> std::optional<std::uint32_t> {
    const auto it = params.find(name);
    return it == params.end() ? std::nullopt : small_number(it->second, high);
  };
  const auto zoom = number("z", MAX_TILE_ZOOM);
  if (!zoom) return parameter_error("z", fmt::format("expected a whole number from 0 to {}", MAX_TILE_ZOOM));
  // The highest tile index at this zoom; for example, z = 3 gives 7, so x and y must lie in 0..7.
  const auto last = (1u << *zoom) - 1;
  const auto x = number("x", last), y = number("y", last);
  if (!x) return parameter_error("x", fmt::format("expected a whole number from 0 to {} at zoom {}", last, *zoom));
  if (!y) return parameter_error("y", fmt::format("expected a whole number from 0 to {} at zoom {}", last, *zoom));

  // z sits above bit 32, x in bits 16-31 and y in bits 0-15; small_number caps x and y at 999, so
  // the fields never overlap. For example, z=2, x=1, y=3 gives 0x200010003.
  const std::uint64_t key = (std::uint64_t{*zoom} << 32) | (std::uint64_t{*x} << 16) | *y;
  {
    std::lock_guard lock(cache_mutex_);
    if (auto it = cached_.find(key); it != cached_.end()) {
      // Moving the hit to the front keeps the list most recently used first; splice leaves the
      // iterator held in cached_ valid.
      cache_.splice(cache_.begin(), cache_, it->second);
      return it->second->second;
    }
  }
  ApiReply reply{200, "image/png", {}, {}};
  ExportSource source{*stack_.resolver};
  // Warnings land in the reply, so they are cached with it and a later hit repeats them.
  source.warn = [&](const std::string& text) { reply.warnings.push_back(text); };
  auto image = render_map_tile(source, *zoom, *x, *y);
  // Render and encode failures are 422s and are never cached, so the next request tries again.
  if (!image) return json_reply(422, {{"error", image.error().to_string()}, {"status", 422}});
  auto png = encode_png(image->width, image->height, PngChannels::Rgba, image->rgba);
  if (!png) return json_reply(422, {{"error", png.error().to_string()}, {"status", 422}});
  reply.body.assign(png->begin(), png->end());

  std::lock_guard lock(cache_mutex_);
  // Another thread may have stored this tile while the lock was released; its entry is kept, and
  // this copy is only returned.
  if (!cached_.contains(key)) {
    cache_.emplace_front(key, reply);
    cached_.emplace(key, cache_.begin());
    cache_bytes_ += reply.body.size();
    // Evicts from the back, the least recently used, but never the entry just added, so a single
    // tile larger than TILE_CACHE_BYTES still stays.
    while (cache_bytes_ > TILE_CACHE_BYTES && cache_.size() > 1) {
      cache_bytes_ -= cache_.back().second.body.size();
      cached_.erase(cache_.back().first);
      cache_.pop_back();
    }
  }
  return reply;
}

ApiReply WorldMapApi::world() const {
  // Concurrent first callers wait for the one building it; if describe_world throws, the flag
  // stays unset and the next request tries again.
  std::call_once(world_once_, [this] { world_body_ = describe_world(); });
  return {200, "application/json", world_body_, {}};
}

std::string WorldMapApi::describe_world() const {
  // The landblocks with interior cells, as "A9B4": count (none marked when
  // the stack cannot be listed).
  std::map<std::string, std::size_t> per_landblock;
  // When the catalogue cannot be listed, "interiors" is an empty object.
  if (const auto cells = interior_cells_per_landblock(*stack_.catalogue)) {
    // The landblock is written as four upper-case hex digits, for example 0xA9B4 gives "A9B4";
    // std::map keeps the keys sorted.
    for (const auto& [landblock, count] : *cells) per_landblock[fmt::format("{:04X}", landblock)] = count;
  }
  // json_reply is used only to serialize the object; its status is dropped and the body string
  // kept.
  return json_reply(200, {{"tile_size", MAP_TILE_SIZE},
                          {"max_zoom", MAX_TILE_ZOOM},
                          // The world's constants, so that the page decides none of them.
                          {"cell_ns", std::string(EOR_CELL_NAMESPACE)},
                          {"landblock_m", LANDBLOCK_M},
                          {"cell_m", CELL_M},
                          {"terrain_id_low", landblock_terrain_id(0, 0)},
                          {"interiors", per_landblock}})
      .body;
}

}  // namespace qv
