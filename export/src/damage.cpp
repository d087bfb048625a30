/*
 * Tallies damaged entries: count covers every one added or merged, while first keeps at most
 * MAX_LISTED of them, in arrival order from add and lowest ns then id after merge.
 */
#include "quorvane/export/damage.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace quorvane {

void Damage::add(DamagedEntry entry) {
  ++count;
  if (first.size() < MAX_LISTED) first.push_back(std::move(entry));
}

void Damage::merge(Damage more) {
  count += more.count;
  std::ranges::move(more.first, std::back_inserter(first));
  // Sorting before trimming keeps the same entries whichever side is merged into which.
  std::ranges::sort(first, {}, [](const DamagedEntry& e) { return std::pair<const std::string&, std::uint32_t>{e.ns, e.id}; });
  if (first.size() > MAX_LISTED) first.erase(first.begin() + MAX_LISTED, first.end());
}

std::string to_string(const DamagedEntry& entry) {
  return fmt::format("{}: {}:0x{:08X}: {}", entry.file, entry.ns, entry.id, entry.error.to_string());
}

}  // namespace quorvane
