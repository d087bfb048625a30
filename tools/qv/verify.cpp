// qv verify: read every entry of an archive (or a DAT database) back and
// report each one that cannot be read, or whose stored kind contradicts
// its id, in index (or id) order.
//
// An archive is taken a piece of its index at a time. Within a piece the
// entries are put in file order and neighbours are gathered into batches
// read with one call each (a batch spans at most 128 KiB; a gap of more
// than a few kilobytes, or an overlap, starts a new one); the worker
// threads take batches, read each with one call and decode each entry from
// its part of the bytes into room of their own, kept from batch to batch
// (nothing is allocated or cleared per entry). While they work on a piece,
// the next piece's index is read and ordered beside them. Reports wait
// until the piece is done, so they come in index order whatever the
// threads' timing. An entry whose range lies outside the file,
// and every entry of a batch whose read fails, is read alone, so each
// failure names its own entry with the reader's own text.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <numeric>
#include <optional>
#include <thread>

#include "output.hpp"
#include "progress.hpp"
#include "qv.hpp"
#include "sources.hpp"

namespace qv {

using namespace quorvane;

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

void report(const std::string& path, std::string_view ns, std::uint32_t id, const DatError& error) {
  std::fprintf(stderr, "%s\n", fmt::format("{}: {}:0x{:08X}: {}", path, ns, id, error.to_string()).c_str());
}

Result<std::size_t> length_of(const Result<std::vector<std::uint8_t>>& data) {
  if (!data) return std::unexpected(data.error());
  return data->size();
}

/// Runs job(worker, i) for i in 0 .. count - 1 on `threads` threads (this
/// one among them), worker being the thread's number.
template <class Job>
void run_jobs(std::size_t count, unsigned threads, const Job& job) {
  std::atomic<std::size_t> next{0};
  const auto work = [&](unsigned worker) {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) job(worker, i);
  };
  std::vector<std::jthread> helpers;
  for (unsigned t = 1; t < std::min<std::size_t>(threads, count); ++t) helpers.emplace_back(work, t);
  work(0);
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

struct Totals {
  std::uint64_t entries = 0, damaged = 0, bytes = 0;
};

Totals verify_archive(const std::string& path, const QvaReader& reader, unsigned threads) {
  Totals totals{.entries = reader.header().entry_count};
  Progress progress("verify", totals.entries);
  std::uint64_t done = 0;
  // The pieces in index order, each with its namespace.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;  // (first slot, slots)
  std::vector<std::string_view> piece_ns;
  for (const auto& span : reader.namespace_spans()) {
    for (std::uint32_t first = 0; first < span.entry_count; first += SLOTS_PER_PIECE) {
      pieces.emplace_back(span.start_index + first, std::min(SLOTS_PER_PIECE, span.entry_count - first));
      piece_ns.push_back(span.ns.as_str());
    }
  }
  std::vector<Buffers> buffers(threads);
  // While the threads read and decode one piece, the next one's index is
  // read and put in file order beside them.
  std::future<Piece> upcoming;
  if (!pieces.empty())
    upcoming = std::async(std::launch::async, piece_of, std::cref(reader), pieces[0].first, pieces[0].second);
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    Piece piece = upcoming.get();
    if (p + 1 < pieces.size()) {
      upcoming = std::async(std::launch::async, piece_of, std::cref(reader), pieces[p + 1].first, pieces[p + 1].second);
    }
    const auto [first_slot, slots] = pieces[p];
    if (!piece.entries) {
      progress.finish();
      fail(fmt::format("{}: index slots {} to {}: {}", path, first_slot, first_slot + slots - 1,
                       piece.entries.error().to_string()));
    }
    const auto& entries = *piece.entries;
    std::vector<Outcome> outcomes(entries.size());
    run_jobs(piece.batches.size(), threads, [&](unsigned worker, std::size_t b) {
      read_batch(reader, piece.batches[b], entries, piece.order, outcomes, buffers[worker]);
    });
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // An entry that reads back but whose stored kind contradicts its id
      // is damage too: readers would list and decode it as another kind.
      if (*outcomes[i]) {
        if (auto kind = check_stored_kind(piece_ns[p], entries[i].file_id, entries[i].type_id); !kind) {
          outcomes[i] = std::unexpected(std::move(kind.error()));
        }
      }
      if (*outcomes[i]) {
        totals.bytes += **outcomes[i];
      } else {
        progress.finish();
        report(path, piece_ns[p], entries[i].file_id, outcomes[i]->error());
        ++totals.damaged;
      }
    }
    done += slots;
    progress.update(done, totals.bytes, totals.bytes);
  }
  return totals;
}

Totals verify_dat(const OpenedFile& file, unsigned threads) {
  // The directory is in id order.
  const auto entries = file.dat->files.entries();
  Totals totals{.entries = entries.size()};
  Progress progress("verify", totals.entries);
  for (std::size_t first = 0; first < entries.size(); first += SLOTS_PER_PIECE) {
    const std::size_t count = std::min<std::size_t>(SLOTS_PER_PIECE, entries.size() - first);
    std::vector<Outcome> outcomes(count);
    run_jobs(count, threads,
             [&](unsigned, std::size_t i) { outcomes[i] = length_of(file.dat->get_file(entries[first + i].id)); });
    for (std::size_t i = 0; i < count; ++i) {
      if (*outcomes[i]) {
        totals.bytes += **outcomes[i];
      } else {
        progress.finish();
        report(file.path, file.dat_namespace, entries[first + i].id, outcomes[i]->error());
        ++totals.damaged;
      }
    }
    progress.update(first + count, totals.bytes, totals.bytes);
  }
  return totals;
}

struct VerifyOptions {
  std::string path;
  unsigned threads = 2;
};

void run_verify(const VerifyOptions& options) {
  const auto file = open_file(options.path);
  const auto totals = file.qva ? verify_archive(options.path, *file.qva, options.threads)
                               : verify_dat(file, options.threads);
  if (totals.damaged != 0) {
    fail(fmt::format("{}: {} of {} entries damaged", options.path, totals.damaged, totals.entries));
  }
  qv::print("{}: {} entries read, {} bytes, no damage\n", options.path, totals.entries, totals.bytes);
}

}  // namespace

void register_verify_command(CLI::App& app) {
  auto options = std::make_shared<VerifyOptions>();
  auto* verify = app.add_subcommand("verify", "Read every entry back and report each damaged one");
  verify->add_option("FILE", options->path, "a .qva archive (or a DAT database)")->required();
  verify->add_option("--threads", options->threads, "threads reading and decoding (default 2)")
      ->check(CLI::Range(1u, 64u));
  verify->callback([options] { run_verify(*options); });
}

}  // namespace qv
