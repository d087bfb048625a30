#pragma once
// One file an export produces, still in memory.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

/// A file name relative to the export's folder (no directory part) and the
/// file's complete bytes.
struct ExportFile {
  std::string name;                 ///< "setup.glb", "setup_1.png"
  std::vector<std::uint8_t> bytes;  ///< the whole file
};

}  // namespace quorvane
