/*
 * Builds a small, fixed sample world as two database images: a portal image of meshes, setups,
 * media, a region and game tables, and a cell image of nine landblocks. build_portal adds
 * resources under the ids in sample_ids, and those resources refer to one another by the same
 * constants, for example surface to surface texture, surface texture to texture, and setup to
 * motion table to animation. The only randomness is one generator seeded from the caller's seed,
 * which build_portal reads in a fixed order for the bulk textures, the DXT pixel bytes, the script
 * hooks and the game tables. Equal seed and bulk therefore give identical bytes. build_cell draws
 * nothing and places interior cells only in the centre landblock.
 */
#include "quorvane/testing/sample_world.hpp"

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/file_type/animation.hpp"
#include "quorvane/dat/file_type/env_cell.hpp"
#include "quorvane/dat/file_type/environment.hpp"
#include "quorvane/dat/file_type/gfx_obj.hpp"
#include "quorvane/dat/file_type/motion_table.hpp"
#include "quorvane/dat/file_type/particle_emitter.hpp"
#include "quorvane/dat/file_type/physics_script.hpp"
#include "quorvane/dat/file_type/region.hpp"
#include "quorvane/dat/file_type/scene.hpp"
#include "quorvane/dat/file_type/setup_model.hpp"
#include "quorvane/dat/file_type/surface.hpp"
#include "quorvane/dat/file_type/surface_texture.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/dat/file_type/wave.hpp"
#include "quorvane/dat/file_type/sound_table.hpp"
#include "quorvane/dat/landblock.hpp"
#include "quorvane/testing/geometry.hpp"
#include "quorvane/testing/media.hpp"
#include "quorvane/testing/tables.hpp"
#include "quorvane/testing/world.hpp"
#include "kit_values.hpp"

