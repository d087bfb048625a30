/*
 * Builds archives in the QVA layout for tests, plus helpers to read and overwrite their header.
 * build_qva sorts the entry specs and reserves a 24-byte header. It then writes the stored entry
 * bodies, a table of namespace runs and a fixed-width index, and fills in the header last, once
 * its offsets are known. zstd_frame makes the optional compressed bodies. random_archive_entries
 * makes specs that depend only on the generator state. qva_layout, patch_u32 and patch_u64 read
 * and overwrite little-endian header fields so a test can break an archive on purpose.
 */
#include "quorvane/dat/catalogue.hpp"
#include "quorvane/testing/archive_kit.hpp"

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>
#include <zstd.h>

#include "kit_values.hpp"

namespace quorvane::testing {

namespace {

void put_u8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Writes a namespace as exactly 32 bytes, zero-padded; an empty label or one longer than 32
// throws, so every index and run record keeps its fixed width.
void put_ns(std::vector<std::uint8_t>& out, const std::string& ns) {
  if (ns.empty() || ns.size() > 32) throw std::invalid_argument("namespace label must be 1 to 32 bytes");
  out.insert(out.end(), ns.begin(), ns.end());
  out.insert(out.end(), 32 - ns.size(), 0);
}

// Reads `width` bytes at `offset` as a little-endian unsigned value; for example the bytes 01 02
// at width 2 give 0x0201.
std::uint64_t get_le(std::span<const std::uint8_t> bytes, std::size_t offset, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= std::uint64_t{bytes[offset + i]} << (8 * i);
  return v;
}

}  // namespace

// With `declare_size` the one-shot compressor records the content size in the frame header;
// without it a streaming context is told to leave the size out. Both use level 3.
std::vector<std::uint8_t> zstd_frame(std::span<const std::uint8_t> data, bool declare_size) {
  if (declare_size) {
    std::vector<std::uint8_t> out(ZSTD_compressBound(data.size()));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd compression failed");
    out.resize(n);
    return out;
  }
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  std::vector<std::uint8_t> out(ZSTD_compressBound(data.size()));
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  ZSTD_inBuffer input{data.data(), data.size(), 0};
  // With ZSTD_e_end and an output buffer of the full bound, a return of 0 means the frame is
  // complete; any data left unflushed counts as failure.
  const std::size_t left = ZSTD_compressStream2(cctx, &output, &input, ZSTD_e_end);
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(left) || left != 0) throw std::runtime_error("zstd compression failed");
  out.resize(output.pos);
  return out;
}

