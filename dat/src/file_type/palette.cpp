#include "quorvane/dat/file_type/palette.hpp"

namespace quorvane {

namespace {

ReadResult<std::vector<std::uint32_t>> read_colors(BinReader& r) {
  const auto at = r.position();
  QV_TRY(const std::int32_t count, r.read_i32());
  if (count < 0) return std::unexpected(negative_count(at, count));
  return read_values<std::uint32_t>(r, static_cast<std::uint64_t>(count));
}

}  // namespace

ReadResult<Palette> Palette::read(BinReader& r) {
  Palette p;
  QV_FIELD(p.id, r.read_u32(), "id", "Palette");
  QV_FIELD(p.colors, read_colors(r), "colors", "Palette");
  return p;
}

Result<Palette> Palette::unpack(std::span<const std::uint8_t> bytes) {
  BinReader r(bytes);
  return read(r);
}

}  // namespace quorvane