namespace quorvane::testing {

using namespace sample_ids;

namespace {

using Kind = SurfacePixelFormat::Kind;

// Every per-format texture is 16x16. For example, Dxt1 gives 4*4 blocks * 8 = 128 bytes and R8G8B8
// gives 768 bytes.
constexpr std::uint32_t TEXTURE_SIDE = 16;
// One texture, surface texture and surface is built per supported format, so this is also how many
// FIRST_SURFACE slots exist.
constexpr auto FORMAT_COUNT = static_cast<std::uint32_t>(std::size(SUPPORTED_PIXEL_FORMATS));


// ---- Geometry -------------------------------------------------------------------

GfxObj sample_mesh(std::uint32_t index) {
  // Meshes grow with their index: mesh 0 is 0.5 wide and mesh 2 is 2.5 wide, each twice as tall as
  // it is wide.
  const float size = 0.5f + static_cast<float>(index);
  GfxObj mesh;
  mesh.id = FIRST_MESH + index;
  mesh.flags = GfxObj::HAS_PHYSICS | GfxObj::HAS_DRAWING;
  // Two textured surfaces, different for each mesh, the last mesh solid.
  if (index + 1 == MESH_COUNT) {
    mesh.surfaces = {SOLID_SURFACE};
  } else {
    // Mesh i takes per-format surfaces 2i and 2i+1, wrapped modulo FORMAT_COUNT, so it always
    // names surfaces that build_portal adds.
    mesh.surfaces = {FIRST_SURFACE + (2 * index) % FORMAT_COUNT, FIRST_SURFACE + (2 * index + 1) % FORMAT_COUNT};
  }
  mesh.vertex_array = box_vertices(size, size, 2 * size);
  // The faces are made for the number of surfaces this mesh lists: one for the last mesh, two for
  // every other mesh.
  auto faces = box_faces(static_cast<std::int16_t>(mesh.surfaces.size()));
  // The same face list serves physics and drawing, and both BSP trees are single leaves over it.
  mesh.physics_polygons = faces;
  mesh.physics_bsp = leaf_tree(faces, BspTreeType::Physics, 2 * size);
  mesh.sort_center = {0, 0, size};
  mesh.polygons = faces;
  mesh.drawing_bsp = leaf_tree(faces, BspTreeType::Drawing, 2 * size);
  return mesh;
}

/// A rolling sheet of 17 x 17 vertices and 16 x 16 quads.
GfxObj bulk_mesh(std::uint32_t index) {
  constexpr std::uint16_t side = 17;
  GfxObj mesh;
  mesh.id = FIRST_BULK_MESH + index;
  mesh.flags = GfxObj::HAS_PHYSICS | GfxObj::HAS_DRAWING;
  mesh.surfaces = {FIRST_SURFACE, FIRST_SURFACE + 1};
  // The phase varies with the index so that each bulk mesh is a different sheet while all of them
  // share the first two surfaces.
  add_rolling_sheet(mesh, side, 1.0f, static_cast<float>(index) * 0.37f, 2, 16.0f);
  mesh.physics_bsp = leaf_tree(mesh.polygons, BspTreeType::Physics, 16.0f);
  mesh.sort_center = {8, 8, 0};
  mesh.drawing_bsp = leaf_tree(mesh.polygons, BspTreeType::Drawing, 16.0f);
  return mesh;
}

/// Two upright quads side by side and a triangle beside them, all in the plane y = 0 (see DECORATED_MESH).
GfxObj decorated_mesh() {
  GfxObj mesh;
  mesh.id = DECORATED_MESH;
  mesh.flags = GfxObj::HAS_PHYSICS | GfxObj::HAS_DRAWING;
  mesh.surfaces = {CLIP_MAP_SURFACE, TRANSLUCENT_SURFACE, FIRST_SURFACE};
  // A vertex's uv count is taken from the list it is given. All normals point along -y, the facing
  // side of the plane.
  const auto vertex = [](float x, float y, float z, std::vector<Vec2Duv> uvs) {
    return SWVertex{static_cast<std::uint16_t>(uvs.size()), {x, y, z}, {0, -1, 0}, std::move(uvs)};
  };
  auto& v = mesh.vertex_array.vertices;
  // Vertex 0 has a second uv set, at index 1, which only the triangle below uses.
  v[0] = vertex(0, 0, 0, {{0, 1}, {0.5f, 0.5f}});
  v[1] = vertex(1, 0, 0, {{1, 1}});
  v[2] = vertex(1, 0, 1, {{1, 0}});
  v[3] = vertex(0, 0, 1, {{0, 0}});
  v[4] = vertex(2, 0, 0, {{1, 1}});
  v[5] = vertex(2, 0, 1, {{1, 0}});
  v[6] = vertex(-1, 0, 0, {{1, 1}});
  const auto polygon = [](std::vector<std::int16_t> ids, std::int32_t sides, std::int16_t front, std::int16_t back,
                          std::vector<std::uint8_t> front_uvs, std::vector<std::uint8_t> back_uvs) {
    Polygon p;
    p.num_vertices = static_cast<std::uint8_t>(ids.size());
    p.sides_type = sides;
    p.pos_surface = front;
    p.neg_surface = back;
    p.vertex_ids = std::move(ids);
    p.pos_uv_indices = std::move(front_uvs);
    p.neg_uv_indices = std::move(back_uvs);
    return p;
  };
  // Surface arguments are indices into mesh.surfaces: 0 is the clip map, 1 is the translucent
  // surface and 2 is FIRST_SURFACE.
  mesh.polygons[0] = polygon({0, 1, 2, 3}, 1, 0, 0, {0, 0, 0, 0}, {});
  // This quad has its translucent surface on the front and FIRST_SURFACE on the back, with back uv
  // indices of its own because its sides type asks for them.
  mesh.polygons[1] = polygon({1, 4, 5, 2}, Polygon::SIDES_WITH_NEG_UVS, 1, 2, {0, 0, 0, 0}, {0, 0, 0, 0});
  // The triangle's front uv index 1 at vertex 0 selects (0.5, 0.5).
  mesh.polygons[2] = polygon({0, 3, 6}, 0, 2, 0, {1, 0, 0}, {});
  mesh.physics_polygons = mesh.polygons;
  mesh.physics_bsp = leaf_tree(mesh.polygons, BspTreeType::Physics, 2.0f);
  mesh.sort_center = {1, 0, 0.5f};
  mesh.drawing_bsp = leaf_tree(mesh.polygons, BspTreeType::Drawing, 2.0f);
  return mesh;
}

SetupModel sample_setup(std::uint32_t index) {
  SetupModel setup;
  setup.id = FIRST_SETUP + index;
  setup.flags = 0;
  // Setup i uses meshes i and i+1, so it needs FIRST_MESH + i + 1 to be one of the meshes built.
  setup.parts = {FIRST_MESH + index, FIRST_MESH + index + 1};
  AnimationFrame resting;
  resting.frames = {at(0, 0, 0), at(0, 0, 1.5f)};
  setup.placement_frames[0] = resting;
  setup.cyl_spheres = {CylSphere{Vector3{0, 0, 0}, 1.0f, 2.5f}};
  setup.spheres = {Sphere{Vector3{0, 0, 1.25f}, 1.5f}};
  setup.height = 2.5f;
  setup.radius = 1.5f;
  setup.scalar_3 = 0.1f;
  setup.scalar_4 = 0.1f;
  setup.sorting_sphere = Sphere{Vector3{0, 0, 1.25f}, 1.5f};
  setup.selection_sphere = Sphere{Vector3{0, 0, 1.25f}, 1.5f};
  // The last trailer slot names the setup's motion table.
  setup.trailer_ids[4] = MOTION_TABLE;
  return setup;
}

/// Three parts, the first two sharing one mesh, the second turned a quarter about z.
SetupModel shared_part_setup() {
  auto setup = sample_setup(0);
  setup.id = SHARED_PART_SETUP;
  setup.parts = {FIRST_MESH, FIRST_MESH, DECORATED_MESH};
  const float half_sqrt2 = std::sqrt(0.5f);
  AnimationFrame resting;
  // The components are in w-first order, as about_z shows. Here w = z = sqrt(0.5), which is a
  // 90-degree turn about z.
  resting.frames = {at(0, 0, 0), Frame{Vector3{3, 0, 0}, Quaternion{half_sqrt2, 0, 0, half_sqrt2}}, at(0, 3, 0)};
  // After the clear, key 0 is the only placement frame.
  setup.placement_frames.clear();
  setup.placement_frames[0] = resting;
  return setup;
}

/// A body and two arms on FIRST_MESH; its motion table is ANIMATED_MOTION_TABLE.
SetupModel animated_setup() {
  auto setup = sample_setup(0);
  setup.id = ANIMATED_SETUP;
  // The body is mesh 1 and both arms are mesh 0, at x = -2 and x = +2. These match the part frames
  // of walk_animation and turn_animation.
  setup.parts = {FIRST_MESH + 1, FIRST_MESH, FIRST_MESH};
  AnimationFrame resting;
  resting.frames = {at(0, 0, 0), at(-2, 0, 1), at(2, 0, 1)};
  setup.placement_frames.clear();
  setup.placement_frames[0] = resting;
  setup.trailer_ids[4] = ANIMATED_MOTION_TABLE;
  return setup;
}

// ---- Media ----------------------------------------------------------------------

Palette sample_palette() {
  Palette palette;
  palette.id = PALETTE;
  for (std::uint32_t i = 0; i < 256; ++i) {
    // A colour wheel with full alpha.
    auto r = static_cast<std::uint32_t>(127.5 + 127.5 * std::sin(i * 2 * std::numbers::pi / 256));
    // The three channels are sines offset by 2.1 and 4.2 radians, roughly a third of a turn apart,
    // and each channel runs from 0 to 255. At i = 0, red is 127.
    auto g = static_cast<std::uint32_t>(127.5 + 127.5 * std::sin(i * 2 * std::numbers::pi / 256 + 2.1));
    auto b = static_cast<std::uint32_t>(127.5 + 127.5 * std::sin(i * 2 * std::numbers::pi / 256 + 4.2));
    palette.colors.push_back(0xFF000000u | (r << 16) | (g << 8) | b);
  }
  return palette;
}

/// A gradient in the pixel layout of `format`; DXT blocks get gradient end
/// colours and varied indices.
std::vector<std::uint8_t> gradient_pixels(Kind format, std::mt19937& rng) {
  std::vector<std::uint8_t> out(source_size(format, TEXTURE_SIDE, TEXTURE_SIDE));
  const std::uint32_t pixels = TEXTURE_SIDE * TEXTURE_SIDE;
  // Bytes per pixel come from the buffer size. For example, R8G8B8 gives 768/256 = 3 and P8 gives
  // 1.
  const std::size_t per_pixel = pixels == 0 ? 0 : out.size() / pixels;
  const bool block_compressed = format == Kind::Dxt1 || format == Kind::Dxt3 || format == Kind::Dxt5;
  // Block formats are filled with random bytes, so each DXT texture uses rng draws, and every
  // value drawn after it depends on that.
  if (block_compressed) {
    for (auto& byte : out) byte = static_cast<std::uint8_t>(rng());
    return out;
  }
  for (std::uint32_t y = 0; y < TEXTURE_SIDE; ++y) {
    for (std::uint32_t x = 0; x < TEXTURE_SIDE; ++x) {
      const std::size_t at = (y * TEXTURE_SIDE + x) * per_pixel;
      // This ramps from 0 at x = 0 to 255 at x = 15, because 15*255/15 = 255.
      const auto u = static_cast<std::uint8_t>(x * 255 / (TEXTURE_SIDE - 1));
      const auto v = static_cast<std::uint8_t>(y * 255 / (TEXTURE_SIDE - 1));
      if (format == Kind::Index16) {
        // The index is x + 16y, which for a 16x16 texture runs from 0 to 255, with a zero high
        // byte.
        out[at] = static_cast<std::uint8_t>((x + y * TEXTURE_SIDE) & 0xFF);  // below the 256 palette colours
        out[at + 1] = 0;
        continue;
      }
      for (std::size_t c = 0; c < per_pixel; ++c) {
        // The channels are u, v, 255-u and then 0xFF. One-byte formats such as P8 therefore keep
        // only u, which for P8 is the palette index.
        out[at + c] = c == 0 ? u : c == 1 ? v : c == 2 ? static_cast<std::uint8_t>(255 - u) : 0xFF;
      }
    }
  }
  return out;
}

Wave sample_wave(std::uint32_t index) {
  constexpr std::uint32_t rate = 22050;
  // Each wave gets its own pitch: wave 0 is 440 Hz and wave 1 is 660 Hz.
  const double pitch = 220.0 * (index + 2);
  Wave wave;
  wave.id = FIRST_WAVE + index;
  BinWriter header;  // WAVEFORMATEX: 16-bit mono PCM
  // The header is 18 bytes: tag 1, one channel, the rate, a byte rate of rate*2, a block align of
  // 2, 16 bits, and a zero tail.
  header.write_u16(1);
  header.write_u16(1);
  header.write_u32(rate);
  header.write_u32(rate * 2);
  header.write_u16(2);
  header.write_u16(16);
  header.write_u16(0);
  wave.header = std::move(header).take();
  BinWriter samples;
  // rate/4 gives 5512 samples, about a quarter second, or 11024 data bytes at amplitude 8000.
  for (std::uint32_t i = 0; i < rate / 4; ++i) {
    samples.write_i16(static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * pitch * i / rate)));
  }
  wave.data = std::move(samples).take();
  wave.header_size = static_cast<std::int32_t>(wave.header.size());
  wave.data_size = static_cast<std::int32_t>(wave.data.size());
  return wave;
}

