#pragma once
// Positional exact reads: fill a buffer from an absolute offset without a
// shared cursor, so one open database or archive can serve several threads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "quorvane/dat/error.hpp"

namespace quorvane {

/// Room for bytes read or decoded, reused from one entry to the next: it
/// only grows, and its bytes are not initialised before they are written
/// (decoding into it costs no clearing of the room first).
class ReadBuffer {
 public:
  /// The room's first byte (null before the first reserve).
  std::uint8_t* data() { return bytes_.get(); }
  /// Room for at least `size` bytes, keeping the first `keep` bytes held.
  void reserve(std::size_t size, std::size_t keep);

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
};

/// A byte source read by absolute offset. Implementations are safe to read
/// from several threads at once.
class FileExtPolyfill {
 public:
  virtual ~FileExtPolyfill() = default;
  /// Fills all of `destination` from `offset`, or fails with an I/O error.
  virtual std::expected<void, IoError> read_exact_at_compat(std::span<std::uint8_t> destination,
                                                            std::uint64_t offset) const = 0;
  /// The source's length in bytes.
  virtual std::expected<std::uint64_t, IoError> length() const = 0;
  /// The whole source as contiguous memory, when it is held in memory (a
  /// byte list or a memory map); readers may then skip the copy.
  virtual std::span<const std::uint8_t> contiguous() const { return {}; }
};

/// An open file read with pread (a read interrupted by a signal is retried;
/// one that returns no bytes fails with "failed to fill whole buffer").
class FileSource final : public FileExtPolyfill {
 public:
  /// Opens `path` read-only; failure is PathError with the path as given.
  static Result<std::unique_ptr<FileSource>> open(const std::filesystem::path& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::expected<void, IoError> read_exact_at_compat(std::span<std::uint8_t> destination,
                                                    std::uint64_t offset) const override;
  std::expected<std::uint64_t, IoError> length() const override;
  /// The open descriptor, for callers that map or advise the file.
  int fd() const { return fd_; }

 private:
  explicit FileSource(int fd) : fd_(fd) {}
  int fd_;
};

/// An owned in-memory byte list. A read past the end fails with
/// "positional read past end of in-memory buffer"; an offset whose sum
/// with the length overflows fails with "offset+len overflow".
class BytesSource final : public FileExtPolyfill {
 public:
  /// Takes the bytes over.
  explicit BytesSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::expected<void, IoError> read_exact_at_compat(std::span<std::uint8_t> destination,
                                                    std::uint64_t offset) const override;
  std::expected<std::uint64_t, IoError> length() const override { return bytes_.size(); }
  std::span<const std::uint8_t> contiguous() const override { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

/// A read-only memory map of a file; reads follow the in-memory rules.
class MmapSource final : public FileExtPolyfill {
 public:
  /// Maps `path` read-only; failure to open is PathError, to map Io.
  static Result<std::unique_ptr<MmapSource>> open(const std::filesystem::path& path);
  ~MmapSource() override;
  MmapSource(const MmapSource&) = delete;
  MmapSource& operator=(const MmapSource&) = delete;

  std::expected<void, IoError> read_exact_at_compat(std::span<std::uint8_t> destination,
                                                    std::uint64_t offset) const override;
  std::expected<std::uint64_t, IoError> length() const override { return size_; }
  std::span<const std::uint8_t> contiguous() const override { return {data_, size_}; }

 private:
  MmapSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const std::uint8_t* data_;
  std::size_t size_;
};

/// The in-memory positional read shared by BytesSource and MmapSource.
std::expected<void, IoError> read_exact_at_in_memory(std::span<const std::uint8_t> source,
                                                     std::span<std::uint8_t> destination, std::uint64_t offset);
/// The pread loop shared by every file-backed reader.
std::expected<void, IoError> read_exact_at_fd(int fd, std::span<std::uint8_t> destination, std::uint64_t offset);

}  // namespace quorvane
