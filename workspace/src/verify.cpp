// Verify: every entry of every file of a workspace read back, each one that
// cannot be read kept as damage.
//
// An archive is taken a piece of its index at a time. Within a piece the
// entries are put in file order and neighbours are gathered into batches
// read with one call each (a batch spans at most 128 KiB; a gap of more
// than a few kilobytes, or an overlap, starts a new one); the pool's
// threads take batches, read each with one call and decode each entry from
// its part of the bytes into room of their own, kept from batch to batch
// (nothing is allocated or cleared per entry). While they work on a piece,
// the next piece's index is read and ordered beside them. Damage is taken
// once the piece is done, so it comes in index order whatever the
// threads' timing. An entry whose range lies outside the file, and every
// entry of a batch whose read fails, is read alone, so each failure names
// its own entry with the reader's own text.
//
// Checks of an entry beyond reading it (such as whether its stored kind
// agrees with its id) belong in check_entry, which sees every entry.

#include <algorithm>
#include <numeric>
#include <optional>

#include <fmt/format.h>

#include "workspace_state.hpp"

namespace quorvane {

namespace {

/// Index slots taken at once: the memory verify needs stays the same
/// whatever the number of entries (about 25 MiB in all). Each piece ends
/// with the threads waiting for its last batch; at a quarter of this size
/// those waits cost a fifth of the run on two threads.
constexpr std::uint32_t SLOTS_PER_PIECE = 32768;
/// The most bytes one batch reads (a larger entry is read alone): small
/// enough that a piece makes a few dozen batches, which the threads share
/// out evenly, large enough that a read costs little beside its copy.
constexpr std::uint64_t BATCH_BYTES = 128 << 10;
/// The widest gap between neighbours that one read still covers.
constexpr std::uint64_t MAX_GAP = 4096;

/// What reading one entry gave: its length, or why it failed.
using Outcome = std::optional<Result<std::size_t>>;

Result<std::size_t> length_of(const Result<std::vector<std::uint8_t>>& data) {
  if (!data) return std::unexpected(data.error());
  return data->size();
}

/// Neighbouring entries of a piece, read together: positions [first, end)
/// of the piece's file order, covering [offset, offset + size) of the file.
struct Batch {
  std::size_t first = 0, end = 0;
  std::uint64_t offset = 0, size = 0;
  bool alone = false;  ///< read with read_entry_data (a range outside the file)
};

std::vector<Batch> batches_of(const std::vector<QvaEntry>& entries, const std::vector<std::uint32_t>& order,
                              std::uint64_t file_len) {
  std::vector<Batch> batches;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const auto& entry = entries[order[k]];
    const bool inside = entry.offset <= file_len && entry.comp_size <= file_len - entry.offset;
    if (!batches.empty() && inside && !batches.back().alone) {
      auto& batch = batches.back();
      const std::uint64_t batch_end = batch.offset + batch.size;
      const std::uint64_t entry_end = entry.offset + entry.comp_size;
      if (entry.offset >= batch_end && entry.offset - batch_end <= MAX_GAP && entry_end - batch.offset <= BATCH_BYTES) {
        batch.end = k + 1;
        batch.size = entry_end - batch.offset;
        continue;
      }
    }
    batches.push_back({k, k + 1, entry.offset, inside ? entry.comp_size : 0, !inside});
  }
  return batches;
}

/// A worker's room for a batch's stored bytes and an entry's decoded ones,
/// kept from one batch to the next.
struct Buffers {
  ReadBuffer stored, decoded;
};

/// Reads and decodes the entries of one batch into `outcomes` (by index
/// position within the piece).
void read_batch(const QvaReader& reader, const Batch& batch, const std::vector<QvaEntry>& entries,
                const std::vector<std::uint32_t>& order, std::vector<Outcome>& outcomes, Buffers& buffers) {
  const auto stored = batch.alone ? Result<std::span<const std::uint8_t>>()
                                  : reader.read_stored(batch.offset, batch.size, buffers.stored);
  for (std::size_t k = batch.first; k < batch.end; ++k) {
    const auto& entry = entries[order[k]];
    if (batch.alone || !stored) {
      outcomes[order[k]] = length_of(reader.read_entry_data(entry));
    } else {
      const auto bytes = stored->subspan(entry.offset - batch.offset, entry.comp_size);
      const auto decoded = QvaReader::decode_stored(entry, bytes, buffers.decoded);
      outcomes[order[k]] = decoded ? Result<std::size_t>(decoded->size()) : std::unexpected(decoded.error());
    }
  }
}

/// One piece of the index: its entries, in file order gathered into batches.
struct Piece {
  Result<std::vector<QvaEntry>> entries;
  std::vector<std::uint32_t> order;
  std::vector<Batch> batches;
};

Piece piece_of(const QvaReader& reader, std::uint32_t first_slot, std::uint32_t slots) {
  Piece piece{reader.entries(first_slot, slots), {}, {}};
  if (!piece.entries) return piece;
  const auto& entries = *piece.entries;
  piece.order.resize(entries.size());
  std::iota(piece.order.begin(), piece.order.end(), 0u);
  std::ranges::stable_sort(piece.order, {}, [&](std::uint32_t i) { return entries[i].offset; });
  piece.batches = batches_of(entries, piece.order, reader.file_len());
  return piece;
}

/// Entries done so far of every file, for PassControl::progress.
struct Tally {
  std::uint64_t done = 0, total = 0;
};

/// The checks of a read entry beyond reading it: an entry whose stored kind
/// contradicts its id would be listed and decoded as another kind.
std::optional<DatError> check_entry(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id) {
  auto kind = check_stored_kind(ns, file_id, type_id);
  if (kind) return std::nullopt;
  return std::move(kind.error());
}

Result<void> verify_archive(const std::string& path, const QvaReader& reader, const WorkerPool& pool,
                            const PassControl& control, VerifyReport& report, Tally& tally) {
  // The pieces in index order, each with its namespace.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;  // (first slot, slots)
  std::vector<std::string_view> piece_ns;
  for (const auto& span : reader.namespace_spans()) {
    for (std::uint32_t first = 0; first < span.entry_count; first += SLOTS_PER_PIECE) {
      pieces.emplace_back(span.start_index + first, std::min(SLOTS_PER_PIECE, span.entry_count - first));
      piece_ns.push_back(span.ns.as_str());
    }
  }
  std::vector<Buffers> buffers(pool.threads());
  std::optional<Piece> upcoming;
  if (!pieces.empty()) upcoming = piece_of(reader, pieces[0].first, pieces[0].second);
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    Piece piece = std::move(*upcoming);
    upcoming.reset();
    const auto [first_slot, slots] = pieces[p];
    if (!piece.entries) {
      return std::unexpected(piece.entries.error().in_context(fmt::format(
          "{}: index slots {} to {}: {}", path, first_slot, first_slot + slots - 1, piece.entries.error().to_string())));
    }
    const auto& entries = *piece.entries;
    std::vector<Outcome> outcomes(entries.size());
    // While the threads read and decode this piece, the next one's index is
    // read and put in file order beside them.
    bool complete = true;
    pool.invoke(
        [&] {
          if (p + 1 < pieces.size()) upcoming = piece_of(reader, pieces[p + 1].first, pieces[p + 1].second);
        },
        [&] {
          complete = pool.for_each(
              piece.batches.size(),
              [&](unsigned worker, std::size_t b) {
                read_batch(reader, piece.batches[b], entries, piece.order, outcomes, buffers[worker]);
              },
              control.cancel);
        });
    if (!complete) return {};
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& entry = entries[i];
      if (!*outcomes[i]) {
        report.damaged.add({path, std::string(piece_ns[p]), entry.file_id, outcomes[i]->error()});
        continue;
      }
      report.bytes += **outcomes[i];
      if (auto problem = check_entry(piece_ns[p], entry.file_id, entry.type_id)) {
        report.damaged.add({path, std::string(piece_ns[p]), entry.file_id, std::move(*problem)});
      }
    }
    report.entries += slots;
    tally.done += slots;
    if (control.progress) control.progress(tally.done, tally.total);
  }
  return {};
}

