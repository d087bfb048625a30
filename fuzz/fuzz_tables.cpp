// Game tables over arbitrary bytes.
#include "fuzz_input.hpp"
#include "quorvane/dat/file_type/char_gen.hpp"
#include "quorvane/dat/file_type/chat_pose_table.hpp"
#include "quorvane/dat/file_type/skill_table.hpp"
#include "quorvane/dat/file_type/spell_table.hpp"
#include "quorvane/dat/file_type/xp_table.hpp"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [selector, payload] = fuzz::select(data, size);
  // Any byte maps to one of the five tables, matching fuzz_seeds' selectors 0-4. Results are
  // discarded, so an input fails only by crashing or by tripping a sanitizer.
  switch (selector % 5) {
    case 0: (void)SpellTable::unpack(payload); break;
    case 1: (void)SkillTable::unpack(payload); break;
    case 2: (void)XpTable::unpack(payload); break;
    case 3: (void)ChatPoseTable::unpack(payload); break;
    case 4: (void)CharGen::unpack(payload); break;
  }
  return 0;
}
