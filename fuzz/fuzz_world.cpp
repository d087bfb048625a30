// World and motion records over arbitrary bytes: landblocks, regions, game
// time, scenes, object descriptions, animations, motion tables, the
// motion-kinematics asset, particle emitters and physics scripts.
#include "fuzz_input.hpp"
#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/file_type/animation.hpp"
#include "quorvane/dat/file_type/game_time.hpp"
#include "quorvane/dat/file_type/motion_kinematics.hpp"
#include "quorvane/dat/file_type/motion_table.hpp"
#include "quorvane/dat/file_type/object_desc.hpp"
#include "quorvane/dat/file_type/particle_emitter.hpp"
#include "quorvane/dat/file_type/physics_script.hpp"
#include "quorvane/dat/file_type/region.hpp"
#include "quorvane/dat/file_type/scene.hpp"
#include "quorvane/dat/landblock.hpp"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [selector, payload] = fuzz::select(data, size);
  // One reader is built over the payload for every case, but only the GameTime and ObjectDesc
  // cases read through it, starting at the payload's first byte; the others decode the span whole.
  BinReader r(payload);
  // Ten records, one per selector 0-9, as fuzz_seeds writes them with one seed each. Decoded
  // values are discarded, so only crashes and sanitizer reports count.
  switch (selector % 10) {
    case 0: (void)CellLandblock::unpack(payload); break;
    case 1: (void)Region::unpack(payload); break;
    case 2: (void)GameTime::read(r); break;
    case 3: (void)Scene::unpack(payload); break;
    case 4: (void)ObjectDesc::read(r); break;
    case 5: (void)Animation::unpack(payload); break;
    case 6: (void)MotionTable::unpack(payload); break;
    case 7: (void)MotionKinematics::unpack(payload); break;
    case 8: (void)ParticleEmitter::unpack(payload); break;
    case 9: (void)PhysicsScript::unpack(payload); break;
  }
  return 0;
}