// ---- World ----------------------------------------------------------------------

Region sample_region() {
  Region region;
  region.id = REGION;
  region.region_number = 1;
  region.version = 1;
  region.name = "Sample Isle";
  // The third and sixth words hold the bit patterns of 2.0f and 24.0f. The other words are plain
  // integers.
  region.landscape_values = {1, 2, std::bit_cast<std::uint32_t>(2.0f), 4, 5, std::bit_cast<std::uint32_t>(24.0f), 7, 8};
  for (std::uint32_t i = 0; i < region.landscape_table.size(); ++i) region.landscape_table[i] = i * 2;
  auto& time = region.game_time;
  time.zero_time_of_year = 0.0;
  time.zero_year = 10;
  time.day_length = 7620.0f;
  time.days_per_year = 360;
  time.year_spec = "P.Y.";
  time.times_of_day = {TimeOfDay{0.0f, false, "Dawnsong"}, TimeOfDay{0.5f, false, "Midsong"},
                       TimeOfDay{0.75f, true, "Darktide"}};
  time.days_of_week = {"Snowreap", "Coldeve", "Wintersebb", "Morningthaw", "Solclaim", "Seedsow"};
  time.seasons = {Season{0, "Spring"}, Season{90, "Summer"}, Season{180, "Autumn"}, Season{270, "Winter"}};
  // Each flag set here corresponds to an optional part that is filled in below: sky, sound, scene
  // and misc.
  region.parts_mask = Region::HasSkyInfo | Region::HasSoundInfo | Region::HasSceneInfo | Region::HasRegionMisc;

  SkyDesc sky;
  sky.tick_size = 1.0;
  sky.light_tick_size = 1.0;
  DayGroup day;
  day.chance = 1.0f;
  day.name = "Clear";
  day.sky_objects = {SkyObject{{0, 1, 0, 0.5f, 1, 1}, FIRST_MESH, {0, 0}}};
  day.sky_times = {SkyTimeOfDay{{}, {{1, 2, 3, 4, 5, 6}}}};
  sky.day_groups = {day};
  region.sky_info = sky;

  region.sound_info = SoundDesc{{AmbientSTBDesc{SOUND_TABLE, {AmbientSoundDesc{1, 0.5f, 0.0f, 1.0f, 2.0f},
                                                               AmbientSoundDesc{2, 0.3f, 0.25f, 5.0f, 10.0f}}}}};
  region.scene_info = SceneDesc{{SceneType{0, {SCENE}}}};
  region.terrain_info.terrain_types = {TerrainType{"Grassland", 0x10, {0, 1}}, TerrainType{"Sand", 0x11, {2}},
                                       TerrainType{"Rock", 0x12, {3, 4}}};
  region.terrain_info.surface_word_a = 1;
  region.terrain_info.surface_word_b = 2;
  region.terrain_info.surface_pairs_1 = {{0, 1}};
  region.region_misc = RegionMisc{1, 0, 0, 0, 0, 0};
  return region;
}

