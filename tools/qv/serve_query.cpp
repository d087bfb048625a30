/*
 * Answers the explorer's three world-query paths from one World, built over the source stack when
 * the object is constructed. Each branch of answer lists the parameter names its path takes, reads
 * them through Query with the range helpers below, asks the World, and sends the library's JSON as
 * a 200. A ParamError thrown by any helper becomes a 400 that also names the parameter, and an
 * allocation failure becomes a 503.
 */
#include "serve_query.hpp"

#include <new>

#include <fmt/format.h>

#include "qv.hpp"
#include "serve_reply.hpp"
#include "quorvane/export/world_query_json.hpp"

namespace qv {

using namespace quorvane;

namespace {

/// The world's width in metres: a position may lie this far outside the grid.
constexpr double WORLD_WIDTH_M = WORLD_LANDBLOCKS * LANDBLOCK_SIZE_M;
/// The largest size of a direction's component.
constexpr double MAX_DIRECTION = 1e6;

World make_world(const SourceStack& stack) {
  auto world = World::create(stack.resolver);
  // World::create's error names no file, so the failure is tagged with the main file, the first of
  // the stack.
  if (!world) fail(fmt::format("{}: {}", stack.files.front().path, world.error().to_string()));
  return std::move(*world);
}

double required(const Query& query, std::string_view name, double low, double high) {
  const auto value = query.number(name, low, high);
  // Query::number gives nothing for an absent value, and that is reported as missing, so every
  // parameter read through required is mandatory.
  if (!value) throw ParamError{std::string(name), "missing"};
  return *value;
}

double coordinate(const Query& query, std::string_view name) {
  // The range is one world width below zero to two above, so a point a full width outside the grid
  // on either side is still accepted.
  return required(query, name, -WORLD_WIDTH_M, 2 * WORLD_WIDTH_M);
}

/// `what`: the library's words for what a ray may hit, comma separated.
std::uint8_t ray_filter(const Query& query) {
  const auto text = query.text("what");
  // An absent what means every kind of hit.
  if (!text) return hits::ALL;
  auto bits = parse_hit_filter(*text);
  if (!bits) throw ParamError{"what", bits.error().text()};
  return *bits;
}

}  // namespace

WorldQueryApi::WorldQueryApi(const SourceStack& stack) : world_(make_world(stack)) {}

ApiReply WorldQueryApi::answer(std::string_view path, const ApiParams& params) const {
  try {
    if (path == "/api/query/ground") {
      static constexpr std::string_view names[] = {"x", "y"};
      const Query query(params, names);
      const auto x = coordinate(query, "x"), y = coordinate(query, "y");
      return json_reply(200, to_json(world_.ground(x, y)));
    }
    if (path == "/api/query/cell") {
      static constexpr std::string_view names[] = {"x", "y", "z"};
      const Query query(params, names);
      const auto x = coordinate(query, "x"), y = coordinate(query, "y"), z = coordinate(query, "z");
      return json_reply(200, to_json(world_.cell_at(x, y, z)));
    }
    if (path == "/api/query/ray") {
      static constexpr std::string_view names[] = {"ox", "oy", "oz", "dx", "dy", "dz", "max", "what"};
      const Query query(params, names);
      const WorldPoint origin{coordinate(query, "ox"), coordinate(query, "oy"), coordinate(query, "oz")};
      const WorldPoint direction{required(query, "dx", -MAX_DIRECTION, MAX_DIRECTION),
                                 required(query, "dy", -MAX_DIRECTION, MAX_DIRECTION),
                                 required(query, "dz", -MAX_DIRECTION, MAX_DIRECTION)};
      // max is optional: when it is absent the ray looks 1000 m, and it is bounded above by
      // MAX_RAY_M.
      const auto max = query.number("max", 0.0, MAX_RAY_M).value_or(1000.0);
      const auto what = ray_filter(query);
      return json_reply(200, to_json(world_.raycast(origin, direction, max, what)));
    }
    return error_reply(404, fmt::format("no such API path: {}", path));
  } catch (const ParamError& e) {
    // This has the same shape as error_reply's body, plus a parameter field so the client can tell
    // which input failed.
    return json_reply(400, Json{{"error", fmt::format("parameter '{}': {}", e.parameter, e.message)},
                                {"status", 400},
                                {"parameter", e.parameter}});
  } catch (const std::bad_alloc&) {
    return error_reply(503, "out of memory");
  }
}

}  // namespace qv
