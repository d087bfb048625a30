#pragma once
// A bounding-volume hierarchy over the collision triangles of one landblock,
// in the landblock's own space (metres from its south-west corner at z 0,
// so single precision keeps some 0.02 mm over the 192 m square).
//
// Built once by binned surface-area splits (halving what no plane splits);
// nodes are 32 bytes, children of
// a node side by side, triangles stored in leaf order as a corner and two
// edges (the form the ray-triangle test wants). Read-only after building,
// so any number of threads may trace through it at once.

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace quorvane::world_detail {

struct Vec3f {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

inline Vec3f operator+(Vec3f a, Vec3f b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3f operator-(Vec3f a, Vec3f b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3f operator*(Vec3f a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(Vec3f a, Vec3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3f cross(Vec3f a, Vec3f b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

/// A triangle to build from: three corners and the index of what it belongs to.
struct BuildTriangle {
  Vec3f a, b, c;
  std::uint32_t tag = 0;
};

struct BvhNode {
  float lo[3];
  std::uint32_t first;  ///< first triangle of a leaf, or the left child (the right one follows it)
  float hi[3];
  std::uint32_t count;  ///< triangles of a leaf; 0 for an inner node
};

/// A stored triangle: corner a, edges b - a and c - a.
struct BvhTriangle {
  Vec3f a, e1, e2;
};

struct BvhRay {
  Vec3f origin, direction;  ///< direction of unit length
  float t_max = 0.0f;       ///< metres
};

struct BvhHit {
  float t = 0.0f;
  std::uint32_t triangle = 0;  ///< index into triangles()
};

class Bvh {
 public:
  Bvh() = default;
  explicit Bvh(std::vector<BuildTriangle> triangles);

  bool empty() const { return triangles_.empty(); }
  /// The nearest triangle the ray meets at 0 < t <= ray.t_max for whose
  /// index in triangles() accept(index) is true; false when none.
  template <class Accept>
  bool intersect(const BvhRay& ray, Accept&& accept, BvhHit& hit) const;
  /// Whether any accepted triangle meets the ray at 0 < t < ray.t_max.
  template <class Accept>
  bool occluded(const BvhRay& ray, Accept&& accept) const;
  /// Calls visit(triangle) for each triangle whose node boxes meet the box
  /// [lo, hi] (a superset of those that do).
  template <class Visit>
  void for_each_in_box(Vec3f lo, Vec3f hi, Visit&& visit) const;

  std::span<const BvhTriangle> triangles() const { return triangles_; }
  /// The tags of triangles(), in their order; moved out, once, by whoever
  /// keeps what the tags name in that order instead.
  std::vector<std::uint32_t> take_tags() {
    std::vector<std::uint32_t> out;
    out.swap(tags_);
    return out;
  }
  /// The box of everything, as lo and hi; meaningless when empty.
  Vec3f lo() const { return {nodes_[0].lo[0], nodes_[0].lo[1], nodes_[0].lo[2]}; }
  Vec3f hi() const { return {nodes_[0].hi[0], nodes_[0].hi[1], nodes_[0].hi[2]}; }
  std::uint64_t bytes() const;

 private:
  std::vector<BvhNode> nodes_;
  std::vector<BvhTriangle> triangles_;
  std::vector<std::uint32_t> tags_;
};

/// The ray-triangle test both the tree and brute-force checks use: the
/// distance along the ray, or a negative value for a miss. Both sides of
/// a triangle are hit.
inline float ray_triangle(const Vec3f& origin, const Vec3f& direction, const BvhTriangle& tri) {
  const Vec3f p = cross(direction, tri.e2);
  const float det = dot(tri.e1, p);
  if (det > -1e-12f && det < 1e-12f) return -1.0f;
  const float inv = 1.0f / det;
  const Vec3f s = origin - tri.a;
  const float u = dot(s, p) * inv;
  if (u < 0.0f || u > 1.0f) return -1.0f;
  const Vec3f q = cross(s, tri.e1);
  const float v = dot(direction, q) * inv;
  if (v < 0.0f || u + v > 1.0f) return -1.0f;
  return dot(tri.e2, q) * inv;
}

namespace bvh_detail {

/// Deeper than the deepest tree the builder makes (40 levels of surface-area
/// splits, then halving), so no push is lost.
constexpr int STACK = 96;

/// The ray as the slab test wants it: t = box * inv - org_inv per axis.
struct RayBox {
  float org_inv[3], inv[3];
};

inline RayBox ray_box(const BvhRay& ray) {
  RayBox box{};
  const float d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
  const float o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
  for (int k = 0; k < 3; ++k) {
    // A zero component gives a huge reciprocal of the right sign, so the
    // slab test stays free of 0 * infinity.
    box.inv[k] = d[k] != 0.0f ? 1.0f / d[k] : (std::signbit(d[k]) ? -1e30f : 1e30f);
    box.org_inv[k] = o[k] * box.inv[k];
  }
  return box;
}

/// Entry distance into the node's box, or +infinity when the ray misses it
/// within [0, t_max].
inline float enter(const BvhNode& node, const RayBox& r, float t_max) {
  float t0 = 0.0f, t1 = t_max;
  for (int k = 0; k < 3; ++k) {
    const float a = node.lo[k] * r.inv[k] - r.org_inv[k];
    const float b = node.hi[k] * r.inv[k] - r.org_inv[k];
    t0 = std::max(t0, std::min(a, b));
    t1 = std::min(t1, std::max(a, b));
  }
  // The far end a little further out, so that rounding never loses a box
  // whose face the ray only touches (a flat triangle's box has no depth).
  return t0 <= t1 * 1.0000005f ? t0 : std::numeric_limits<float>::infinity();
}

}  // namespace bvh_detail

template <class Accept>
bool Bvh::intersect(const BvhRay& ray, Accept&& accept, BvhHit& hit) const {
  using namespace bvh_detail;
  if (nodes_.empty()) return false;
  const RayBox r = ray_box(ray);
  float best = ray.t_max;
  bool found = false;
  std::uint32_t stack[STACK];
  int top = 0;
  if (enter(nodes_[0], r, best) == std::numeric_limits<float>::infinity()) return false;
  std::uint32_t current = 0;
  for (;;) {
    const BvhNode& node = nodes_[current];
    if (node.count > 0) {
      for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
        const float t = ray_triangle(ray.origin, ray.direction, triangles_[i]);
        if (t > 0.0f && t <= best && accept(i)) {
          best = t;
          hit.t = t;
          hit.triangle = i;
          found = true;
        }
      }
    } else {
      const std::uint32_t left = node.first;
      const float tl = enter(nodes_[left], r, best);
      const float tr = enter(nodes_[left + 1], r, best);
      constexpr float inf = std::numeric_limits<float>::infinity();
      if (tl != inf && tr != inf) {
        const bool left_first = tl <= tr;
        current = left_first ? left : left + 1;
        if (top < STACK) stack[top++] = left_first ? left + 1 : left;
        continue;
      }
      if (tl != inf) {
        current = left;
        continue;
      }
      if (tr != inf) {
        current = left + 1;
        continue;
      }
    }
    // Pop the next node that may still hold something nearer.
    bool next = false;
    while (top > 0) {
      const std::uint32_t candidate = stack[--top];
      if (enter(nodes_[candidate], r, best) != std::numeric_limits<float>::infinity()) {
        current = candidate;
        next = true;
        break;
      }
    }
    if (!next) return found;
  }
}

template <class Accept>
bool Bvh::occluded(const BvhRay& ray, Accept&& accept) const {
  using namespace bvh_detail;
  if (nodes_.empty()) return false;
  const RayBox r = ray_box(ray);
  std::uint32_t stack[STACK];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const BvhNode& node = nodes_[stack[--top]];
    if (enter(node, r, ray.t_max) == std::numeric_limits<float>::infinity()) continue;
    if (node.count > 0) {
      for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
        const float t = ray_triangle(ray.origin, ray.direction, triangles_[i]);
        if (t > 0.0f && t < ray.t_max && accept(i)) return true;
      }
    } else if (top + 2 <= STACK) {
      stack[top++] = node.first + 1;
      stack[top++] = node.first;
    }
  }
  return false;
}

template <class Visit>
void Bvh::for_each_in_box(Vec3f lo, Vec3f hi, Visit&& visit) const {
  if (nodes_.empty()) return;
  const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
  std::uint32_t stack[bvh_detail::STACK];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const BvhNode& node = nodes_[stack[--top]];
    bool overlaps = true;
    for (int k = 0; k < 3; ++k) overlaps = overlaps && node.lo[k] <= h[k] && node.hi[k] >= l[k];
    if (!overlaps) continue;
    if (node.count > 0) {
      for (std::uint32_t i = node.first; i < node.first + node.count; ++i) visit(i);
    } else if (top + 2 <= bvh_detail::STACK) {
      stack[top++] = node.first + 1;
      stack[top++] = node.first;
    }
  }
}

}  // namespace quorvane::world_detail