MotionTable sample_motion_table() {
  constexpr std::uint32_t style = 0x8000003D;  // a stance
  constexpr std::uint32_t ready = 0x41000003;  // its resting motion
  MotionTable table;
  table.id = MOTION_TABLE;
  table.default_style = style;
  table.style_defaults[style] = ready;
  MotionData cycle;
  // The last word carries the bit pattern of 30.0f, not the integer 30.
  cycle.anims = {AnimData{{ANIMATION, 0, 0xFFFFFFFF, std::bit_cast<std::uint32_t>(30.0f)}}};
  cycle.flags = MotionData::HAS_VELOCITY;
  cycle.velocity = Vector3{0, 1.2f, 0};
  // The cycle key is the style's low 16 bits shifted up, ORed with the motion's low 24 bits.
  // 0x8000003D << 16 keeps 0x003D0000 in 32 bits, so with ready the key is 0x003D0003.
  table.cycles[(style << 16) | (ready & 0xFFFFFF)] = cycle;
  MotionData twitch;
  twitch.anims = {AnimData{{ANIMATION, 0, 2, std::bit_cast<std::uint32_t>(15.0f)}}};
  table.modifiers[0x2000004A] = twitch;
  // The same twitch data is used both as a modifier and as the link from the style to its ready
  // motion.
  table.links[style][ready] = twitch;
  return table;
}

Animation sample_animation() {
  Animation animation;
  animation.id = ANIMATION;
  animation.flags = Animation::HAS_POS_FRAMES;
  animation.num_parts = 2;
  animation.num_frames = 4;
  // t runs 0, 0.25, 0.5 and 0.75. The root moves along y, and part 1 turns by 2t radians about z
  // with a unit quaternion, because cos²t + sin²t = 1.
  for (std::uint32_t f = 0; f < animation.num_frames; ++f) {
    const float t = static_cast<float>(f) / 4.0f;
    animation.pos_frames.push_back(at(0, t, 0));
    AnimationFrame frame;
    frame.frames = {at(0, 0, 0), Frame{Vector3{0, 0, 1.5f}, Quaternion{std::cos(t), 0, 0, std::sin(t)}}};
    animation.part_frames.push_back(frame);
  }
  return animation;
}

