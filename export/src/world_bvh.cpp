// Building the landblock BVH: binned surface-area splits over triangle
// centroids, with a fallback for piles that no plane separates.

#include "world_bvh.hpp"

#include <algorithm>
#include <array>

namespace quorvane::world_detail {

namespace {

/// A leaf holds at most this many triangles unless they cannot be told apart.
constexpr std::uint32_t MAX_LEAF = 8;
/// Below this a node is a leaf whatever the split costs.
constexpr std::uint32_t MIN_SPLIT = 3;
constexpr int BINS = 16;
/// Cost of visiting a node, in triangle tests.
constexpr float TRAVERSAL_COST = 1.0f;
/// Past this depth nodes are halved, so a tree is at most this deep plus
/// log2 of its triangles (below bvh_detail::STACK).
constexpr int SAH_DEPTH = 40;

struct Box {
  float lo[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                 std::numeric_limits<float>::max()};
  float hi[3] = {-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                 -std::numeric_limits<float>::max()};

  void grow(const float* l, const float* h) {
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], l[k]), hi[k] = std::max(hi[k], h[k]);
  }
  void grow(const Box& b) { grow(b.lo, b.hi); }
  float area() const {
    const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    return dx < 0.0f ? 0.0f : dx * dy + dy * dz + dz * dx;
  }
};

/// A triangle while building: its box, its centroid doubled (lo + hi), and
/// which input it was.
struct Ref {
  Box box;
  float centre[3];
  std::uint32_t index;
};

struct Task {
  std::uint32_t node, first, count;
  int depth;
};

class Builder {
 public:
  explicit Builder(std::vector<Ref>& refs) : refs_(refs) {}

  std::vector<BvhNode> build() {
    nodes_.reserve(refs_.size());
    nodes_.emplace_back();
    std::vector<Task> tasks{{0, 0, static_cast<std::uint32_t>(refs_.size()), 0}};
    while (!tasks.empty()) {
      const Task task = tasks.back();
      tasks.pop_back();
      const auto left_count = split(task);
      if (left_count == 0) continue;
      const auto left = static_cast<std::uint32_t>(nodes_.size());
      nodes_.emplace_back();
      nodes_.emplace_back();
      nodes_[task.node].first = left;
      nodes_[task.node].count = 0;
      tasks.push_back({left + 1, task.first + left_count, task.count - left_count, task.depth + 1});
      tasks.push_back({left, task.first, left_count, task.depth + 1});
    }
    return std::move(nodes_);
  }

 private:
  /// Sets the node's box and makes it a leaf; reorders its triangles and
  /// returns how many go left when it is split instead (0: stays a leaf).
  std::uint32_t split(const Task& task) {
    Box bounds, centres;
    Ref* begin = refs_.data() + task.first;
    Ref* end = begin + task.count;
    for (const Ref* r = begin; r != end; ++r) {
      bounds.grow(r->box);
      centres.grow(r->centre, r->centre);
    }
    auto& node = nodes_[task.node];
    for (int k = 0; k < 3; ++k) node.lo[k] = bounds.lo[k], node.hi[k] = bounds.hi[k];
    node.first = task.first;
    node.count = task.count;
    if (task.count < MIN_SPLIT) return 0;

    int widest = 0;
    for (int k = 1; k < 3; ++k) {
      if (centres.hi[k] - centres.lo[k] > centres.hi[widest] - centres.lo[widest]) widest = k;
    }
    const bool apart = centres.hi[widest] > centres.lo[widest];
    if (task.depth < SAH_DEPTH && apart) {
      if (const auto left = sah_split(task, bounds, centres, begin, end); left != 0) return left;
      if (task.count <= MAX_LEAF) return 0;
    } else if (task.count <= MAX_LEAF) {
      return 0;
    }
    // No plane pays, or the tree is deep: halve at the median centroid of
    // the widest axis. Triangles whose centroids all coincide (copies of an
    // object in one place) are halved as they lie, so no leaf stays large.
    const std::uint32_t half = task.count / 2;
    if (apart) {
      std::nth_element(begin, begin + half, end,
                       [widest](const Ref& a, const Ref& b) { return a.centre[widest] < b.centre[widest]; });
    }
    return half;
  }

