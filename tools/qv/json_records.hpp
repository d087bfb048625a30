#pragma once
// JSON forms of the records that several resource families share: math
// records, frames, texture coordinates and poses with hooks.

#include "json.hpp"
#include "quorvane/common/math.hpp"
#include "quorvane/dat/file_type/animation_hook.hpp"
#include "quorvane/dat/graphics.hpp"

namespace qv {

using namespace quorvane;

QV_JSON_RECORD(Vector3, x, y, z)
QV_JSON_RECORD(Quaternion, w, x, y, z)
QV_JSON_RECORD(Plane, normal, d)
QV_JSON_RECORD(Sphere, center, radius)
QV_JSON_RECORD(Frame, origin, orientation)
QV_JSON_RECORD(Vec2Duv, u, v)
QV_JSON_RECORD(AnimationHook, hook_type, hook_param, payload)
QV_JSON_RECORD(AnimationFrame, frames, hooks)

}  // namespace qv
