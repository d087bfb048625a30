/*
 * Writes an output so that it replaces its target only once finished. OutputFile::open creates a
 * hidden temporary beside the target, or opens a device or pipe in place. write appends bytes,
 * finish syncs and closes, and publish renames the temporary over the target. The destructor
 * unlinks any temporary not yet published, so an abandoned or failed output leaves the old file
 * untouched. commit_all finishes every file before renaming any, and write_file_atomically runs
 * the whole sequence for one buffer.
 */
#include "quorvane/dat/output_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "quorvane/dat/binary.hpp"

namespace quorvane {

namespace {

/// The permission bits a newly created file gets: 0666 less the umask.
mode_t new_file_mode() {
  // Computed once per process: the umask can only be read by setting it, so it is set to 0 and
  // restored at once. With a umask of 022 this gives 0644.
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

std::unexpected<DatError> failed(const std::filesystem::path& path, int error_number) {
  return std::unexpected(output_error(path, error_number));
}

std::unexpected<DatError> refused(std::string text) { return std::unexpected(DatError::refused(std::move(text))); }

/// The file a symbolic link leads to, so that the link itself survives the
/// rename; any other path as it is.
std::filesystem::path resolve_link(const std::filesystem::path& path) {
  struct stat link;
  // Only a path that is itself a symbolic link is resolved; realpath follows the whole chain, and
  // on any failure the path is used unchanged.
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

}  // namespace

DatError output_error(const std::filesystem::path& path, int error_number) {
  return DatError::io_at(path, IoError::from_errno(error_number));
}

Result<OutputFile> OutputFile::open(const std::filesystem::path& path, std::span<const std::filesystem::path> inputs,
                                    Access access) {
  OutputFile out;
  out.path_ = path;
  const std::string shown = path.string();

  struct stat existing;
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  // A missing file is simply created; any other stat failure is reported.
  if (!exists && errno != ENOENT) return failed(path, errno);
  if (exists) {
    for (const auto& input : inputs) {
      struct stat in;
      // Identity is device and inode, so a different spelling or a hard link of an input is still
      // caught.
      if (::stat(input.c_str(), &in) == 0 && in.st_dev == existing.st_dev && in.st_ino == existing.st_ino) {
        return refused(fmt::format("{}: the same file as the input {}; write the output elsewhere", shown,
                                  input.string()));
      }
    }
    if (S_ISDIR(existing.st_mode)) return failed(path, EISDIR);
    if (!S_ISREG(existing.st_mode)) {
      if (access == Access::Seekable) {
        return refused(
            fmt::format("{}: not a regular file; this output is read back while written, so it must go to one", shown));
      }
      // A device or a pipe: written in place, never replaced or removed.
      out.fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (out.fd_ < 0) return failed(path, errno);
      return out;
    }
  }

  out.target_ = resolve_link(path);
  const auto dir = out.target_.has_parent_path() ? out.target_.parent_path() : std::filesystem::path(".");
  // The temporary sits in the target's own directory so the final rename stays on one filesystem;
  // for a.dat it is .a.dat.qv-XXXXXX, and mkostemp fills in the six X characters.
  std::string name_template = (dir / ("." + out.target_.filename().string() + ".qv-XXXXXX")).string();
  out.fd_ = ::mkostemp(name_template.data(), O_CLOEXEC);
  if (out.fd_ < 0) {
    const int error_number = errno;
    auto reason = IoError::from_errno(error_number);
    reason.message = fmt::format("cannot create a temporary file in {}: {}", dir.string(), reason.message);
    return std::unexpected(DatError::io_at(path, std::move(reason)));
  }
  out.temporary_ = name_template;
  // The replacement keeps the permissions of the file it replaces.
  const mode_t mode = exists ? (existing.st_mode & 07777) : new_file_mode();
  if (::fchmod(out.fd_, mode) != 0) return failed(path, errno);
  return out;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(other.fd_),
      published_(other.published_) {
  // The moved-from object must neither close the descriptor nor unlink the temporary in its
  // destructor.
  other.fd_ = -1;
  other.temporary_.clear();
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty() && !published_) ::unlink(temporary_.c_str());
}

Result<void> OutputFile::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(path_, errno);
    }
    // A write that takes nothing would never finish; the device is full.
    if (n == 0) return failed(path_, ENOSPC);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> OutputFile::finish(Durability durability) {
  if (fd_ < 0) return {};
  // A device or pipe may not support fsync; only a real failure counts.
  if (durability == Durability::AtCommit && ::fsync(fd_) != 0 && !(temporary_.empty() && (errno == EINVAL || errno == EROFS))) return failed(path_, errno);
  // fd_ is cleared before close, so a second finish returns at once and the destructor never
  // closes the descriptor twice.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return failed(path_, errno);
  return {};
}

Result<void> OutputFile::publish(Durability durability) {
  // Outputs written in place have no temporary, so nothing is renamed; a second publish likewise
  // does nothing.
  if (temporary_.empty() || published_) return {};
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return failed(path_, errno);
  published_ = true;
  if (durability == Durability::Deferred) return {};
  // Make the new name itself durable; a directory that refuses is no loss.
  const auto dir = target_.parent_path();
  const int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

Result<void> OutputFile::commit() {
  QV_CHECK(finish());
  return publish();
}

Result<void> commit_all(std::span<OutputFile> files, OutputFile::Durability durability) {
  // Every file is synced and closed before any is renamed, so a failure while finishing leaves all
  // targets as they were.
  for (auto& file : files) QV_CHECK(file.finish(durability));
  for (auto& file : files) QV_CHECK(file.publish(durability));
  return {};
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                   std::span<const std::filesystem::path> inputs) {
  QV_TRY(auto out, OutputFile::open(path, inputs));
  // If the write fails, the destructor of out removes the temporary.
  QV_CHECK(out.write(bytes));
  return out.commit();
}

}  // namespace quorvane
