#include "quorvane/dat/file_type/physics_script.hpp"

#include "quorvane/dat/binary.hpp"

namespace quorvane {

namespace {
// A start time and the smallest hook (type and parameter words, no payload).
constexpr std::size_t MIN_ENTRY_SIZE = 8 + 8;
}  // namespace

ReadResult<PhysicsScriptData> PhysicsScriptData::read(BinReader& r) {
  PhysicsScriptData d;
  QV_TRY(d.start_time, r.read_f64());
  QV_TRY(d.hook, AnimationHook::read(r));
  return d;
}

ReadResult<PhysicsScript> PhysicsScript::read(BinReader& r) {
  PhysicsScript s;
  QV_TRY(s.id, r.read_u32());
  QV_TRY(const std::uint32_t count, r.read_u32());
  QV_TRY(s.script_data, read_list(r, count, MIN_ENTRY_SIZE, [&] { return PhysicsScriptData::read(r); }));
  return s;
}

Result<PhysicsScript> PhysicsScript::unpack(std::span<const std::uint8_t> bytes) {
  return unpack_resource(bytes, PhysicsScript::read);
}

}  // namespace quorvane
