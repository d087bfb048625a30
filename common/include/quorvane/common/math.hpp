#pragma once
// Plain math records shared by the resource library and by callers that do
// not need it: vectors, quaternions (scalar part first), planes, spheres.

namespace quorvane {

/// A position or direction.
struct Vector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  bool operator==(const Vector3&) const = default;
};

/// A rotation, stored and held with the scalar part `w` first.
struct Quaternion {
  float w = 1.0f;
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  bool operator==(const Quaternion&) const = default;
};

/// A plane: points p with dot(normal, p) + d = 0.
struct Plane {
  Vector3 normal;
  float d = 0.0f;
  bool operator==(const Plane&) const = default;
};

/// A bounding sphere.
struct Sphere {
  Vector3 center;
  float radius = 0.0f;
  bool operator==(const Sphere&) const = default;
};

}  // namespace quorvane
