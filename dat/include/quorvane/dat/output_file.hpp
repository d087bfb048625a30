#pragma once
// Writing a file so that nothing its owner had is destroyed and no loss
// passes for success.
//
// A regular or missing path is written to a temporary file beside it
// (".NAME.qv-XXXXXX" in the same directory, so the final rename stays on one
// file system) and renamed over the path only after every byte, the fsync
// and the close have succeeded. A failure removes that temporary file and
// nothing else, so an existing file survives it. The replacement keeps the
// permission bits of the file it replaces; a new file gets 0666 less the
// umask. A symbolic link stays a link: the file it leads to is replaced. An
// existing path that is not a regular file (a device, a pipe) is written
// directly and never removed.
//
// Every failure is DatError::Other whose text names the path and the
// system's reason ("out.qva: No space left on device"): front ends show
// `text()` as it is. Its error_kind is Io (with the path and the system's
// error) when the file system failed, Refused for an output that would
// overwrite an input or that cannot be what the caller needs.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "quorvane/dat/error.hpp"

namespace quorvane {

/// A file being written under a temporary name beside its path, renamed into
/// place only once every write, the flush and the close have succeeded;
/// abandoned, it removes its temporary file and nothing else. An existing
/// device or pipe is written in place.
class OutputFile {
 public:
  /// Whether the writer reads its output back or writes at chosen offsets;
  /// such an output must be a regular file.
  enum class Access { Sequential, Seekable };

  /// Opens `path` for writing. An output that is the same file as one of
  /// `inputs` (same device and inode, however it is spelled) is refused,
  /// and so are a directory and, when `access` is Seekable, any path that is
  /// not a regular file.
  static Result<OutputFile> open(const std::filesystem::path& path,
                                 std::span<const std::filesystem::path> inputs = {},
                                 Access access = Access::Sequential);

  /// Takes over `other`'s file; `other` then owns nothing.
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  /// Closes, and removes the temporary file of an output not published.
  ~OutputFile();

  /// Writes all of `bytes` at the current position.
  Result<void> write(std::span<const std::uint8_t> bytes);

  /// The path as given.
  const std::filesystem::path& path() const { return path_; }
  /// Where the bytes go until publish(): the temporary file, or the path
  /// itself when it is written directly. For writers that open it themselves.
  const std::filesystem::path& working_path() const { return temporary_.empty() ? path_ : temporary_; }
  /// The open descriptor of working_path() (-1 once finished).
  int fd() const { return fd_; }

  /// When the bytes and the new name reach the device: at commit (fsync of
  /// the file, then of its folder once renamed), or later, by the caller
  /// making the whole output durable in one pass (syncfs) before it reports
  /// success.
  enum class Durability { AtCommit, Deferred };

  /// Flushes to the device (unless Deferred) and closes; checked to the close.
  Result<void> finish(Durability durability = Durability::AtCommit);
  /// Renames a finished temporary file into place (and, unless Deferred,
  /// makes the new name durable where the directory allows).
  Result<void> publish(Durability durability = Durability::AtCommit);
  /// finish() then publish().
  Result<void> commit();

 private:
  OutputFile() = default;

  std::filesystem::path path_;       ///< as given
  std::filesystem::path target_;     ///< what the temporary file is renamed to
  std::filesystem::path temporary_;  ///< empty when written directly
  int fd_ = -1;
  bool published_ = false;
};

/// Commits several outputs as one: every file is written through and closed
/// before the first is renamed, so a write failure leaves none of them.
Result<void> commit_all(std::span<OutputFile> files,
                        OutputFile::Durability durability = OutputFile::Durability::AtCommit);

/// Writes `bytes` to `path` through an OutputFile and commits it.
Result<void> write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                   std::span<const std::filesystem::path> inputs = {});

/// "PATH: REASON" with the system's text for `error_number`, as a DatError::Other of kind Io.
DatError output_error(const std::filesystem::path& path, int error_number);

}  // namespace quorvane
