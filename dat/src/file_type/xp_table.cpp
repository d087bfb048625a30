/*
 * Parses an experience table. The header holds four signed list counts and an unsigned level
 * count. Each count is followed by a list of count + 1 entries: four u32 lists, then u64 xp and
 * u32 skill-credit lists that both have level_count + 1 entries. level_for_xp maps an xp total
 * onto one of these lists.
 */
#include "quorvane/dat/file_type/xp_table.hpp"

#include "quorvane/dat/binary.hpp"

namespace quorvane {

namespace {

// A 32-bit list of count + 1 entries, the sum taken in wrapping 32-bit
// signed arithmetic.
ReadResult<std::vector<std::uint32_t>> read_ranks(BinReader& r, std::int32_t count) {
  // For example, count -1 gives 0 entries, while count INT32_MAX wraps to a negative value and is
  // rejected below.
  const auto entries = static_cast<std::int32_t>(static_cast<std::uint32_t>(count) + 1u);
  if (entries < 0) return std::unexpected(negative_count(r.position(), entries));
  return read_values<std::uint32_t>(r, static_cast<std::uint64_t>(entries));
}

}  // namespace

ReadResult<XpTable> XpTable::read(BinReader& r) {
  XpTable t;
  QV_FIELD(t.id, r.read_u32(), "id", "XpTable");
  QV_FIELD(t.attribute_count, r.read_i32(), "attribute_count", "XpTable");
  QV_FIELD(t.vital_count, r.read_i32(), "vital_count", "XpTable");
  QV_FIELD(t.trained_skill_count, r.read_i32(), "trained_skill_count", "XpTable");
  QV_FIELD(t.specialized_skill_count, r.read_i32(), "specialized_skill_count", "XpTable");
  QV_FIELD(t.level_count, r.read_u32(), "level_count", "XpTable");
  QV_FIELD(t.attribute_xp_list, read_ranks(r, t.attribute_count), "attribute_xp_list", "XpTable");
  QV_FIELD(t.vital_xp_list, read_ranks(r, t.vital_count), "vital_xp_list", "XpTable");
  QV_FIELD(t.trained_skill_xp_list, read_ranks(r, t.trained_skill_count), "trained_skill_xp_list", "XpTable");
  QV_FIELD(t.specialized_skill_xp_list, read_ranks(r, t.specialized_skill_count), "specialized_skill_xp_list",
           "XpTable");
  const std::uint32_t levels = t.level_count + 1u;  // 0xFFFFFFFF wraps to no levels
  // Both per-level lists use the same length: the xp thresholds as u64 and the skill credits as
  // u32.
  QV_FIELD(t.character_level_xp_list, read_values<std::uint64_t>(r, levels), "character_level_xp_list", "XpTable");
  QV_FIELD(t.character_level_skill_credit_list, read_values<std::uint32_t>(r, levels),
           "character_level_skill_credit_list", "XpTable");
  return t;
}

Result<XpTable> XpTable::unpack(std::span<const std::uint8_t> bytes) {
  return unpack_resource(bytes, &XpTable::read);
}

// Scans from the end and returns the highest index whose threshold is at most xp. For example, {0,
// 100, 250} with xp 120 gives 1. An empty list, or an xp below every entry, gives 0.
std::uint32_t level_for_xp(std::span<const std::uint32_t> list, std::uint64_t xp) {
  for (std::size_t i = list.size(); i-- > 0;) {
    if (list[i] <= xp) return static_cast<std::uint32_t>(i);
  }
  return 0;
}

}  // namespace quorvane
