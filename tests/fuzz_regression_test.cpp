// Inputs found by fuzzing, kept as regression tests. Each input is placed
// so that it ends exactly where a page no access is allowed to begins, so a
// read past its end faults even without a sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "quorvane/dat/lrs.hpp"

using namespace quorvane;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Two pages, the second inaccessible; `place` copies bytes to end at the
// boundary between them.
class GuardedBuffer {
 public:
  GuardedBuffer() : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
    void* p = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<std::uint8_t*>(p);
    ::mprotect(base_ + page_, page_, PROT_NONE);
  }
  ~GuardedBuffer() { ::munmap(base_, 2 * page_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  std::span<const std::uint8_t> place(const Bytes& bytes) {
    std::uint8_t* at = base_ + page_ - bytes.size();
    std::memcpy(at, bytes.data(), bytes.size());
    return {at, bytes.size()};
  }

 private:
  std::size_t page_;
  std::uint8_t* base_ = nullptr;
};

// A stream of back-references followed by a literal run: the word-wise
// literal copy of the fast path read up to six bytes past the stream.
TEST(FuzzRegression, LrsNeverReadsPastItsInput) {
  GuardedBuffer guard;
  const Bytes found{0x38, 0x58, 0x10, 0x36, 0x00, 0x00, 0x6b, 0x5b, 0x10, 0x36, 0x00, 0x00, 0x6b, 0x5b, 0xff,
                    0xff, 0x60, 0x6e, 0x20, 0x9a, 0x2c, 0x15, 0xff, 0xff, 0x6e, 0x20, 0x9a, 0x2c, 0x15, 0x0f};
  const auto out = decompress_lrs(guard.place(found));
  EXPECT_LE(out.size(), 0x36105838u);

  // The same shape at random: a literal first, then groups whose flags set
  // all but a few late bits, with streams ending at every short length.
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    Bytes block{0xFF, 0xFF, 0x00, 0x00, 0x00};  // declared size, then eight literals
    for (int k = 0; k < 8; ++k) block.push_back(static_cast<std::uint8_t>(rng()));
    const std::size_t tail = 16 + rng() % 16;
    for (std::size_t k = 0; k < tail; ++k) {
      const bool flag_byte = (k % 17) == 0;
      block.push_back(flag_byte ? static_cast<std::uint8_t>(0xFE | (rng() & 1)) : static_cast<std::uint8_t>(1 + rng() % 255));
    }
    const auto decoded = decompress_lrs(guard.place(block));
    EXPECT_LE(decoded.size(), 0xFFFFu);
  }
}

}  // namespace
