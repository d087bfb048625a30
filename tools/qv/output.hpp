#pragma once
// Writing qv's outputs so that nothing the user had is destroyed and no loss
// passes for success.
//
// A regular or missing path is written to a temporary file beside it
// (".NAME.qv-XXXXXX" in the same directory, so the final rename stays on one
// file system) and renamed over the path only after every byte, the fsync
// (unless the caller defers it, see Durability) and the close have
// succeeded. A failure removes that temporary file and
// nothing else. An existing path that is not a regular file (a device, a
// pipe) is written directly and never removed. "-" is standard output.
// Every failure is a ToolError naming the path and the system's reason.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace qv {

class OutputFile {
 public:
  /// Whether the command reads its output back or writes at chosen offsets;
  /// such an output must be a regular file.
  enum class Access { Sequential, Seekable };

  /// Opens `path` for writing. An output that is the same file as one of
  /// `inputs` (same device and inode, however it is spelled) is refused,
  /// and so is a path that is not a regular file when `access` is Seekable.
  static OutputFile open(const std::string& path, const std::vector<std::string>& inputs = {},
                         Access access = Access::Sequential);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  /// Removes the temporary file of an output that was not committed.
  ~OutputFile();

  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view text);

  /// The path as the user gave it.
  const std::string& path() const { return path_; }
  /// Where the bytes go until commit: the temporary file, or the path
  /// itself when it is written directly. For writers that open it themselves.
  const std::string& working_path() const { return temporary_.empty() ? path_ : temporary_; }
  /// The open descriptor of working_path() (-1 for standard output).
  int fd() const { return fd_; }

  /// When the bytes and the new name reach the device: at commit (fsync of
  /// the file, then of its folder once renamed), or later, by the caller
  /// making the whole output durable in one pass before it reports success.
  enum class Durability { AtCommit, Deferred };

  /// Flushes to the device (unless Deferred) and closes.
  void finish(Durability durability = Durability::AtCommit);
  /// Renames a finished temporary file into place.
  void publish(Durability durability = Durability::AtCommit);
  /// finish() then publish().
  void commit();

 private:
  OutputFile() = default;

  std::string path_;       ///< as given
  std::string target_;     ///< where the temporary file is renamed to
  std::string temporary_;  ///< empty when written directly
  int fd_ = -1;
  bool to_stdout_ = false;
  bool published_ = false;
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
