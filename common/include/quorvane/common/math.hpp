#pragma once
// Plain math records shared by the resource library and by callers that do
// not need it: vectors, quaternions (scalar part first), planes, spheres.

namespace quorvane {

/// A position or direction.
struct Vector3 {
  float x = 0.0f;  ///< east, in metres for positions
  float y = 0.0f;  ///< north
  float z = 0.0f;  ///< up
  /// Equal when every field is.
  bool operator==(const Vector3&) const = default;
};

/// A rotation, stored and held with the scalar part `w` first.
struct Quaternion {
  float w = 1.0f;  ///< the scalar part
  float x = 0.0f;  ///< the vector part's x
  float y = 0.0f;  ///< the vector part's y
  float z = 0.0f;  ///< the vector part's z
  /// Equal when every field is.
  bool operator==(const Quaternion&) const = default;
};

/// A plane: points p with dot(normal, p) + d = 0.
struct Plane {
  Vector3 normal;  ///< the plane's normal
  float d = 0.0f;  ///< its offset: minus the distance from the origin along the normal
  /// Equal when every field is.
  bool operator==(const Plane&) const = default;
};

/// A bounding sphere.
struct Sphere {
  Vector3 center;       ///< the sphere's centre
  float radius = 0.0f;  ///< its radius
  /// Equal when every field is.
  bool operator==(const Sphere&) const = default;
};

}  // namespace quorvane