/// A rotation of `degrees` about z, stored with w >= 0.
Quaternion about_z(float degrees) {
  // This is half the angle in radians. For example, 90 degrees gives pi/4.
  const float half = degrees * std::numbers::pi_v<float> / 360.0f;
  Quaternion q{std::cos(half), 0, 0, std::sin(half)};
  // Negating both w and z gives the same rotation with w kept non-negative. At 360 degrees the
  // half angle is pi and cos is -1, so the stored value becomes w = 1.
  if (q.w < 0) q = Quaternion{-q.w, 0, 0, -q.z};
  return q;
}

Animation walk_animation() {
  Animation animation;
  animation.id = WALK_ANIMATION;
  animation.flags = Animation::HAS_POS_FRAMES;
  animation.num_parts = 3;
  animation.num_frames = 5;
  for (std::uint32_t f = 0; f < animation.num_frames; ++f) {
    // Over f = 0 to 4 the swing is about 0, 30, 0, -30 and 0 degrees.
    const float swing = 30.0f * std::sin(static_cast<float>(f) * std::numbers::pi_v<float> / 2.0f);
    // The root moves 0.5 along y and turns 5 degrees on each frame.
    animation.pos_frames.push_back(Frame{Vector3{0, 0.5f * static_cast<float>(f), 0}, about_z(5.0f * static_cast<float>(f))});
    AnimationFrame frame;
    // The body rises 0.1 on odd frames, and the arms swing in opposite directions.
    frame.frames = {at(0, 0, 0.1f * static_cast<float>(f % 2)), Frame{Vector3{-2, 0, 1}, about_z(swing)},
                    Frame{Vector3{2, 0, 1}, about_z(-swing)}};
    animation.part_frames.push_back(frame);
  }
  return animation;
}

Animation turn_animation() {
  Animation animation;
  animation.id = TURN_ANIMATION;
  // There are no position frames, only part frames. The right arm turns 45 degrees per frame and
  // completes a full turn on frame 8.
  animation.flags = 0;
  animation.num_parts = 3;
  animation.num_frames = 9;
  for (std::uint32_t f = 0; f < animation.num_frames; ++f) {
    AnimationFrame frame;
    frame.frames = {at(0, 0, 0), at(-2, 0, 1), Frame{Vector3{2, 0, 1}, about_z(45.0f * static_cast<float>(f))}};
    animation.part_frames.push_back(frame);
  }
  return animation;
}

/// Reaches the walk (a cycle), the turn (a modifier and a link) and
/// ANIMATION, whose two parts do not fit ANIMATED_SETUP; the other words
/// name nothing that animates.
MotionTable animated_motion_table() {
  constexpr std::uint32_t style = 0x8000003D;
  constexpr std::uint32_t ready = 0x41000003, walk = 0x45000005;
  MotionTable table;
  table.id = ANIMATED_MOTION_TABLE;
  table.default_style = style;
  table.style_defaults[style] = ready;
  MotionData walking;
  walking.anims = {AnimData{{WALK_ANIMATION, 0, 0xFFFFFFFF, std::bit_cast<std::uint32_t>(30.0f)}}};
  walking.flags = MotionData::HAS_VELOCITY;
  walking.velocity = Vector3{0, 2.0f, 0};
  // The walk cycle's key is 0x003D0005, by the same packing as in sample_motion_table.
  table.cycles[(style << 16) | (walk & 0xFFFFFF)] = walking;
  MotionData standing;
  standing.anims = {AnimData{{ANIMATION, 0, 1, ANIMATED_SETUP}}};
  table.cycles[(style << 16) | (ready & 0xFFFFFF)] = standing;
  MotionData turning;
  turning.anims = {AnimData{{TURN_ANIMATION, 0, 8, 0x0300FFFF}}};
  table.modifiers[0x2000004A] = turning;
  // The turn is reached both as a modifier and as the link from the style to the walk.
  table.links[style][walk] = turning;
  return table;
}

ParticleEmitter sample_emitter() {
  ParticleEmitter e;
  e.id = PARTICLE_EMITTER;
  e.emitter_type = 1;
  e.particle_type = 2;
  e.gfx_obj_id = FIRST_MESH;
  e.hw_gfx_obj_id = FIRST_MESH;
  e.birthrate = 0.05;
  e.max_particles = 50;
  e.initial_particles = 5;
  e.total_particles = 0;
  e.total_seconds = 0.0;
  e.lifespan = 2.0;
  e.lifespan_rand = 0.5;
  e.offset_dir = {0, 0, 1};
  e.max_offset = 0.5f;
  e.a = {0, 0, 1};
  e.min_a = 0.5f;
  e.max_a = 1.0f;
  e.start_scale = 0.2f;
  e.final_scale = 1.0f;
  e.final_trans = 1.0f;
  return e;
}

