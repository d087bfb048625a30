// decompress_lrs over arbitrary blocks: never more than the declared size.
#include <cstring>

#include "fuzz_input.hpp"
#include "quorvane/dat/lrs.hpp"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto out = decompress_lrs(std::span(data, size));
  // Four or more bytes begin with a native-endian 32-bit declared length, which the output must
  // never exceed.
  if (size >= 4) {
    std::uint32_t declared = 0;
    std::memcpy(&declared, data, 4);
    fuzz::require(out.size() <= declared, "output within the declared size");
  } else {
    // Shorter input must come back with its length unchanged.
    fuzz::require(out.size() == size, "short input returned unchanged");
  }
  return 0;
}
