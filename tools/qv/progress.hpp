#pragma once
// A one-line progress display on stderr, shown only when stderr is a
// terminal and redrawn at most a few times a second.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qv {

class Progress {
 public:
  Progress(std::string label, std::uint64_t total);
  ~Progress();
  /// Entries done so far, bytes read (shown when any) and written, and
  /// entries that failed (shown when any).
  void update(std::uint64_t done, std::uint64_t bytes_in, std::uint64_t bytes_out, std::uint64_t failed = 0);
  /// Clears the line.
  void finish();

 private:
  std::string label_;
  std::uint64_t total_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

/// "12.3 MiB"
std::string human_bytes(std::uint64_t bytes);

}  // namespace qv
