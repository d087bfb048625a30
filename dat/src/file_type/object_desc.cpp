/*
 * Reads one placed object in a fixed order: an object id, a frame, eight floats and three words.
 */
#include "quorvane/dat/file_type/object_desc.hpp"

#include "quorvane/dat/binary.hpp"

namespace quorvane {

ReadResult<ObjectDesc> ObjectDesc::read(BinReader& r) {
  ObjectDesc d;
  QV_TRY(d.object_id, r.read_u32());
  QV_TRY(d.frame, read_frame(r));
  QV_TRY(d.scalars, (read_array<float, 8>(r)));
  QV_TRY(d.words, (read_array<std::uint32_t, 3>(r)));
  return d;
}

}  // namespace quorvane
