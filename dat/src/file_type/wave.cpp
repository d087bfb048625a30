#include "quorvane/dat/file_type/wave.hpp"

#include "quorvane/dat/binary.hpp"

#include <algorithm>

namespace quorvane {

namespace {

ReadResult<std::vector<std::uint8_t>> read_sized_bytes(BinReader& r, std::int32_t size) {
  QV_TRY(const auto bytes, r.read_bytes(static_cast<std::size_t>(std::max(size, 0))));
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// A RIFF chunk tag: four ASCII bytes, no terminator.
void write_tag(BinWriter& w, const char (&tag)[5]) {
  w.write_bytes(std::span(reinterpret_cast<const std::uint8_t*>(tag), 4));
}

}  // namespace

ReadResult<Wave> Wave::read(BinReader& r) {
  Wave w;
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

}  // namespace quorvane
