// The archive writers: QvaStreamWriter streams entry data to disk and ends
// with the namespace metadata and the sorted index; QvaWriter collects whole
// entries and writes them through it in index order. Both compress with
// QvaEntryCompressor, which callers compressing on their own threads use too.

#include "quorvane/dat/archive.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <unordered_set>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <zstd.h>

#include "archive_format.hpp"
#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/kinds.hpp"

namespace quorvane {

using archive_format::MAX_ENTRY_COUNT;
using archive_format::QvaNamespaceIndexEntry;

namespace {

constexpr int COMPRESSION_LEVEL = 3;

DatError too_large(std::string_view ns, std::uint32_t file_id, std::size_t size) {
  return DatError::refused(fmt::format("Entry {}:0x{:08X} holds {} bytes; archive entries hold at most {} bytes", ns,
                                     file_id, size, UINT32_MAX));
}

// Writes all of `bytes` at `offset`, or at the file position when none is
// given. Interrupted writes are retried; a write that accepts nothing fails.
Result<void> write_fully(int fd, std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto* from = bytes.data() + done;
    const std::size_t len = bytes.size() - done;
    const ssize_t n = offset ? ::pwrite(fd, from, len, static_cast<off_t>(*offset + done)) : ::write(fd, from, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) return std::unexpected(IoError{IoErrorKind::WriteZero, "failed to write whole buffer", 0});
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

// ---- Entry compressor ---------------------------------------------------------------

// One compression context reused for every entry, and the frame buffer it
// writes into (grown, never shrunk, never zero-filled).
struct QvaEntryCompressor::Context {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  std::unique_ptr<std::uint8_t[]> frame;
  std::size_t capacity = 0;

  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() { ZSTD_freeCCtx(cctx); }
};

QvaEntryCompressor::QvaEntryCompressor() : context_(std::make_unique<Context>()) {}
QvaEntryCompressor::QvaEntryCompressor(QvaEntryCompressor&&) noexcept = default;
QvaEntryCompressor& QvaEntryCompressor::operator=(QvaEntryCompressor&&) noexcept = default;
QvaEntryCompressor::~QvaEntryCompressor() = default;

std::expected<std::span<const std::uint8_t>, std::string> QvaEntryCompressor::compress(
    std::span<const std::uint8_t> data) {
  // An empty resource has nothing to save.
  if (data.empty()) return std::span<const std::uint8_t>();
  auto& c = *context_;
  if (c.cctx == nullptr) return std::unexpected(std::string("Allocation error : not enough memory"));
  const std::size_t bound = ZSTD_compressBound(data.size());
  if (ZSTD_isError(bound)) return std::unexpected(std::string(ZSTD_getErrorName(bound)));
  if (bound > c.capacity) {
    c.frame = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
    c.capacity = bound;
  }
  const std::size_t n =
      ZSTD_compressCCtx(c.cctx, c.frame.get(), c.capacity, data.data(), data.size(), COMPRESSION_LEVEL);
  if (ZSTD_isError(n)) return std::unexpected(std::string(ZSTD_getErrorName(n)));
  if (n >= data.size()) return std::span<const std::uint8_t>();
  return std::span<const std::uint8_t>(c.frame.get(), n);
}

std::string QvaEntryCompressor::compression_warning(std::string_view ns, std::uint32_t file_id,
                                                    std::string_view reason) {
  return fmt::format("Compression failed for {}:0x{:08X}: {}", ns, file_id, reason);
}

// ---- Stream writer ------------------------------------------------------------------

/// The stream writer's file and what it has written so far.
struct QvaStreamWriter::State {
  /// One entry until finish() writes its index record: the namespace as a
  /// position in `namespaces` rather than its 32 bytes.
  struct Record {
    std::uint64_t offset = 0;
    std::uint32_t file_id = 0;
    std::uint32_t type_id = 0;
    std::uint32_t size = 0;
    std::uint32_t comp_size = 0;
    std::uint32_t ns = 0;
    std::uint8_t flags = 0;
    bool written = false;  ///< false when writing its bytes failed: no index record
  };
  /// A namespace written to, and what tells a repeated id in it. While its
  /// ids come in rising order a new id cannot repeat an earlier one; from
  /// the first that does not, every id is kept in `ids`.
  struct NamespaceIds {
    ResourceNamespace ns;
    std::uint32_t last_id = 0;
    bool ordered = true;
    std::unordered_set<std::uint32_t> ids;
  };

  explicit State(int fd) : fd_(fd) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (fd_ >= 0) ::close(fd_);
  }

  Result<void> write_all(std::span<const std::uint8_t> bytes);
  Result<void> flush_pending();
  void warn(std::string_view message) const;
  /// Checks (ns, file_id) and records it; the new record's namespace slot.
  Result<std::uint32_t> claim(std::string_view ns_text, std::uint32_t file_id, std::uint32_t type_id,
                              std::size_t data_size);
  Result<void> append(std::uint32_t ns, std::uint32_t file_id, std::uint32_t type_id,
                      std::span<const std::uint8_t> stored, std::uint32_t size, std::uint8_t flags);
  Result<void> write_entry(std::string_view ns_text, std::uint32_t file_id, std::uint32_t type_id,
                           std::vector<std::uint8_t> data, bool pruned);
  Result<void> finish();

  int fd_ = -1;
  std::uint64_t position_ = 0;
  std::vector<Record> records_;
  std::vector<NamespaceIds> namespaces_;
  bool compress_ = true;
  WarningHandler warn_;
  QvaEntryCompressor compressor_;
  bool buffered_ = false;
  std::vector<std::uint8_t> pending_;
  /// The first failed write of buffered bytes, returned from then on.
  std::optional<DatError> failed_;
};

QvaStreamWriter::QvaStreamWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
QvaStreamWriter::QvaStreamWriter(QvaStreamWriter&& other) noexcept = default;
QvaStreamWriter& QvaStreamWriter::operator=(QvaStreamWriter&& other) noexcept = default;
QvaStreamWriter::~QvaStreamWriter() = default;

void QvaStreamWriter::set_compress(bool compress) { state_->compress_ = compress; }
void QvaStreamWriter::set_warning_handler(WarningHandler handler) { state_->warn_ = std::move(handler); }
void QvaStreamWriter::set_buffered(bool buffered) { state_->buffered_ = buffered; }

Result<QvaStreamWriter> QvaStreamWriter::create(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(DatError(IoError::from_errno(errno)));
  auto state = std::make_unique<State>(fd);

  // Placeholder: zero entries and offsets until finish() rewrites it.
  BinWriter w;
  QvaHeader{}.write(w);
  QV_CHECK(state->write_all(w.bytes()));
  return QvaStreamWriter(std::move(state));
}

Result<void> QvaStreamWriter::State::write_all(std::span<const std::uint8_t> bytes) {
  if (failed_) return std::unexpected(*failed_);
  // Pieces this large go out at once; smaller ones wait in `pending_`.
  constexpr std::size_t BUFFER_BYTES = 1 << 20;
  if (buffered_ && bytes.size() < BUFFER_BYTES) {
    if (pending_.size() + bytes.size() > BUFFER_BYTES) QV_CHECK(flush_pending());
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  } else {
    QV_CHECK(flush_pending());
    QV_CHECK(write_fully(fd_, bytes, std::nullopt));
  }
  position_ += bytes.size();
  return {};
}

Result<void> QvaStreamWriter::State::flush_pending() {
  if (failed_) return std::unexpected(*failed_);
  if (pending_.empty()) return {};
  auto written = write_fully(fd_, pending_, std::nullopt);
  pending_.clear();
  if (!written) failed_ = written.error();
  return written;
}

void QvaStreamWriter::State::warn(std::string_view message) const {
  if (warn_) {
    warn_(message);
  } else {
    fmt::print(stderr, "warning: {}\n", message);
  }
}

Result<std::uint32_t> QvaStreamWriter::State::claim(std::string_view ns_text, std::uint32_t file_id, std::uint32_t type_id,
                                              std::size_t data_size) {
  auto ns = ResourceNamespace::create(ns_text);
  if (!ns) return std::unexpected(std::move(ns.error()));
  QV_CHECK(check_stored_kind(ns_text, file_id, type_id));
  if (data_size > UINT32_MAX) return std::unexpected(too_large(ns_text, file_id, data_size));
  if (records_.size() >= MAX_ENTRY_COUNT) {
    return std::unexpected(DatError::refused(fmt::format("An archive holds at most {} entries", MAX_ENTRY_COUNT)));
  }
  // Writers move from one namespace to the next: the last one is tried first.
  auto slot = static_cast<std::uint32_t>(namespaces_.size());
  if (!records_.empty() && namespaces_[records_.back().ns].ns == *ns) {
    slot = records_.back().ns;
  } else {
    for (std::uint32_t i = 0; i < namespaces_.size() && slot == namespaces_.size(); ++i) {
      if (namespaces_[i].ns == *ns) slot = i;
    }
  }
  if (slot == namespaces_.size()) {
    namespaces_.push_back({*ns, file_id, true, {}});
    return slot;
  }
  auto& seen = namespaces_[slot];
  if (seen.ordered && file_id > seen.last_id) {
    seen.last_id = file_id;
    return slot;
  }
  if (seen.ordered) {
    seen.ordered = false;
    for (const auto& record : records_) {
      if (record.ns == slot) seen.ids.insert(record.file_id);
    }
  }
  if (!seen.ids.insert(file_id).second) {
    return std::unexpected(DatError::duplicate_namespaced_id(std::string(ns_text), file_id));
  }
  return slot;
}

Result<void> QvaStreamWriter::State::append(std::uint32_t ns, std::uint32_t file_id, std::uint32_t type_id,
                                     std::span<const std::uint8_t> stored, std::uint32_t size, std::uint8_t flags) {
  static_assert(sizeof(Record) == 32, "the writer holds one compact record per entry");
  // The record goes in before the bytes: a failed write leaves the pair
  // taken, and no index record.
  records_.push_back({position_, file_id, type_id, size, static_cast<std::uint32_t>(stored.size()), ns, flags, false});
  QV_CHECK(write_all(stored));
  records_.back().written = true;
  return {};
}

Result<void> QvaStreamWriter::State::write_entry(std::string_view ns_text, std::uint32_t file_id, std::uint32_t type_id,
                                                 std::vector<std::uint8_t> data, bool pruned) {
  QV_TRY(const std::uint32_t ns, claim(ns_text, file_id, type_id, data.size()));
  std::uint8_t flags = pruned ? QvaEntry::FLAG_PRUNED : 0;
  std::span<const std::uint8_t> stored = data;
  if (compress_) {
    auto frame = compressor_.compress(data);
    if (!frame) {
      warn(QvaEntryCompressor::compression_warning(ns_text, file_id, frame.error()));
    } else if (!frame->empty()) {
      stored = *frame;
      flags |= QvaEntry::FLAG_COMPRESSED;
    }
  }
  return append(ns, file_id, type_id, stored, static_cast<std::uint32_t>(data.size()), flags);
}

Result<void> QvaStreamWriter::write_entry(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id,
                                          std::vector<std::uint8_t> data, bool pruned) {
  return state_->write_entry(ns, file_id, type_id, std::move(data), pruned);
}

Result<void> QvaStreamWriter::write_compressed_entry(std::string_view ns_text, std::uint32_t file_id,
                                                     std::uint32_t type_id, std::span<const std::uint8_t> frame,
                                                     std::uint32_t size, bool pruned) {
  QV_TRY(const std::uint32_t ns, state_->claim(ns_text, file_id, type_id, frame.size()));
  const std::uint8_t flags = QvaEntry::FLAG_COMPRESSED | (pruned ? QvaEntry::FLAG_PRUNED : 0);
  return state_->append(ns, file_id, type_id, frame, size, flags);
}

Result<void> QvaStreamWriter::finish() && { return state_->finish(); }

Result<void> QvaStreamWriter::State::finish() {
  // Index order: namespace bytes, then file id (no two records share both).
  std::vector<std::uint32_t> rank(namespaces_.size());
  {
    std::vector<std::uint32_t> by_bytes(namespaces_.size());
    for (std::uint32_t i = 0; i < by_bytes.size(); ++i) by_bytes[i] = i;
    std::ranges::sort(by_bytes, {}, [&](std::uint32_t i) { return namespaces_[i].ns; });
    for (std::uint32_t r = 0; r < by_bytes.size(); ++r) rank[by_bytes[r]] = r;
  }
  std::erase_if(records_, [](const Record& record) { return !record.written; });
  const auto index_order = [&](const Record& a, const Record& b) {
    return std::pair(rank[a.ns], a.file_id) < std::pair(rank[b.ns], b.file_id);
  };
  if (!std::ranges::is_sorted(records_, index_order)) std::ranges::sort(records_, index_order);

  // Each maximal run of one namespace becomes a span.
  std::vector<QvaNamespaceIndexEntry> spans;
  for (std::uint32_t i = 0; i < records_.size(); ++i) {
    const auto& ns = namespaces_[records_[i].ns].ns.bytes();
    if (spans.empty() || spans.back().ns != ns) spans.push_back({ns, i, 0});
    ++spans.back().entry_count;
  }

  const std::uint64_t metadata_offset = position_;
  BinWriter w;
  w.write_u32(static_cast<std::uint32_t>(spans.size()));
  for (const auto& span : spans) span.write(w);
  const std::uint64_t index_offset = metadata_offset + w.position();
  // The index goes out in pieces, not as one buffer the size of the whole.
  constexpr std::size_t PIECE_BYTES = 1 << 16;
  for (const auto& record : records_) {
    QvaEntry entry;
    entry.ns = namespaces_[record.ns].ns.bytes();
    entry.file_id = record.file_id;
    entry.type_id = record.type_id;
    entry.offset = record.offset;
    entry.size = record.size;
    entry.comp_size = record.comp_size;
    entry.flags = record.flags;
    entry.write(w);
    if (w.position() >= PIECE_BYTES) {
      QV_CHECK(write_all(w.bytes()));
      w = BinWriter();
    }
  }
  QV_CHECK(write_all(w.bytes()));
  QV_CHECK(flush_pending());

  QvaHeader header;
  header.entry_count = static_cast<std::uint32_t>(records_.size());
  header.index_offset = index_offset;
  header.metadata_size = static_cast<std::uint32_t>(index_offset - metadata_offset);
  BinWriter hw;
  header.write(hw);
  QV_CHECK(write_fully(fd_, hw.bytes(), 0));

  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(DatError(IoError::from_errno(errno)));
  return {};
}

// ---- In-memory writer ---------------------------------------------------------------

void QvaWriter::set_compress(bool compress) { compress_ = compress; }

Result<void> QvaWriter::insert(std::string_view ns_text, std::uint32_t file_id, std::uint32_t type_id,
                               std::vector<std::uint8_t> data, bool pruned) {
  auto ns = ResourceNamespace::create(ns_text);
  if (!ns) return std::unexpected(std::move(ns.error()));
  QV_CHECK(check_stored_kind(ns_text, file_id, type_id));
  if (data.size() > UINT32_MAX) return std::unexpected(too_large(ns_text, file_id, data.size()));
  const auto [it, inserted] = entries_.try_emplace({*ns, file_id});
  if (!inserted) return std::unexpected(DatError::duplicate_namespaced_id(std::string(ns_text), file_id));
  it->second = Pending{type_id, std::move(data), pruned};
  return {};
}

Result<void> QvaWriter::add(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id,
                            std::vector<std::uint8_t> data) {
  return insert(ns, file_id, type_id, std::move(data), false);
}

Result<void> QvaWriter::add_pruned(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id,
                                   std::vector<std::uint8_t> data) {
  return insert(ns, file_id, type_id, std::move(data), true);
}

Result<void> QvaWriter::write(const std::filesystem::path& path) && {
  auto writer = QvaStreamWriter::create(path);
  if (!writer) return std::unexpected(std::move(writer.error()));
  writer->set_compress(compress_);
  writer->set_warning_handler(std::move(warn_));
  writer->set_buffered(true);
  // The map is already in index order, so entry data follows the index.
  for (auto& [key, pending] : entries_) {
    QV_CHECK(writer->write_entry(key.first.as_str(), key.second, pending.type_id, std::move(pending.data),
                                 pending.pruned));
  }
  entries_.clear();
  return std::move(*writer).finish();
}

}  // namespace quorvane
