#pragma once
// qv's outputs: the library's OutputFile (quorvane/dat/output_file.hpp says
// every guarantee: temporary name beside the target, fsync, checked close,
// rename, permissions and links kept, devices and pipes written in place,
// outputs equal to inputs refused), with "-" for standard output and every
// failure a ToolError naming the path and the system's reason.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "quorvane/dat/output_file.hpp"

namespace qv {

class OutputFile {
 public:
  using Access = quorvane::OutputFile::Access;

  /// Opens `path` for writing ("-": standard output, refused when `access`
  /// is Seekable); see quorvane::OutputFile::open.
  static OutputFile open(const std::string& path, const std::vector<std::string>& inputs = {},
                         Access access = Access::Sequential);

  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view text);

  /// The path as the user gave it.
  const std::string& path() const { return path_; }
  /// Where the bytes go until commit, for writers that open it themselves.
  std::string working_path() const { return file_ ? file_->working_path().string() : path_; }
  /// The open descriptor of working_path() (-1 for standard output).
  int fd() const { return file_ ? file_->fd() : -1; }

  /// Flushes to the device and closes.
  /// When the bytes and the new name reach the device (the library's choice).
  using Durability = quorvane::OutputFile::Durability;

  /// Flushes to the device (unless Deferred) and closes.
  void finish(Durability durability = Durability::AtCommit);
  /// Renames a finished temporary file into place.
  void publish(Durability durability = Durability::AtCommit);
  /// finish() then publish().
  void commit();

 private:
  std::string path_;
  std::optional<quorvane::OutputFile> file_;  ///< none for standard output
};

/// Commits several outputs as one: every file is written through and closed
/// before the first is renamed, so a write failure leaves none of them.
void commit_all(std::span<OutputFile> files, OutputFile::Durability durability = OutputFile::Durability::AtCommit);

/// Writes to standard output; a failed write is a ToolError naming it.
void write_stdout(std::span<const std::uint8_t> bytes);
void write_stdout(std::string_view text);

/// fmt::print to standard output, every write checked.
template <class... Args>
void print(fmt::format_string<Args...> format, Args&&... args) {
  write_stdout(fmt::format(format, std::forward<Args>(args)...));
}

/// Flushes standard output; a failure is a ToolError naming it.
void flush_stdout();

/// "PATH: REASON" with the system's text for `error_number`.
std::string system_error_text(std::string_view path, int error_number);

}  // namespace qv
