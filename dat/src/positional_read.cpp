/*
 * Provides positional, all-or-nothing reads from three sources: a file descriptor read with pread
 * (FileSource), a memory buffer (BytesSource) and a read-only memory mapping (MmapSource). Each
 * read either fills the whole destination from the given offset or fails with an IoError, and
 * running out of data counts as unexpected EOF. Files are opened through one helper that refuses
 * directories, and ReadBuffer supplies reusable storage that only grows.
 */
#include "quorvane/dat/positional_read.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

namespace {

// Opens read-only, refusing directories so that callers get PathError for
// them rather than a confusing read error later.
Result<int> open_read_only(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(DatError::path_error(path, IoError::from_errno(errno)));
  struct stat st {};
  // st is zeroed, so after a failed fstat S_ISDIR is false and errno is reported.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return std::unexpected(DatError::path_error(path, IoError::from_errno(err)));
  }
  return fd;
}

}  // namespace

void ReadBuffer::reserve(std::size_t size, std::size_t keep) {
  // Never shrinks; a smaller request keeps the current buffer and its bytes.
  if (size <= capacity_) return;
  auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  // Only the first keep bytes, up to the old capacity, survive; the rest of the new storage is
  // uninitialized.
  if (keep != 0) std::memcpy(grown.get(), bytes_.get(), std::min(keep, capacity_));
  bytes_ = std::move(grown);
  capacity_ = size;
}


std::expected<void, IoError> read_exact_at_in_memory(std::span<const std::uint8_t> source,
                                                     std::span<std::uint8_t> destination, std::uint64_t offset) {
  const std::uint64_t len = destination.size();
  // Checked before adding, so offset + len cannot wrap: offset UINT64_MAX - 2 with len 4 fails
  // here rather than passing the bounds test.
  if (offset > UINT64_MAX - len) return std::unexpected(IoError::invalid_input("offset+len overflow"));
  if (offset + len > source.size()) {
    return std::unexpected(IoError::unexpected_eof("positional read past end of in-memory buffer"));
  }
  // An empty read at an offset equal to the size succeeds, and memcpy is skipped for it.
  if (len != 0) std::memcpy(destination.data(), source.data() + offset, len);
  return {};
}

std::expected<void, IoError> read_exact_at_fd(int fd, std::span<std::uint8_t> destination, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < destination.size()) {
    // Keeps the position within the range of the signed off_t passed to pread.
    if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::unexpected(IoError::invalid_input("offset+len overflow"));
    }
    // pread leaves the descriptor's file position unchanged, so reads at different offsets do not
    // disturb each other.
    const ssize_t n = ::pread(fd, destination.data() + done, destination.size() - done,
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    // Zero bytes means the file ended before the destination was full.
    if (n == 0) return std::unexpected(IoError::unexpected_eof());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::unique_ptr<FileSource>> FileSource::open(const std::filesystem::path& path) {
  auto fd = open_read_only(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return std::unique_ptr<FileSource>(new FileSource(*fd));
}

FileSource::~FileSource() { ::close(fd_); }

std::expected<void, IoError> FileSource::read_exact_at_compat(std::span<std::uint8_t> destination,
                                                              std::uint64_t offset) const {
  return read_exact_at_fd(fd_, destination, offset);
}

std::expected<std::uint64_t, IoError> FileSource::length() const {
  struct stat st {};
  // Asked on every call, so the length follows the file as it changes.
  if (::fstat(fd_, &st) != 0) return std::unexpected(IoError::from_errno(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<void, IoError> BytesSource::read_exact_at_compat(std::span<std::uint8_t> destination,
                                                               std::uint64_t offset) const {
  return read_exact_at_in_memory(bytes_, destination, offset);
}

Result<std::unique_ptr<MmapSource>> MmapSource::open(const std::filesystem::path& path) {
  auto fd = open_read_only(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  struct stat st {};
  if (::fstat(*fd, &st) != 0) {
    const int err = errno;
    ::close(*fd);
    return std::unexpected(IoError::from_errno(err));
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::uint8_t* data = nullptr;
  // An empty file is not mapped, since mmap refuses a zero length; data stays null and the
  // destructor skips munmap.
  if (size != 0) {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, *fd, 0);
    if (mapped == MAP_FAILED) {
      const int err = errno;
      ::close(*fd);
      return std::unexpected(IoError::from_errno(err));
    }
    data = static_cast<const std::uint8_t*>(mapped);
  }
  ::close(*fd);  // the mapping keeps the file's pages alive
  return std::unique_ptr<MmapSource>(new MmapSource(data, size));
}

MmapSource::~MmapSource() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

std::expected<void, IoError> MmapSource::read_exact_at_compat(std::span<std::uint8_t> destination,
                                                              std::uint64_t offset) const {
  return read_exact_at_in_memory(contiguous(), destination, offset);
}

}  // namespace quorvane
