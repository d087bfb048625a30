#pragma once
// Builders and random generators for the geometry records: vertices,
// polygons, BSP trees, poses and hooks, meshes, setups, environments and
// cells. Each builder encodes a record straight from its wire layout,
// independently of the library's writers, with keyed entries in ascending
// order. Each generator returns a record that decodes back equal from its
// built bytes, turning every optional part on or off at random; the same
// seed always gives the same record.

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "quorvane/dat/file_type/animation_hook.hpp"
#include "quorvane/dat/file_type/env_cell.hpp"
#include "quorvane/dat/file_type/environment.hpp"
#include "quorvane/dat/file_type/gfx_obj.hpp"
#include "quorvane/dat/file_type/setup_model.hpp"
#include "quorvane/dat/graphics.hpp"
#include "quorvane/dat/physics.hpp"

namespace quorvane::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes build_sw_vertex(const SWVertex& vertex);
Bytes build_vertex_array(const CVertexArray& array);
Bytes build_polygon(const Polygon& polygon);
/// The tree in wire order (recursive over the tree's shape: meant for the
/// shallow trees of fixtures).
Bytes build_bsp_tree(const BspTree& tree, BspTreeType kind);
Bytes build_animation_hook(const AnimationHook& hook);
Bytes build_animation_frame(const AnimationFrame& frame);
/// The layout bits of `flags` are taken from what is present.
Bytes build_gfx_obj(const GfxObj& obj);
Bytes build_setup_model(const SetupModel& model);
/// Padding is zero and counted from the start of the environment.
Bytes build_environment(const Environment& env);
Bytes build_env_cell(const EnvCell& cell);

SWVertex random_sw_vertex(std::mt19937& rng);
CVertexArray random_vertex_array(std::mt19937& rng);
Polygon random_polygon(std::mt19937& rng);
/// A tree of at most a few levels with leaves, internal nodes of every
/// child shape (and unknown tags) and portals, laid out for `kind`.
BspTree random_bsp_tree(std::mt19937& rng, BspTreeType kind);
/// `part_count` frames and hooks of every type (random_animation_hook of
/// the world kit gives single hooks).
AnimationFrame random_animation_frame(std::mt19937& rng, std::uint32_t part_count);
GfxObj random_gfx_obj(std::mt19937& rng);
SetupModel random_setup_model(std::mt19937& rng);
Environment random_environment(std::mt19937& rng);
EnvCell random_env_cell(std::mt19937& rng);

// Plain shapes for fixtures that are drawn, not only decoded.

/// The eight corners of an axis-aligned box standing on z = 0, ids 0-7 (bit
/// 0: +x, bit 1: +y, bit 2: top), each with one uv.
CVertexArray box_vertices(float half_x, float half_y, float height);
/// The six faces of that box, ids 0-5, taking surfaces 0 to surface_count - 1 in turn.
std::map<std::uint16_t, Polygon> box_faces(std::int16_t surface_count);
/// A one-leaf tree holding every polygon (the physics leaf lists them).
BspTree leaf_tree(const std::map<std::uint16_t, Polygon>& polygons, BspTreeType kind, float radius);
/// A room: the box on two surfaces, its -y wall a portal onto the next
/// cell, its trees bounded by spheres of `radius`.
CellStruct box_room(float half_x, float half_y, float height, float radius);

/// Fills `mesh` with a rolling sheet: side x side vertices `scale` apart,
/// their heights a sine-cosine swell shifted by `phase`, UVs stepping
/// 1 / `uv_divisor` a vertex; and (side - 1)^2 quads, drawing and physics
/// alike, whose surfaces alternate over the first `surfaces` (1 or more).
/// Trees, sort centre and surfaces are the caller's.
void add_rolling_sheet(GfxObj& mesh, std::uint16_t side, float scale, float phase, std::uint32_t surfaces,
                       float uv_divisor);

}  // namespace quorvane::testing