void verify_dat(const std::string& path, const DatDatabase& dat, const WorkerPool& pool, const PassControl& control,
                VerifyReport& report, Tally& tally) {
  // The directory is in id order.
  const auto entries = dat.files.entries();
  const std::string ns(dat.namespace_label());
  for (std::size_t first = 0; first < entries.size(); first += SLOTS_PER_PIECE) {
    const std::size_t count = std::min<std::size_t>(SLOTS_PER_PIECE, entries.size() - first);
    std::vector<Outcome> outcomes(count);
    const bool complete = pool.for_each(
        count, [&](unsigned, std::size_t i) { outcomes[i] = length_of(dat.get_file(entries[first + i].id)); },
        control.cancel);
    if (!complete) return;
    for (std::size_t i = 0; i < count; ++i) {
      if (*outcomes[i]) {
        report.bytes += **outcomes[i];
      } else {
        report.damaged.add({path, ns, entries[first + i].id, outcomes[i]->error()});
      }
    }
    report.entries += count;
    tally.done += count;
    if (control.progress) control.progress(tally.done, tally.total);
  }
}

}  // namespace

Result<VerifyReport> Workspace::verify(const PassControl& control) const {
  VerifyReport report;
  Tally tally;
  for (const auto& file : state_->files) {
    if (const auto* archive = std::get_if<std::shared_ptr<const QvaReader>>(&file)) {
      tally.total += (*archive)->header().entry_count;
    } else {
      tally.total += std::get<std::shared_ptr<const DatDatabase>>(file)->files.size();
    }
  }
  for (std::size_t i = 0; i < state_->files.size(); ++i) {
    const auto path = state_->paths[i].string();
    const auto& file = state_->files[i];
    if (const auto* archive = std::get_if<std::shared_ptr<const QvaReader>>(&file)) {
      auto verified = verify_archive(path, **archive, state_->pool, control, report, tally);
      if (!verified) return std::unexpected(std::move(verified.error()));
    } else {
      verify_dat(path, *std::get<std::shared_ptr<const DatDatabase>>(file), state_->pool, control, report, tally);
    }
    if (control.cancel.stop_requested()) break;
  }
  return report;
}

}  // namespace quorvane
