// Building the landblock BVH: binned surface-area splits over triangle
// centroids, a leaf at four triangles or fewer (or when no split pays).

#include "world_bvh.hpp"

#include <algorithm>
#include <array>

namespace quorvane::world_detail {

namespace {

constexpr std::uint32_t LEAF_SIZE = 4;
/// Leaves above this size are split even where the surface-area cost says not to.
constexpr std::uint32_t FORCED_SPLIT = 16;
constexpr int BINS = 12;
/// Trees stop splitting here, below the traversal stack's depth.
constexpr int MAX_DEPTH = 48;

struct BuildBox {
  Vec3f lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
  Vec3f hi{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};

  void grow(Vec3f p) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  void grow(const BuildBox& b) {
    grow(b.lo);
    grow(b.hi);
  }
  float area() const {
    const Vec3f d = hi - lo;
    if (d.x < 0.0f) return 0.0f;
    return d.x * d.y + d.y * d.z + d.z * d.x;
  }
};

float axis(Vec3f v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }

struct BvhBuilder {
  std::vector<BuildTriangle>& tris;
  std::vector<BuildBox> boxes;
  std::vector<Vec3f> centres;
  std::vector<std::uint32_t> order;
  std::vector<BvhNode> nodes;

  void set_box(BvhNode& node, const BuildBox& box) {
    node.lo[0] = box.lo.x, node.lo[1] = box.lo.y, node.lo[2] = box.lo.z;
    node.hi[0] = box.hi.x, node.hi[1] = box.hi.y, node.hi[2] = box.hi.z;
  }

  // Builds node `index` over order[first, first + count).
  void build(std::uint32_t index, std::uint32_t first, std::uint32_t count, int depth) {
    BuildBox bounds, centre_bounds;
    for (std::uint32_t i = first; i < first + count; ++i) {
      bounds.grow(boxes[order[i]]);
      centre_bounds.grow(centres[order[i]]);
    }
    set_box(nodes[index], bounds);
    nodes[index].first = first;
    nodes[index].count = count;
    if (count <= LEAF_SIZE || depth >= MAX_DEPTH) return;

    // The cheapest split over BINS bins along each axis.
    float best_cost = bounds.area() * static_cast<float>(count);
    int best_axis = -1, best_split = 0;
    for (int k = 0; k < 3; ++k) {
      const float lo = axis(centre_bounds.lo, k), hi = axis(centre_bounds.hi, k);
      if (hi <= lo) continue;
      const float scale = BINS / (hi - lo);
      std::array<BuildBox, BINS> bin_boxes{};
      std::array<std::uint32_t, BINS> bin_counts{};
      for (std::uint32_t i = first; i < first + count; ++i) {
        const int b = std::min(BINS - 1, static_cast<int>((axis(centres[order[i]], k) - lo) * scale));
        bin_boxes[b].grow(boxes[order[i]]);
        ++bin_counts[b];
      }
      std::array<float, BINS> right_area{};
      std::array<std::uint32_t, BINS> right_count{};
      BuildBox right;
      std::uint32_t n = 0;
      for (int b = BINS - 1; b > 0; --b) {
        right.grow(bin_boxes[b]);
        n += bin_counts[b];
        right_area[b] = right.area();
        right_count[b] = n;
      }
      BuildBox left;
      std::uint32_t m = 0;
      for (int b = 0; b < BINS - 1; ++b) {
        left.grow(bin_boxes[b]);
        m += bin_counts[b];
        if (m == 0 || right_count[b + 1] == 0) continue;
        // Traversal costs about one triangle test per node visited.
        const float cost = bounds.area() + left.area() * static_cast<float>(m) +
                           right_area[b + 1] * static_cast<float>(right_count[b + 1]);
        if (cost < best_cost) {
          best_cost = cost;
          best_axis = k;
          best_split = b;
        }
      }
    }
    auto* begin = order.data() + first;
    std::uint32_t left_count = 0;
    if (best_axis >= 0) {
      const float lo = axis(centre_bounds.lo, best_axis), hi = axis(centre_bounds.hi, best_axis);
      const float scale = BINS / (hi - lo);
      auto* middle = std::partition(begin, begin + count, [&](std::uint32_t t) {
        return std::min(BINS - 1, static_cast<int>((axis(centres[t], best_axis) - lo) * scale)) <= best_split;
      });
      left_count = static_cast<std::uint32_t>(middle - begin);
    }
    if (left_count == 0 || left_count == count) {
      // No split pays, as in a pile of triangles that all overlap (objects
      // stacked in one place): a leaf that large would be tested whole by
      // every ray through it, so halve it at the median of the widest
      // centre extent instead.
      if (count <= FORCED_SPLIT) return;
      const Vec3f extent = centre_bounds.hi - centre_bounds.lo;
      const int k = extent.x >= extent.y && extent.x >= extent.z ? 0 : extent.y >= extent.z ? 1 : 2;
      left_count = count / 2;
      std::nth_element(begin, begin + left_count, begin + count,
                       [&](std::uint32_t a, std::uint32_t b) { return axis(centres[a], k) < axis(centres[b], k); });
    }

    const auto left = static_cast<std::uint32_t>(nodes.size());
    nodes.emplace_back();
    nodes.emplace_back();
    nodes[index].first = left;
    nodes[index].count = 0;
    build(left, first, left_count, depth + 1);
    build(left + 1, first + left_count, count - left_count, depth + 1);
  }
};

}  // namespace

Bvh::Bvh(std::vector<BuildTriangle> triangles) {
  if (triangles.empty()) return;
  BvhBuilder builder{triangles, {}, {}, {}, {}};
  const auto n = triangles.size();
  builder.boxes.resize(n);
  builder.centres.resize(n);
  builder.order.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& t = triangles[i];
    BuildBox box;
    box.grow(t.a);
    box.grow(t.b);
    box.grow(t.c);
    builder.boxes[i] = box;
    builder.centres[i] = (box.lo + box.hi) * 0.5f;
    builder.order[i] = static_cast<std::uint32_t>(i);
  }
  builder.nodes.reserve(2 * n);
  builder.nodes.emplace_back();
  builder.build(0, 0, static_cast<std::uint32_t>(n), 0);
  nodes_ = std::move(builder.nodes);
  nodes_.shrink_to_fit();
  triangles_.reserve(n);
  tags_.reserve(n);
  for (const auto i : builder.order) {
    const auto& t = triangles[i];
    triangles_.push_back(BvhTriangle{t.a, t.b - t.a, t.c - t.a});
    tags_.push_back(t.tag);
  }
}

std::uint64_t Bvh::bytes() const {
  return nodes_.capacity() * sizeof(BvhNode) + triangles_.capacity() * sizeof(BvhTriangle) +
         tags_.capacity() * sizeof(std::uint32_t);
}

}  // namespace quorvane::world_detail