Scene sample_scene() {
  Scene scene;
  scene.id = SCENE;
  for (std::uint32_t i = 0; i < MESH_COUNT; ++i) {
    ObjectDesc object;
    object.object_id = FIRST_MESH + i;
    // There is one object per mesh, placed 12 units apart along x and 6 units out along y.
    object.frame = at(static_cast<float>(i) * 12.0f, 6.0f, 0.0f);
    object.scalars = {0.5f, 1.0f, 1.0f, 0.0f, 0.0f, 360.0f, 0.8f, 1.2f};
    object.words = {1, 0, 0};
    scene.objects.push_back(object);
  }
  return scene;
}

// The landblock x goes in the top byte, y in the next byte and the record number in the low 16
// bits. For example, (0x12, 0x34, 0xFFFF) gives 0x1234FFFF.
std::uint32_t landblock_id(std::uint32_t x, std::uint32_t y, std::uint32_t low) { return (x << 24) | (y << 16) | low; }

/// Rolling hills that continue across landblock edges: heights follow the
/// world position of each vertex.
CellLandblock sample_landblock(std::uint32_t x, std::uint32_t y, bool has_objects) {
  CellLandblock lb;
  lb.id = landblock_id(x, y, 0xFFFF);
  lb.has_objects = has_objects ? 1 : 0;
  for (std::uint32_t vx = 0; vx < CellLandblock::GRID_SIDE; ++vx) {
    for (std::uint32_t vy = 0; vy < CellLandblock::GRID_SIDE; ++vy) {
      // Heights are taken at world vertex positions, so vertex 8 of landblock x and vertex 0 of
      // landblock x+1 (both at 8x+8) get equal heights.
      const double wx = x * 8.0 + vx, wy = y * 8.0 + vy;
      // Heights range from 20 to 100. Type 2 is used above 80, type 0 above 50, and type 1 below
      // that.
      const double h = 60 + 40 * std::sin(wx / 5.0) * std::cos(wy / 7.0);
      const auto type = static_cast<std::uint16_t>(h > 80 ? 2 : h > 50 ? 0 : 1);
      const auto road = static_cast<std::uint16_t>(vx == 4 ? 1 : 0);
      // The terrain word packs the road flag in bit 0, the type from bit 2, and (vx+vy)%4 from bit
      // 11. It is indexed with a stride of 9.
      lb.terrain[vx * 9 + vy] = static_cast<std::uint16_t>(road | (type << 2) | (((vx + vy) % 4) << 11));
      lb.height[vx * 9 + vy] = static_cast<std::uint8_t>(h);
    }
  }
  return lb;
}

EnvCell sample_env_cell(std::uint32_t index) {
  EnvCell cell;
  cell.id = FIRST_ENV_CELL + index;
  cell.cell_id = cell.id;
  cell.flags = EnvCell::HAS_STATIC_OBJS;
  // Surface indices: OR-ed with 0x08000000 they are the first two surfaces.
  cell.surfaces = {static_cast<std::uint16_t>(FIRST_SURFACE & 0xFFFF), static_cast<std::uint16_t>((FIRST_SURFACE + 1) & 0xFFFF)};
  cell.environment_id = static_cast<std::uint16_t>(ENVIRONMENT & 0xFFFF);
  cell.cell_structure = 0;
  // Cells stand 10 units apart along y, at a height of 60.
  cell.position = at(96.0f, 96.0f + 10.0f * static_cast<float>(index), 60.0f);
  const auto low = static_cast<std::uint16_t>(cell.id & 0xFFFF);
  // Portals link each cell to the next and the previous cell, so the first and last cells have one
  // portal each and the ones between have two.
  if (index + 1 < ENV_CELL_COUNT) cell.portals.push_back(CellPortal{0, 2, static_cast<std::uint16_t>(low + 1), 0});
  if (index > 0) cell.portals.push_back(CellPortal{0, 2, static_cast<std::uint16_t>(low - 1), 0});
  // Every cell lists all the other cells as visible.
  for (std::uint32_t other = 0; other < ENV_CELL_COUNT; ++other) {
    if (other != index) cell.visible_cells.push_back(static_cast<std::uint16_t>((FIRST_ENV_CELL + other) & 0xFFFF));
  }
  const auto& origin = cell.position.origin;
  const auto inside = [&](float dx, float dy) { return at(origin.x + dx, origin.y + dy, origin.z); };
  // The setup index wraps modulo SETUP_COUNT. Cell 0 also holds the shared-part setup and, by mesh
  // id, the decorated mesh.
  cell.static_objects = {Stab{FIRST_SETUP + index % SETUP_COUNT, inside(1.0f, 1.0f)}};
  if (index == 0) {
    cell.static_objects.push_back(Stab{SHARED_PART_SETUP, inside(-2.0f, 1.0f)});
    cell.static_objects.push_back(Stab{DECORATED_MESH, inside(2.0f, -2.0f)});
  }
  return cell;
}

