#pragma once
// A small synthetic but coherent world: a portal database with every kind
// of resource the library decodes, and a cell database with the 3 x 3
// landblocks around 0xA9B4 and a few interior cells. Every file id a record
// refers to is present in one of the two databases, so model walks,
// texture conversion and stripping can be tried end to end.
//
// The world is built with the test kit's own encoders and is the same for
// the same seed.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "quorvane/testing/dat_writer.hpp"

namespace quorvane::testing {

/// The ids the sample world uses, for callers that look things up in it.
namespace sample_ids {
/// The landblock at the centre of the 3 x 3 terrain grid.
inline constexpr std::uint16_t CENTER_LANDBLOCK = 0xA9B4;
inline constexpr std::uint32_t FIRST_MESH = 0x01000001;
inline constexpr std::uint32_t MESH_COUNT = 4;
inline constexpr std::uint32_t FIRST_SETUP = 0x02000001;
inline constexpr std::uint32_t SETUP_COUNT = 2;
/// A mesh drawn with the surfaces below: a double-sided clip-mapped quad, a
/// translucent quad whose back side has a surface and UVs of its own, and a
/// triangle whose corner uses its vertex's second UV.
inline constexpr std::uint32_t DECORATED_MESH = 0x01000010;
/// A setup of three parts, the first two sharing FIRST_MESH, the third DECORATED_MESH.
inline constexpr std::uint32_t SHARED_PART_SETUP = 0x02000010;
/// A clip-mapped surface: an A8R8G8B8 texture whose alpha is 0 or 255.
inline constexpr std::uint32_t CLIP_MAP_SURFACE = 0x08000101;
inline constexpr std::uint32_t CLIP_MAP_SURFACE_TEXTURE = 0x05000100;
inline constexpr std::uint32_t CLIP_MAP_TEXTURE = 0x06000100;
/// A translucent textured surface (translucency 0.5) on the second surface texture.
inline constexpr std::uint32_t TRANSLUCENT_SURFACE = 0x08000102;
/// An animation of two parts, FIRST_SETUP's part count, with root position frames.
inline constexpr std::uint32_t ANIMATION = 0x03000001;
/// A setup of three parts (the second and third sharing FIRST_MESH) whose
/// motion table ANIMATED_MOTION_TABLE reaches WALK_ANIMATION and
/// TURN_ANIMATION (three parts each), ANIMATION (two parts, so not its own)
/// and words that name no animation.
inline constexpr std::uint32_t ANIMATED_SETUP = 0x02000011;
inline constexpr std::uint32_t ANIMATED_MOTION_TABLE = 0x09000002;
/// Five key frames with root position frames: the setup steps forward
/// along y while its arms swing.
inline constexpr std::uint32_t WALK_ANIMATION = 0x03000002;
/// Nine key frames without root position frames: the third part turns a
/// full circle about z in steps of 45 degrees, each quaternion stored with
/// w >= 0, so neighbours past half a turn lie on opposite hemispheres.
inline constexpr std::uint32_t TURN_ANIMATION = 0x03000003;
inline constexpr std::uint32_t PALETTE = 0x04000001;
/// One texture, surface texture and surface per supported pixel format, in
/// the order of SUPPORTED_PIXEL_FORMATS.
inline constexpr std::uint32_t FIRST_SURFACE_TEXTURE = 0x05000001;
inline constexpr std::uint32_t FIRST_TEXTURE = 0x06000001;
inline constexpr std::uint32_t FIRST_SURFACE = 0x08000001;
/// A solid-colour surface after the textured ones.
inline constexpr std::uint32_t SOLID_SURFACE = 0x08000100;
inline constexpr std::uint32_t MOTION_TABLE = 0x09000001;
inline constexpr std::uint32_t FIRST_WAVE = 0x0A000001;
inline constexpr std::uint32_t WAVE_COUNT = 3;
inline constexpr std::uint32_t ENVIRONMENT = 0x0D000001;
inline constexpr std::uint32_t SCENE = 0x12000001;
inline constexpr std::uint32_t REGION = 0x13000000;
inline constexpr std::uint32_t SOUND_TABLE = 0x20000001;
inline constexpr std::uint32_t PARTICLE_EMITTER = 0x32000001;
inline constexpr std::uint32_t PHYSICS_SCRIPT = 0x33000001;
/// Interior cells of the centre landblock: 0xA9B40100 and on. Each holds a
/// setup as a static object; the first also SHARED_PART_SETUP and
/// DECORATED_MESH. Cells and statics are placed in the landblock's space.
inline constexpr std::uint32_t FIRST_ENV_CELL = 0xA9B40100;
inline constexpr std::uint32_t ENV_CELL_COUNT = 3;
/// Bulk resources (see build_sample_world): meshes and textures from these ids on.
inline constexpr std::uint32_t FIRST_BULK_MESH = 0x01010000;
inline constexpr std::uint32_t FIRST_BULK_TEXTURE = 0x06010000;
}  // namespace sample_ids

/// The two databases of the sample world.
struct SampleWorld {
  DatImage portal;
  DatImage cell;
};

/// Builds the sample world; the same seed gives the same bytes. `bulk`
/// (at most 65536) adds that many extra meshes (grids of 17 x 17 vertices
/// on the world's first two surfaces) and as many 64 x 64 textures, to
/// make a world large enough for timing.
SampleWorld build_sample_world(std::uint32_t seed = 1, std::uint32_t bulk = 0);

/// Writes the sample world into `dir` (created when missing) as
/// client_portal.dat and client_cell_1.dat; returns their paths in that order.
std::vector<std::filesystem::path> write_sample_world(const std::filesystem::path& dir, std::uint32_t seed = 1,
                                                      std::uint32_t bulk = 0);

}  // namespace quorvane::testing
