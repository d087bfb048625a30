#include "output.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qv.hpp"

namespace qv {

namespace {

/// The permission bits a newly created file gets: 0666 less the umask.
mode_t new_file_mode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

[[noreturn]] void fail_errno(std::string_view path, int error_number) {
  fail(system_error_text(path, error_number));
}

void write_fully(int fd, std::string_view path, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno(path, errno);
    }
    // A write that takes nothing would never finish; the device is full.
    if (n == 0) fail_errno(path, ENOSPC);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

/// The file a symbolic link leads to, so that the link itself survives the
/// rename; any other path as it is.
std::string resolve_link(const std::string& path) {
  struct stat link;
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

}  // namespace

std::string system_error_text(std::string_view path, int error_number) {
  return fmt::format("{}: {}", path, std::strerror(error_number));
}

OutputFile OutputFile::open(const std::string& path, const std::vector<std::string>& inputs, Access access) {
  OutputFile out;
  out.path_ = path;
  if (path == "-") {
    if (access == Access::Seekable) fail("cannot write this output to stdout: it is read back while written");
    out.to_stdout_ = true;
    return out;
  }

  struct stat existing;
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) fail_errno(path, errno);
  if (exists) {
    for (const auto& input : inputs) {
      struct stat in;
      if (::stat(input.c_str(), &in) == 0 && in.st_dev == existing.st_dev && in.st_ino == existing.st_ino) {
        fail(fmt::format("{}: the same file as the input {}; write the output elsewhere", path, input));
      }
    }
    if (S_ISDIR(existing.st_mode)) fail_errno(path, EISDIR);
    if (!S_ISREG(existing.st_mode)) {
      if (access == Access::Seekable) {
        fail(fmt::format("{}: not a regular file; this output is read back while written, so it must go to one",
                         path));
      }
      // A device or a pipe: written in place, never replaced or removed.
      out.fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (out.fd_ < 0) fail_errno(path, errno);
      return out;
    }
  }

  out.target_ = resolve_link(path);
  const auto target = std::filesystem::path(out.target_);
  const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string name_template = (dir / ("." + target.filename().string() + ".qv-XXXXXX")).string();
  out.fd_ = ::mkostemp(name_template.data(), O_CLOEXEC);
  if (out.fd_ < 0) {
    const int error_number = errno;
    fail(fmt::format("{}: cannot create a temporary file in {}: {}", path, dir.string(), std::strerror(error_number)));
  }
  out.temporary_ = name_template;
  // The replacement keeps the permissions of the file it replaces.
  const mode_t mode = exists ? (existing.st_mode & 07777) : new_file_mode();
  if (::fchmod(out.fd_, mode) != 0) fail_errno(path, errno);
  return out;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(other.fd_),
      to_stdout_(other.to_stdout_),
      published_(other.published_) {
  other.fd_ = -1;
  other.temporary_.clear();
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty() && !published_) ::unlink(temporary_.c_str());
}

void OutputFile::write(std::span<const std::uint8_t> bytes) {
  if (to_stdout_) return write_stdout(bytes);
  write_fully(fd_, path_, bytes);
}

void OutputFile::write(std::string_view text) {
  write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void OutputFile::finish(Durability durability) {
  if (to_stdout_) return flush_stdout();
  if (fd_ < 0) return;
  // A device or pipe may not support fsync; only a real failure counts.
  if (durability == Durability::AtCommit && ::fsync(fd_) != 0 &&
      !(temporary_.empty() && (errno == EINVAL || errno == EROFS))) {
    fail_errno(path_, errno);
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) fail_errno(path_, errno);
}

void OutputFile::publish(Durability durability) {
  if (temporary_.empty() || published_) return;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail_errno(path_, errno);
  published_ = true;
  if (durability == Durability::Deferred) return;
  // Make the new name itself durable; a directory that refuses is no loss.
  const auto dir = std::filesystem::path(target_).parent_path();
  const int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

void OutputFile::commit() {
  finish();
  publish();
}

void commit_all(std::span<OutputFile> files, OutputFile::Durability durability) {
  for (auto& file : files) file.finish(durability);
  for (auto& file : files) file.publish(durability);
}

void write_stdout(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) fail_errno("stdout", errno);
}

void write_stdout(std::string_view text) {
  write_stdout({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void flush_stdout() {
  if (std::fflush(stdout) != 0) fail_errno("stdout", errno);
}

}  // namespace qv
