/*
 * Reads a scene resource: an id, then a u32 count of ObjectDesc entries, with reservation bounded
 * by ObjectDesc::STORED_SIZE.
 */
#include "quorvane/dat/file_type/scene.hpp"

#include "quorvane/dat/binary.hpp"

namespace quorvane {

ReadResult<Scene> Scene::read(BinReader& r) {
  Scene s;
  QV_TRY(s.id, r.read_u32());
  QV_TRY(const std::uint32_t count, r.read_u32());
  QV_TRY(s.objects, read_list(r, count, ObjectDesc::STORED_SIZE, [&] { return ObjectDesc::read(r); }));
  return s;
}

Result<Scene> Scene::unpack(std::span<const std::uint8_t> bytes) { return unpack_resource(bytes, Scene::read); }

}  // namespace quorvane