DatImage build_portal(std::mt19937& rng, std::uint32_t bulk) {
  DatWriter portal(1024, DatFlavour::Portal);
  for (std::uint32_t i = 0; i < bulk; ++i) {
    portal.add(FIRST_BULK_MESH + i, build_gfx_obj(bulk_mesh(i)));
    // Each bulk texture takes 64*64*3 = 12288 rng draws, so bulk changes every later random value.
    std::vector<std::uint8_t> pixels(source_size(Kind::R8G8B8, 64, 64));
    for (std::size_t p = 0; p < pixels.size(); ++p) {
      // p/3 % 64 is the pixel's column, so the base ramps by 4 per column with up to 7 added as
      // noise.
      pixels[p] = static_cast<std::uint8_t>((p / 3 % 64) * 4 + (rng() & 7));
    }
    auto texture = texture_of(Kind::R8G8B8, 64, 64, std::move(pixels));
    texture.id = FIRST_BULK_TEXTURE + i;
    portal.add(texture.id, build_texture(texture));
  }
  for (std::uint32_t i = 0; i < MESH_COUNT; ++i) portal.add(FIRST_MESH + i, build_gfx_obj(sample_mesh(i)), i % 2 == 1);
  for (std::uint32_t i = 0; i < SETUP_COUNT; ++i) portal.add(FIRST_SETUP + i, build_setup_model(sample_setup(i)));
  portal.add(DECORATED_MESH, build_gfx_obj(decorated_mesh()));
  portal.add(SHARED_PART_SETUP, build_setup_model(shared_part_setup()));
  portal.add(ANIMATION, build_animation(sample_animation()));
  portal.add(PALETTE, build_palette(sample_palette()));

  for (std::uint32_t i = 0; i < FORMAT_COUNT; ++i) {
    const Kind format = SUPPORTED_PIXEL_FORMATS[i];
    // Texture, surface texture and surface i all share the index i, so FIRST_SURFACE + i leads to
    // a texture of format i.
    auto texture = texture_of(format, TEXTURE_SIDE, TEXTURE_SIDE, gradient_pixels(format, rng), PALETTE);
    texture.id = FIRST_TEXTURE + i;
    portal.add(texture.id, build_texture(texture), i % 3 == 0);

    SurfaceTexture surface_texture;
    surface_texture.id = FIRST_SURFACE_TEXTURE + i;
    surface_texture.textures = {texture.id};
    portal.add(surface_texture.id, build_surface_texture(surface_texture));

    Surface surface;
    surface.surface_type = Surface::Base1Image;
    const bool palettized = format == Kind::P8 || format == Kind::Index16;
    // Only the palettized formats name PALETTE as the surface's second reference. All other
    // formats use 0.
    surface.texture_refs = TextureRefs{surface_texture.id, palettized ? PALETTE : 0u};
    surface.diffuse = 1.0f;
    portal.add(FIRST_SURFACE + i, build_surface(surface));
  }
  // A clip map: opaque squares and holes of 4 x 4 pixels.
  std::vector<std::uint8_t> clip_pixels;
  for (std::uint32_t y = 0; y < TEXTURE_SIDE; ++y) {
    for (std::uint32_t x = 0; x < TEXTURE_SIDE; ++x) {
      // This makes a checkerboard of 4x4 squares. For example, pixel (5, 1) gives (1 + 0) % 2 = 1,
      // so it is a hole with alpha 0.
      const bool hole = ((x / 4) + (y / 4)) % 2 == 1;
      const auto shade = static_cast<std::uint8_t>(x * 16);
      // Each pixel gets four bytes, which is 1024 in all and equals source_size for A8R8G8B8 at
      // 16x16.
      clip_pixels.insert(clip_pixels.end(), {shade, 0x80, static_cast<std::uint8_t>(255 - shade),
                                             static_cast<std::uint8_t>(hole ? 0 : 255)});
    }
  }
  auto clip_texture = texture_of(Kind::A8R8G8B8, TEXTURE_SIDE, TEXTURE_SIDE, std::move(clip_pixels));
  clip_texture.id = CLIP_MAP_TEXTURE;
  portal.add(CLIP_MAP_TEXTURE, build_texture(clip_texture));
  SurfaceTexture clip_surface_texture;
  clip_surface_texture.id = CLIP_MAP_SURFACE_TEXTURE;
  clip_surface_texture.textures = {CLIP_MAP_TEXTURE};
  portal.add(CLIP_MAP_SURFACE_TEXTURE, build_surface_texture(clip_surface_texture));
  Surface clip_map;
  clip_map.surface_type = Surface::Base1ClipMap;
  clip_map.texture_refs = TextureRefs{CLIP_MAP_SURFACE_TEXTURE, 0};
  clip_map.diffuse = 1.0f;
  portal.add(CLIP_MAP_SURFACE, build_surface(clip_map));
  Surface translucent;
  translucent.surface_type = Surface::Base1Image | Surface::Translucent;
  // The translucent surface reuses the second per-format surface texture, at half translucency.
  translucent.texture_refs = TextureRefs{FIRST_SURFACE_TEXTURE + 1, 0};
  translucent.translucency = 0.5f;
  translucent.diffuse = 1.0f;
  portal.add(TRANSLUCENT_SURFACE, build_surface(translucent));

  Surface solid;
  solid.surface_type = Surface::Base1Solid;
  solid.color_value = 0xFF7F6A4Fu;
  solid.diffuse = 1.0f;
  portal.add(SOLID_SURFACE, build_surface(solid));

  portal.add(MOTION_TABLE, build_motion_table(sample_motion_table()));
  SoundTable sounds;
  sounds.id = SOUND_TABLE;
  for (std::uint32_t i = 0; i < WAVE_COUNT; ++i) {
    portal.add(FIRST_WAVE + i, build_wave(sample_wave(i)), i == 0);
    // Sound codes start at 1, so wave i is listed under code i+1.
    sounds.sounds[i + 1] = SoundData{{SoundEntry{FIRST_WAVE + i, 0.0f, 1.0f, 0.8f}}, 0};
  }
  portal.add(SOUND_TABLE, build_sound_table(sounds));

  Environment environment;
  environment.id = ENVIRONMENT;
  // Only cell structure 0 is filled, which matches the structure that every sample_env_cell names.
  environment.cells[0] = box_room(5.0f, 5.0f, 4.0f, 8.0f);
  portal.add(ENVIRONMENT, build_environment(environment));

  portal.add(SCENE, build_scene(sample_scene()));
  portal.add(REGION, build_region(sample_region()), true);
  portal.add(PARTICLE_EMITTER, build_particle_emitter(sample_emitter()));
  PhysicsScript script;
  script.id = PHYSICS_SCRIPT;
  // The three entries get first fields 0, 0.5 and 1.0, each with a hook drawn from rng.
  for (int i = 0; i < 3; ++i) script.script_data.push_back(PhysicsScriptData{0.5 * i, random_animation_hook(rng)});
  portal.add(PHYSICS_SCRIPT, build_physics_script(script));

  // The game tables are drawn in this fixed order, after all earlier rng use, so moving any call
  // above changes their contents.
  auto spells = random_spell_table(rng);
  spells.id = SPELL_TABLE_FILE_ID;
  portal.add(SPELL_TABLE_FILE_ID, build_spell_table(spells), true);
  auto skills = random_skill_table(rng);
  skills.id = SKILL_TABLE_FILE_ID;
  portal.add(SKILL_TABLE_FILE_ID, build_skill_table(skills));
  auto xp = random_xp_table(rng);
  xp.id = XP_TABLE_FILE_ID;
  portal.add(XP_TABLE_FILE_ID, build_xp_table(xp));
  auto poses = random_chat_pose_table(rng);
  poses.id = CHAT_POSE_TABLE_FILE_ID;
  portal.add(CHAT_POSE_TABLE_FILE_ID, build_chat_pose_table(poses));
  auto char_gen = random_char_gen(rng);
  char_gen.id = CHAR_GEN_FILE_ID;
  portal.add(CHAR_GEN_FILE_ID, build_char_gen(char_gen));

  portal.add(ANIMATED_SETUP, build_setup_model(animated_setup()));
  portal.add(ANIMATED_MOTION_TABLE, build_motion_table(animated_motion_table()));
  portal.add(WALK_ANIMATION, build_animation(walk_animation()));
  portal.add(TURN_ANIMATION, build_animation(turn_animation()));
  return portal.build();
}

