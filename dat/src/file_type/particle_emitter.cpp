/*
 * Reads a particle emitter resource as one fixed run of fields: ids, a birthrate, particle counts,
 * timing values, an offset direction and three vectors each with a min and max, then scale and
 * transparency ramps and a parent-local flag. Every field goes through QV_FIELD with its name and
 * the type name, and the whole body runs inside read_fixed. Only reading and unpacking are shown.
 */
#include "quorvane/dat/file_type/particle_emitter.hpp"

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/graphics.hpp"

namespace quorvane {

ReadResult<ParticleEmitter> ParticleEmitter::read(BinReader& r) {
  return read_fixed(r, [&]() -> ReadResult<ParticleEmitter> {
    constexpr const char* R = "ParticleEmitter";
    ParticleEmitter e;
    QV_FIELD(e.id, r.read_u32(), "id", R);
    QV_FIELD(e.reserved, r.read_u32(), "reserved", R);
    QV_FIELD(e.emitter_type, r.read_u32(), "emitter_type", R);
    QV_FIELD(e.particle_type, r.read_u32(), "particle_type", R);
    QV_FIELD(e.gfx_obj_id, r.read_u32(), "gfx_obj_id", R);
    QV_FIELD(e.hw_gfx_obj_id, r.read_u32(), "hw_gfx_obj_id", R);
    // birthrate and the three timing fields below are 8-byte doubles; the other scalars are 4
    // bytes.
    QV_FIELD(e.birthrate, r.read_f64(), "birthrate", R);
    QV_FIELD(e.max_particles, r.read_u32(), "max_particles", R);
    QV_FIELD(e.initial_particles, r.read_u32(), "initial_particles", R);
    QV_FIELD(e.total_particles, r.read_u32(), "total_particles", R);
    QV_FIELD(e.total_seconds, r.read_f64(), "total_seconds", R);
    QV_FIELD(e.lifespan, r.read_f64(), "lifespan", R);
    QV_FIELD(e.lifespan_rand, r.read_f64(), "lifespan_rand", R);
    QV_FIELD(e.offset_dir, read_vector3(r), "offset_dir", R);
    QV_FIELD(e.min_offset, r.read_f32(), "min_offset", R);
    QV_FIELD(e.max_offset, r.read_f32(), "max_offset", R);
    QV_FIELD(e.a, read_vector3(r), "a", R);
    QV_FIELD(e.min_a, r.read_f32(), "min_a", R);
    QV_FIELD(e.max_a, r.read_f32(), "max_a", R);
    QV_FIELD(e.b, read_vector3(r), "b", R);
    QV_FIELD(e.min_b, r.read_f32(), "min_b", R);
    QV_FIELD(e.max_b, r.read_f32(), "max_b", R);
    QV_FIELD(e.c, read_vector3(r), "c", R);
    QV_FIELD(e.min_c, r.read_f32(), "min_c", R);
    QV_FIELD(e.max_c, r.read_f32(), "max_c", R);
    QV_FIELD(e.start_scale, r.read_f32(), "start_scale", R);
    QV_FIELD(e.final_scale, r.read_f32(), "final_scale", R);
    QV_FIELD(e.scale_rand, r.read_f32(), "scale_rand", R);
    QV_FIELD(e.start_trans, r.read_f32(), "start_trans", R);
    QV_FIELD(e.final_trans, r.read_f32(), "final_trans", R);
    QV_FIELD(e.trans_rand, r.read_f32(), "trans_rand", R);
    // The flag is stored as a full word; any nonzero value reads as true.
    QV_FIELD(const std::uint32_t parent_local, r.read_u32(), "is_parent_local", R);
    e.is_parent_local = parent_local != 0;
    return e;
  });
}

Result<ParticleEmitter> ParticleEmitter::unpack(std::span<const std::uint8_t> bytes) {
  return unpack_resource(bytes, ParticleEmitter::read);
}

}  // namespace quorvane