  /// The cheapest binned split when it beats a leaf; 0 otherwise.
  std::uint32_t sah_split(const Task& task, const Box& bounds, const Box& centres, Ref* begin, Ref* end) {
    std::array<std::array<Box, BINS>, 3> bins{};
    std::array<std::array<std::uint32_t, BINS>, 3> counts{};
    float scale[3], origin[3];
    for (int k = 0; k < 3; ++k) {
      const float extent = centres.hi[k] - centres.lo[k];
      origin[k] = centres.lo[k];
      scale[k] = extent > 0.0f ? BINS * (1.0f - 1e-6f) / extent : 0.0f;
    }
    const auto bin_of = [&](const Ref& r, int k) {
      return std::min(BINS - 1, static_cast<int>((r.centre[k] - origin[k]) * scale[k]));
    };
    for (const Ref* r = begin; r != end; ++r) {
      for (int k = 0; k < 3; ++k) {
        const int b = bin_of(*r, k);
        bins[k][b].grow(r->box);
        ++counts[k][b];
      }
    }
    const float area = bounds.area();
    float best_cost = static_cast<float>(task.count);  // the leaf's
    int best_axis = -1, best_bin = 0;
    for (int k = 0; k < 3; ++k) {
      if (scale[k] == 0.0f) continue;
      std::array<float, BINS> right_cost{};
      Box right;
      std::uint32_t n = 0;
      for (int b = BINS - 1; b > 0; --b) {
        right.grow(bins[k][b]);
        n += counts[k][b];
        right_cost[b] = right.area() * static_cast<float>(n);
      }
      Box left;
      std::uint32_t m = 0;
      for (int b = 0; b + 1 < BINS; ++b) {
        left.grow(bins[k][b]);
        m += counts[k][b];
        if (m == 0 || m == task.count) continue;
        const float cost =
            TRAVERSAL_COST + (left.area() * static_cast<float>(m) + right_cost[b + 1]) / (area > 0.0f ? area : 1.0f);
        if (cost < best_cost) best_cost = cost, best_axis = k, best_bin = b;
      }
    }
    if (best_axis < 0) return 0;
    const Ref* middle =
        std::partition(begin, end, [&](const Ref& r) { return bin_of(r, best_axis) <= best_bin; });
    return static_cast<std::uint32_t>(middle - begin);
  }

  std::vector<Ref>& refs_;
  std::vector<BvhNode> nodes_;
};

}  // namespace

Bvh::Bvh(std::vector<BuildTriangle> triangles) {
  if (triangles.empty()) return;
  const auto n = triangles.size();
  std::vector<Ref> refs(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& t = triangles[i];
    Ref& r = refs[i];
    const float lo[3] = {std::min({t.a.x, t.b.x, t.c.x}), std::min({t.a.y, t.b.y, t.c.y}), std::min({t.a.z, t.b.z, t.c.z})};
    const float hi[3] = {std::max({t.a.x, t.b.x, t.c.x}), std::max({t.a.y, t.b.y, t.c.y}), std::max({t.a.z, t.b.z, t.c.z})};
    r.box.grow(lo, hi);
    for (int k = 0; k < 3; ++k) r.centre[k] = lo[k] + hi[k];
    r.index = static_cast<std::uint32_t>(i);
  }
  nodes_ = Builder(refs).build();
  nodes_.shrink_to_fit();
  triangles_.resize(n);
  tags_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& t = triangles[refs[i].index];
    triangles_[i] = BvhTriangle{t.a, t.b - t.a, t.c - t.a};
    tags_[i] = t.tag;
  }
}

std::uint64_t Bvh::bytes() const {
  return nodes_.capacity() * sizeof(BvhNode) + triangles_.capacity() * sizeof(BvhTriangle) +
         tags_.capacity() * sizeof(std::uint32_t);
}

}  // namespace quorvane::world_detail
