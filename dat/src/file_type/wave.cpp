/*
 * Reads and writes wave resources and converts them to and from RIFF WAVE files. A stored wave is
 * a u32 id, a signed header size and data size, then that many header bytes and that many sample
 * bytes. format() parses the header as a WAVE format block, and to_riff_wav places header and data
 * as the 'fmt ' and 'data' chunks of a RIFF file. from_wav goes the other way and takes the id
 * from its caller. pack writes the layout read parses, with both sizes recomputed from the
 * vectors.
 */
#include "quorvane/dat/file_type/wave.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace quorvane {

namespace {

// A negative size reads zero bytes instead of failing, so a size of -4 yields an empty vector and
// leaves the reader where it was.
ReadResult<std::vector<std::uint8_t>> read_sized_bytes(BinReader& r, std::int32_t size) {
  QV_TRY(const auto bytes, r.read_bytes(static_cast<std::size_t>(std::max(size, 0))));
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// A RIFF chunk tag: four ASCII bytes, no terminator.
void write_tag(BinWriter& w, const char (&tag)[5]) {
  // Only the first four characters of the literal are written; its terminating zero is left out.
  w.write_bytes(std::span(reinterpret_cast<const std::uint8_t*>(tag), 4));
}

}  // namespace

ReadResult<Wave> Wave::read(BinReader& r) {
  Wave w;
  // The two sizes are read before the byte runs they measure, so this order of fields must stay.
  QV_FIELD(w.id, r.read_u32(), "id", "Wave");
  QV_FIELD(w.header_size, r.read_i32(), "header_size", "Wave");
  QV_FIELD(w.data_size, r.read_i32(), "data_size", "Wave");
  QV_FIELD(w.header, read_sized_bytes(r, w.header_size), "header", "Wave");
  QV_FIELD(w.data, read_sized_bytes(r, w.data_size), "data", "Wave");
  return w;
}

Result<Wave> Wave::unpack(std::span<const std::uint8_t> bytes) {
  BinReader r(bytes);
  return read(r);
}

std::optional<WaveFormat> Wave::format() const {
  // 18 bytes is the sum of the seven fields below (2+2+4+4+2+2+2), so each dereference that
  // follows has its bytes.
  if (header.size() < 18) return std::nullopt;
  BinReader r(header);
  WaveFormat f;
  f.format_tag = *r.read_u16();
  f.num_channels = *r.read_u16();
  f.sample_rate = *r.read_u32();
  f.avg_bytes_per_sec = *r.read_u32();
  f.block_align = *r.read_u16();
  f.bits_per_sample = *r.read_u16();
  f.extra_size = *r.read_u16();
  return f;
}

std::vector<std::uint8_t> Wave::to_riff_wav() const {
  BinWriter w;
  write_tag(w, "RIFF");
  // The RIFF length counts "WAVE" (4 bytes) and the two chunk headers (8 bytes each), which gives
  // the 20, plus both bodies: an 18-byte header and 1000 data bytes give 1038.
  w.write_u32(static_cast<std::uint32_t>(header.size() + data.size() + 20));
  write_tag(w, "WAVE");
  write_tag(w, "fmt ");
  w.write_u32(static_cast<std::uint32_t>(header.size()));
  w.write_bytes(header);
  write_tag(w, "data");
  w.write_u32(static_cast<std::uint32_t>(data.size()));
  w.write_bytes(data);
  return std::move(w).take();
}

std::vector<std::uint8_t> Wave::pack() const {
  BinWriter w;
  w.write_u32(id);
  // Both sizes come from the vectors, not from header_size and data_size, so a stale stored size
  // cannot reach the output.
  w.write_i32(static_cast<std::int32_t>(header.size()));
  w.write_i32(static_cast<std::int32_t>(data.size()));
  w.write_bytes(header);
  w.write_bytes(data);
  return std::move(w).take();
}

// A RIFF file is "RIFF", a u32 length, "WAVE", then chunks: a four-letter
// tag, a u32 length and that many bytes, padded to an even length by one
// zero byte. Waves exported by to_riff_wav carry no pad byte, so a pad is
// skipped only where it is zero (a chunk tag never starts with one).
Result<Wave> Wave::from_wav(std::span<const std::uint8_t> file, std::uint32_t id) {
  auto invalid = [](std::string what) { return std::unexpected(DatError::other("not a usable WAV file: " + what)); };
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
    return invalid("it does not start with RIFF....WAVE");
  }
  std::optional<std::span<const std::uint8_t>> fmt_chunk, data_chunk;
  std::size_t at = 12;
  // Scanning stops once both chunks are found or fewer than 8 bytes remain for another chunk
  // header.
  while (at + 8 <= file.size() && !(fmt_chunk && data_chunk)) {
    const std::uint32_t length = load_le<std::uint32_t>(file.data() + at + 4);
    const std::string_view tag(reinterpret_cast<const char*>(file.data() + at), 4);
    // Written as a subtraction so it cannot overflow; the loop condition already guarantees at + 8
    // <= file.size().
    if (length > file.size() - at - 8) {
      return invalid(fmt::format("its '{}' chunk at offset {} holds {} bytes, past the end of the file", tag, at, length));
    }
    const auto body = file.subspan(at + 8, length);
    // If a tag repeats, the first chunk with that tag is the one kept.
    if (tag == "fmt " && !fmt_chunk) fmt_chunk = body;
    if (tag == "data" && !data_chunk) data_chunk = body;
    at += 8 + std::size_t{length};
    if (length % 2 == 1 && at < file.size() && file[at] == 0) ++at;
  }
  if (!fmt_chunk) return invalid("it has no 'fmt ' chunk");
  if (!data_chunk) return invalid("it has no 'data' chunk");
  // The limit keeps the size within the i32 data_size field that pack writes.
  if (data_chunk->size() > INT32_MAX) return invalid("its samples exceed 2 GiB, more than a wave holds");
  if (fmt_chunk->size() < 16) return invalid(fmt::format("its 'fmt ' chunk is {} bytes, under 16", fmt_chunk->size()));
  Wave w;
  w.id = id;
  w.header.assign(fmt_chunk->begin(), fmt_chunk->end());
  // A 16-byte PCM format block (tag 1) is padded to 18 bytes with a zero extra_size, which
  // format() needs before it will parse it.
  if (w.header.size() == 16 && load_le<std::uint16_t>(w.header.data()) == 1) w.header.resize(18, 0);
  w.data.assign(data_chunk->begin(), data_chunk->end());
  // The stored sizes are set from the vectors, so pack and this struct agree.
  w.header_size = static_cast<std::int32_t>(w.header.size());
  w.data_size = static_cast<std::int32_t>(w.data.size());
  return w;
}

}  // namespace quorvane
