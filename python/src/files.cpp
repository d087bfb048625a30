// Files the module writes (archives, exports, PNGs): each under a temporary
// name beside its destination, renamed into place only once complete, so a
// failed write never leaves a damaged file nor replaces one that was there.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "bindings.hpp"

namespace quorvane::python {

namespace {

// Writes files by staging and renaming. replace_files first refuses any destination that is the
// same file (same device and inode) as one of the inputs. It then makes an empty temporary beside
// each destination with make_temporary and hands the destination's index and the temporary's path
// to the caller's write callback, which can fill it with write_bytes. Only after every temporary
// is written are they renamed over their destinations, in order; a failure before that unlinks
// every temporary made so far. system_failure turns an errno into the module's path error.
Result<void> system_failure(const std::filesystem::path& path, int error_number) {
  return std::unexpected(DatError::path_error(path, IoError::from_errno(error_number)));
}

/// True when `path` names the same file as one of `inputs`.
bool is_an_input(const std::filesystem::path& path, const std::vector<std::filesystem::path>& inputs) {
  // A destination that cannot be stat'ed, for example one that does not exist yet, cannot be an
  // input, so the answer is false.
  struct stat target{};
  if (::stat(path.c_str(), &target) != 0) return false;
  for (const auto& input : inputs) {
    struct stat other{};
    // Comparing device and inode catches the same file reached through another name, a hard link
    // or a symlink, which comparing paths would miss. An input that fails to stat is skipped.
    if (::stat(input.c_str(), &other) == 0 && other.st_dev == target.st_dev && other.st_ino == target.st_ino) {
      return true;
    }
  }
  return false;
}

/// An empty file beside `destination`, readable by all as a new file would be.
Result<std::filesystem::path> make_temporary(const std::filesystem::path& destination) {
  // A bare name such as "out.qva" has an empty parent, so "." is used. The temporary stays in the
  // destination's own directory, which keeps the later rename on one filesystem.
  auto directory = destination.parent_path().empty() ? std::filesystem::path(".") : destination.parent_path();
  // For "dir/out.qva" the pattern is "dir/.out.qva.XXXXXX". mkstemp replaces the six X's in place
  // in pattern's buffer, so pattern then holds the name it created.
  auto pattern = (directory / ("." + destination.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return std::unexpected(DatError::path_error(destination, IoError::from_errno(errno)));
  // mkstemp creates the file with mode 0600, and fchmod widens it to 0644. errno is saved before
  // close, because close may overwrite it.
  const bool permissions_set = ::fchmod(fd, 0644) == 0;
  const int saved = errno;
  ::close(fd);
  if (!permissions_set) {
    ::unlink(pattern.c_str());
    return std::unexpected(DatError::path_error(destination, IoError::from_errno(saved)));
  }
  return std::filesystem::path(pattern);
}

}  // namespace

Result<void> write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // There is no O_CREAT, so the file must already exist, as the temporaries from make_temporary
  // do. O_TRUNC empties it first.
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return system_failure(path, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto written = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal is retried with the same offset.
    if (written < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so it is reported as EIO rather than letting the loop
    // spin.
    if (written <= 0) {
      const int error_number = written < 0 ? errno : EIO;
      ::close(fd);
      return system_failure(path, error_number);
    }
    done += static_cast<std::size_t>(written);
  }
  // fsync runs before returning, so the data is on disk before a caller renames the file into
  // place.
  if (::fsync(fd) != 0) {
    const int error_number = errno;
    ::close(fd);
    return system_failure(path, error_number);
  }
  if (::close(fd) != 0) return system_failure(path, errno);
  return {};
}

Result<void> replace_files(const std::vector<std::filesystem::path>& destinations,
                           const std::vector<std::filesystem::path>& inputs,
                           const std::function<Result<void>(std::size_t, const std::filesystem::path&)>& write) {
  for (const auto& destination : destinations) {
    // Every destination is checked before any temporary exists, so a refusal leaves nothing to
    // clean up.
    if (is_an_input(destination, inputs)) {
      return std::unexpected(DatError::other(destination.string() + ": is one of the files read; refusing to write it"));
    }
  }
  std::vector<std::filesystem::path> temporaries;
  auto discard = [&] {
    for (const auto& temporary : temporaries) ::unlink(temporary.c_str());
  };
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    auto temporary = make_temporary(destinations[i]);
    if (!temporary) {
      discard();
      return std::unexpected(std::move(temporary.error()));
    }
    temporaries.push_back(*temporary);
    // The callback's own error is returned unchanged, after the temporaries are discarded.
    if (auto written = write(i, *temporary); !written) {
      discard();
      return written;
    }
  }
  // If rename i fails, destinations before i are already replaced and stay that way. Only the
  // temporaries from i on are unlinked.
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    if (std::rename(temporaries[i].c_str(), destinations[i].c_str()) != 0) {
      const int error_number = errno;
      for (std::size_t later = i; later < temporaries.size(); ++later) ::unlink(temporaries[later].c_str());
      return system_failure(destinations[i], error_number);
    }
  }
  return {};
}

}  // namespace quorvane::python