std::vector<std::uint8_t> build_qva(std::vector<ArchiveEntrySpec> entries, bool compress) {
  auto padded = [](const std::string& ns) {
    std::string p = ns;
    p.resize(32, '\0');
    return p;
  };
  // Orders by namespace, taken as 32 zero-padded bytes compared unsigned, then by file id; the
  // stable sort keeps equal keys in their given order.
  std::stable_sort(entries.begin(), entries.end(), [&](const ArchiveEntrySpec& a, const ArchiveEntrySpec& b) {
    const auto pa = padded(a.ns), pb = padded(b.ns);
    const int c = std::memcmp(pa.data(), pb.data(), 32);  // unsigned byte-wise
    return c != 0 ? c < 0 : a.file_id < b.file_id;
  });

  // Reserves the 24-byte header, which is copied in at the end once the offsets are known.
  std::vector<std::uint8_t> out(24, 0);
  std::vector<std::uint8_t> index;
  for (const auto& e : entries) {
    std::vector<std::uint8_t> stored = e.data;
    std::uint8_t flags = e.pruned ? 4 : 0;
    // A body is stored compressed, with flag bit 1, only when its frame is strictly smaller than
    // the raw data; flag 4 marks a pruned entry either way.
    if (compress) {
      auto frame = zstd_frame(e.data);
      if (frame.size() < e.data.size()) {
        stored = std::move(frame);
        flags |= 1;
      }
    }
    // Each index record is 60 bytes: namespace, file id, type id, the body's u64 offset from the
    // archive start, raw size, stored size, flags and three zero bytes.
    put_ns(index, e.ns);
    put_u32(index, e.file_id);
    put_u32(index, e.type_id);
    put_u64(index, out.size());
    put_u32(index, static_cast<std::uint32_t>(e.data.size()));
    put_u32(index, static_cast<std::uint32_t>(stored.size()));
    put_u8(index, flags);
    put_u8(index, 0);
    put_u8(index, 0);
    put_u8(index, 0);
    out.insert(out.end(), stored.begin(), stored.end());
  }

  // Because the entries are sorted, each namespace forms one run of consecutive index records; the
  // run table gives each run's first record and its record count.
  std::vector<std::pair<std::string, std::uint32_t>> runs;  // namespace, length
  for (const auto& e : entries) {
    if (runs.empty() || runs.back().first != e.ns) runs.emplace_back(e.ns, 0);
    ++runs.back().second;
  }
  const std::uint64_t metadata_offset = out.size();
  // The metadata is a u32 run count followed by 40 bytes per run, so two namespaces give 84 bytes.
  put_u32(out, static_cast<std::uint32_t>(runs.size()));
  std::uint32_t start = 0;
  for (const auto& [ns, length] : runs) {
    put_ns(out, ns);
    put_u32(out, start);
    put_u32(out, length);
    start += length;
  }
  const std::uint64_t index_offset = out.size();
  out.insert(out.end(), index.begin(), index.end());

  // Header: magic, version 2, entry count, u64 index offset, and the metadata length taken as the
  // gap between metadata and index. That is 24 bytes in all, copied over the reserved start.
  std::vector<std::uint8_t> header = {'Q', 'V', 'A', 0};
  put_u32(header, 2);
  put_u32(header, static_cast<std::uint32_t>(entries.size()));
  put_u64(header, index_offset);
  put_u32(header, static_cast<std::uint32_t>(index_offset - metadata_offset));
  std::copy(header.begin(), header.end(), out.begin());
  return out;
}

std::vector<ArchiveEntrySpec> random_archive_entries(std::mt19937& rng, std::size_t count, std::size_t min_len,
                                                     std::size_t max_len, const std::vector<std::string>& namespaces) {
  std::vector<ArchiveEntrySpec> out;
  out.reserve(count);
  std::set<std::pair<std::string, std::uint32_t>> used;
  std::uniform_int_distribution<std::size_t> length(min_len, max_len);
  std::uniform_int_distribution<int> byte(0, 255);
  while (out.size() < count) {
    ArchiveEntrySpec e;
    // Namespaces are assigned in turn by output position, so a rejected duplicate (namespace, id)
    // pair draws a new id under the same namespace.
    e.ns = namespaces[out.size() % namespaces.size()];
    e.file_id = static_cast<std::uint32_t>(rng());
    if (!used.emplace(e.ns, e.file_id).second) continue;
    e.type_id = static_cast<std::uint32_t>(rng() % 0x40);
    // Writers refuse a kind that contradicts the id: a retail id keeps its own.
    if (const auto kind = kind_of(e.ns, e.file_id); kind && (e.ns == EOR_PORTAL_NAMESPACE || e.ns == EOR_CELL_NAMESPACE)) {
      e.type_id = value_of(*kind);
    }
    e.data.resize(length(rng));
    // Half the entries alternate two byte values in runs of 16, which compresses well; the rest
    // are uniform random bytes.
    if (rng() % 2 == 0) {
      // Runs of a few values: compresses well.
      const auto a = static_cast<std::uint8_t>(byte(rng)), b = static_cast<std::uint8_t>(byte(rng));
      for (std::size_t i = 0; i < e.data.size(); ++i) e.data[i] = (i / 16) % 2 == 0 ? a : b;
    } else {
      for (auto& v : e.data) v = static_cast<std::uint8_t>(byte(rng));
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Returns the entry count at offset 8, the index offset at 12 and the metadata length at 20, the
// places where build_qva writes them.
QvaLayout qva_layout(std::span<const std::uint8_t> archive) {
  if (archive.size() < 24) throw std::invalid_argument("archive shorter than its header");
  return QvaLayout{static_cast<std::uint32_t>(get_le(archive, 8, 4)), get_le(archive, 12, 8),
                   static_cast<std::uint32_t>(get_le(archive, 20, 4))};
}

// Overwrites four little-endian bytes; `at` throws std::out_of_range when the field runs past the
// buffer.
void patch_u32(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

void patch_u64(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace quorvane::testing
