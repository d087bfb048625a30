#include "stored_entries.hpp"

#include <algorithm>
#include <cstring>

#include "quorvane/dat/lrs.hpp"

namespace quorvane {

Result<std::vector<std::uint8_t>> StoredBatch::resource(const StoredEntry& entry) const {
  std::vector<std::uint8_t> stored;
  stored.reserve(static_cast<std::size_t>(entry.size));
  for (const auto piece : pieces(entry)) stored.insert(stored.end(), piece.begin(), piece.end());
  if (entry.compression == EntryFlags::LRS) return decompress_lrs(stored);
  if (entry.compression == EntryFlags::ZSTD) return QvaReader::decode_stored(entry.archive_entry, stored);
  return stored;
}

bool same_bytes(std::span<const std::span<const std::uint8_t>> x, std::span<const std::span<const std::uint8_t>> y) {
  std::size_t i = 0, j = 0, at_x = 0, at_y = 0;
  for (;;) {
    while (i < x.size() && at_x == x[i].size()) ++i, at_x = 0;
    while (j < y.size() && at_y == y[j].size()) ++j, at_y = 0;
    if (i == x.size() || j == y.size()) return i == x.size() && j == y.size();
    const auto n = std::min(x[i].size() - at_x, y[j].size() - at_y);
    if (std::memcmp(x[i].data() + at_x, y[j].data() + at_y, n) != 0) return false;
    at_x += n, at_y += n;
  }
}

StoredReader::StoredReader(const Catalogue& stack) : stack_(stack) {
  for (const auto& layer : stack.layers()) {
    Layer read{dynamic_cast<const DatDatabase*>(layer.source.get()),
               dynamic_cast<const QvaReader*>(layer.source.get()),
               {}};
    // An archive's index is read once (60 bytes an entry): looking each
    // entry up in the file would cost a read per probe of its search.
    if (read.archive) {
      if (auto index = read.archive->entries()) read.index = std::move(*index);
    }
    layers_.push_back(std::move(read));
  }
}

void StoredReader::read(std::span<const ListedEntry> run, StoredBatch& batch) const {
  using Place = StoredBatch::Place;
  batch.arena_.clear();
  batch.places_.assign(run.size(), Place{});
  batch.entries.assign(run.size(), StoredEntry{});
  batch.views_.resize(layers_.size());
  const auto append = [&](std::span<const std::uint8_t> bytes) {
    const auto offset = batch.arena_.size();
    batch.arena_.insert(batch.arena_.end(), bytes.begin(), bytes.end());
    return Place{Place::In::Arena, offset, bytes.size()};
  };
  std::vector<DatFileEntry> streams;
  std::vector<std::size_t> positions;
  std::vector<std::pair<QvaEntry, std::size_t>> frames;
  for (std::size_t l = 0; l < layers_.size(); ++l) {
    const auto& layer = layers_[l];
    std::size_t cursor = 0;  // where the last stream of this layer was found
    // This layer's DAT entries and archive entries, read together;
    // positions in `run`.
    streams.clear(), positions.clear(), frames.clear();
    for (std::size_t k = 0; k < run.size(); ++k) {
      const auto& entry = run[k];
      if (entry.layer != l) continue;
      if (layer.dat && entry.ns == layer.dat->namespace_label()) {
        const DatFileEntry* stream = find_in_dat(layer.dat->files.entries(), entry.file_id, cursor);
        if (stream == nullptr) {
          batch.entries[k] = std::unexpected(DatError::not_found(entry.file_id));
          continue;
        }
        batch.places_[k] = Place{Place::In::Views, l, streams.size()};
        batch.entries[k]->compression = stream->is_compressed() ? EntryFlags::LRS : std::uint8_t{0};
        streams.push_back(*stream);
      } else if (layer.archive) {
        auto found = find_in_archive(layer, entry.ns, entry.file_id);
        if (!found) {
          batch.entries[k] = std::unexpected(std::move(found.error()));
          continue;
        }
        frames.emplace_back(*found, k);
      } else {
        auto bytes = stack_.layers()[l].source->get_file_by_key(ResourceKey{entry.ns, entry.file_id});
        if (!bytes) {
          batch.entries[k] = std::unexpected(std::move(bytes.error()));
          continue;
        }
        batch.places_[k] = append(*bytes);
      }
    }
    if (!frames.empty()) read_frames(*layer.archive, frames, batch);
    if (!streams.empty()) layer.dat->view_files_data(streams, batch.views_[l]);
  }
  // Every read made, the pieces stay where they are: each entry's are listed.
  batch.pieces_.clear();
  for (std::size_t k = 0; k < run.size(); ++k) {
    auto& entry = batch.entries[k];
    if (!entry) continue;
    const auto& place = batch.places_[k];
    entry->first = batch.pieces_.size();
    if (place.in == Place::In::Arena) {
      if (place.size != 0) batch.pieces_.push_back(std::span(batch.arena_).subspan(place.at, place.size));
    } else {
      auto stream = batch.views_[place.at].stream(place.size);
      if (!stream) {
        entry = std::unexpected(std::move(stream.error()));
        continue;
      }
      batch.pieces_.insert(batch.pieces_.end(), stream->begin(), stream->end());
    }
    entry->last = batch.pieces_.size();
    entry->size = 0;
    for (const auto piece : batch.pieces(*entry)) entry->size += piece.size();
  }
}

/// The directory entry of `id` among `entries` (sorted by id), searched
/// from `cursor` onwards and leaving it there: a run's ids ascend and
/// mostly follow one another in the directory, so each is found a step or
/// two past the last, where a hashed lookup would miss the cache for every
/// one of half a million keys.
const DatFileEntry* StoredReader::find_in_dat(std::span<const DatFileEntry> entries, std::uint32_t id,
                                              std::size_t& cursor) {
  if (cursor >= entries.size() || entries[cursor].id > id) cursor = 0;
  // Gallop forward to a bound, then search the last stride.
  std::size_t low = cursor, step = 1;
  while (low + step < entries.size() && entries[low + step].id < id) {
    low += step;
    step *= 2;
  }
  const auto high = std::min(entries.size(), low + step + 1);
  const auto it = std::ranges::lower_bound(entries.begin() + static_cast<std::ptrdiff_t>(low),
                                           entries.begin() + static_cast<std::ptrdiff_t>(high), id, {},
                                           &DatFileEntry::id);
  cursor = static_cast<std::size_t>(it - entries.begin());
  return it != entries.end() && it->id == id ? &*it : nullptr;
}

/// An archive's entry for (ns, id), from its index in memory; the reader's
/// own search when that does not hold it.
Result<QvaEntry> StoredReader::find_in_archive(const Layer& layer, std::string_view ns, std::uint32_t id) {
  for (const auto& span : layer.archive->namespace_spans()) {
    if (layer.index.empty() || span.ns.as_str() != ns) continue;
    const auto first = layer.index.begin() + span.start_index, last = first + span.entry_count;
    const auto it = std::ranges::lower_bound(first, last, id, {}, &QvaEntry::file_id);
    if (it != last && it->file_id == id) return *it;
  }
  return layer.archive->find_entry_in_namespace(ns, id);
}

/// Reads the frames of an archive's entries (each with its position in the
/// run) into the batch's arena, neighbours in the file with one read. An
/// entry whose bytes cannot be read so is read on its own, for its own
/// error.
void StoredReader::read_frames(const QvaReader& archive, std::vector<std::pair<QvaEntry, std::size_t>>& frames,
                               StoredBatch& batch) {
  using Place = StoredBatch::Place;
  constexpr std::uint64_t MAX_GAP = 4096, MAX_READ = 1 << 20;
  std::ranges::stable_sort(frames, {}, [](const auto& frame) { return frame.first.offset; });
  const auto store = [&](std::size_t k, std::span<const std::uint8_t> bytes) {
    batch.places_[k] = Place{Place::In::Arena, batch.arena_.size(), bytes.size()};
    batch.arena_.insert(batch.arena_.end(), bytes.begin(), bytes.end());
  };
  for (std::size_t first = 0; first < frames.size();) {
    const std::uint64_t start = frames[first].first.offset;
    std::uint64_t end = start + frames[first].first.comp_size;
    std::size_t last = first + 1;
    for (; last < frames.size(); ++last) {
      const auto& entry = frames[last].first;
      if (entry.offset > end + MAX_GAP || entry.offset + entry.comp_size - start > MAX_READ) break;
      end = std::max(end, entry.offset + entry.comp_size);
    }
    // A range that wraps or passes the end is left to read_entry_data's checks.
    std::optional<std::span<const std::uint8_t>> stored;
    if (end >= start && end <= archive.file_len()) {
      if (auto read = archive.read_stored(start, static_cast<std::size_t>(end - start), batch.room_)) stored = *read;
    }
    for (std::size_t f = first; f < last; ++f) {
      const auto& [entry, k] = frames[f];
      if (stored) {
        store(k, stored->subspan(entry.offset - start, entry.comp_size));
        batch.entries[k]->compression = entry.is_compressed() ? EntryFlags::ZSTD : std::uint8_t{0};
        batch.entries[k]->archive_entry = entry;
        continue;
      }
      auto bytes = archive.read_entry_data(entry);
      if (!bytes) {
        batch.entries[k] = std::unexpected(std::move(bytes.error()));
        continue;
      }
      store(k, *bytes);
    }
    first = last;
  }
}

}  // namespace quorvane
