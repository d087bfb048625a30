#pragma once
// The explorer's world map: tiles of the landblock grid drawn on demand by
// the export library's map renderer, and what the page marks on the map.
//
//   /api/tile?z&x&y   PNG tile (x, y) of zoom z, as qv map --tiles writes it
//   /api/world        the tile pyramid's shape and the landblocks that have interior cells
//
// Tiles are kept in memory once drawn, the least recently asked for going
// first past TILE_CACHE_BYTES.

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "serve_api.hpp"
#include "sources.hpp"

namespace qv {

class WorldMapApi {
 public:
  /// PNG bytes of tiles kept at most.
  static constexpr std::size_t TILE_CACHE_BYTES = 64u << 20;

  explicit WorldMapApi(SourceStack stack) : stack_(std::move(stack)) {}

  static bool is_map_path(std::string_view path) { return path == "/api/tile" || path == "/api/world"; }
  /// Answers one request; parameter errors are 400s naming the parameter.
  ApiReply answer(std::string_view path, const ApiParams& params) const;

 private:
  ApiReply tile(const ApiParams& params) const;
  ApiReply world() const;
  std::string describe_world() const;

  SourceStack stack_;

  mutable std::once_flag world_once_;
  mutable std::string world_body_;  ///< the answer of /api/world, made on first request

  mutable std::mutex cache_mutex_;  ///< guards the three below
  mutable std::list<std::pair<std::uint64_t, ApiReply>> cache_;  ///< most recently used first
  mutable std::unordered_map<std::uint64_t, decltype(cache_)::iterator> cached_;
  mutable std::size_t cache_bytes_ = 0;
};

}  // namespace qv
