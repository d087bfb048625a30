#pragma once
// The explorer's world queries: the library's World over the served stack,
// its answers in the library's JSON (quorvane/export/world_query_json.hpp),
// the form qv query --json prints.
//
//   /api/query/ground?x&y                      the ground at (x, y)
//   /api/query/cell?x&y&z                      the interior cell holding (x, y, z), or null
//   /api/query/ray?ox&oy&oz&dx&dy&dz&max&what  the first hit of a ray
//
// Positions are world metres, each coordinate from -W to 2W where W is the
// world's width (256 landblocks of 192 m): the grid and a world's width
// around it. A direction's components are at most 1e6 in size (it need not
// be of unit length); `max` is from 0 to MAX_RAY_M (default 1000) and
// `what` a comma list of all, terrain, cells and objects (default all).
// Every parameter but max and what is required; a missing, unknown,
// repeated, non-finite or out-of-range one is a 400 naming it.
//
// The World, and its cache, live as long as the server and are shared by
// its threads. Requests ask the World itself rather than readers: a reader
// keeps its last landblocks alive beside the cache, and the few hundred
// nanoseconds it saves are nothing beside an HTTP request, so memory stays
// within the cache's bound however many clients ask at once.

#include <string_view>

#include "quorvane/export/world_query.hpp"
#include "serve_api.hpp"
#include "sources.hpp"

namespace qv {

class WorldQueryApi {
 public:
  /// The farthest a ray looks: ten landblocks, so that one request builds
  /// at most a few dozen landblocks' structures.
  static constexpr double MAX_RAY_M = 10 * quorvane::LANDBLOCK_SIZE_M;

  /// Fails (ToolError) with the library's text when the World cannot be made.
  explicit WorldQueryApi(const SourceStack& stack);

  static bool is_query_path(std::string_view path) { return path.starts_with("/api/query/"); }
  /// Answers one request; parameter errors are 400s naming the parameter.
  ApiReply answer(std::string_view path, const ApiParams& params) const;

 private:
  quorvane::World world_;
};

}  // namespace qv
