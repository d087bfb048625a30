/*
 * Shows a single progress line on stderr, rewritten in place with a carriage return, only when
 * stderr is a terminal. update() redraws at most every 100 ms, except for the final count.
 * finish(), also run by the destructor, erases the line only if one was drawn.
 */
#include "progress.hpp"

#include <fmt/format.h>

#include "qv.hpp"

namespace qv {

Progress::Progress(std::string label, std::uint64_t total)
    : label_(std::move(label)), total_(total), shown_(stderr_is_terminal()) {}

Progress::~Progress() { finish(); }

void Progress::update(std::uint64_t done, std::uint64_t bytes_in, std::uint64_t bytes_out, std::uint64_t failed) {
  if (!shown_) return;
  auto now = std::chrono::steady_clock::now();
  // The update where done equals total is always drawn, so the final count is never skipped.
  if (done != total_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  auto line = fmt::format("\r{}: {}/{} entries", label_, done, total_);
  if (bytes_in > 0) line += fmt::format(", {} in", human_bytes(bytes_in));
  line += fmt::format(", {} out", human_bytes(bytes_out));
  if (failed > 0) line += fmt::format(", {} failed", failed);
  std::fputs(line.c_str(), stderr);
  // Clears the rest of the line, in case the previous line was longer.
  std::fputs("\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::finish() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

std::string human_bytes(std::uint64_t bytes) {
  static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // Scales by 1024 up to TiB: 1536 bytes gives 1.5 KiB. Values below 1024 print exactly, as "1023
  // B".
  while (value >= 1024.0 && unit < 4) {
    value /= 1024.0;
    ++unit;
  }
  if (unit == 0) return fmt::format("{} B", bytes);
  return fmt::format("{:.1f} {}", value, units[unit]);
}

}  // namespace qv