DatImage build_cell() {
  DatWriter cell(256, DatFlavour::Cell);
  // CENTER_LANDBLOCK holds x in its high byte and y in its low byte. For example, 0xA9B4 gives cx
  // 0xA9 and cy 0xB4.
  const std::uint32_t cx = CENTER_LANDBLOCK >> 8, cy = CENTER_LANDBLOCK & 0xFF;
  for (std::uint32_t x = cx - 1; x <= cx + 1; ++x) {
    for (std::uint32_t y = cy - 1; y <= cy + 1; ++y) {
      const bool center = x == cx && y == cy;
      cell.add(landblock_id(x, y, 0xFFFF), build_cell_landblock(sample_landblock(x, y, center)));
      // Only the centre landblock is flagged as having objects, and only its information record
      // counts ENV_CELL_COUNT interior cells. The other eight count none.
      cell.add(landblock_id(x, y, 0xFFFE), build_landblock_info(landblock_id(x, y, 0xFFFE), center ? ENV_CELL_COUNT : 0));
    }
  }
  for (std::uint32_t i = 0; i < ENV_CELL_COUNT; ++i) cell.add(FIRST_ENV_CELL + i, build_env_cell(sample_env_cell(i)));
  return cell.build();
}

}  // namespace

SampleWorld build_sample_world(std::uint32_t seed, std::uint32_t bulk) {
  // Larger values are rejected with std::invalid_argument before any work starts.
  if (bulk > 0x10000) throw std::invalid_argument("build_sample_world: bulk above 65536");
  std::mt19937 rng(seed);
  SampleWorld world;
  // A single generator serves the whole portal. build_cell takes no generator.
  world.portal = build_portal(rng, bulk);
  world.cell = build_cell();
  return world;
}

std::vector<std::filesystem::path> write_sample_world(const std::filesystem::path& dir, std::uint32_t seed,
                                                      std::uint32_t bulk) {
  std::filesystem::create_directories(dir);
  auto world = build_sample_world(seed, bulk);
  // The paths are returned in the order portal then cell, matching the two files written.
  std::vector<std::filesystem::path> paths{dir / "client_portal.dat", dir / "client_cell_1.dat"};
  write_file(paths[0], world.portal.bytes);
  write_file(paths[1], world.cell.bytes);
  return paths;
}

}  // namespace quorvane::testing
