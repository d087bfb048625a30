#pragma once
// Keep rules for reduced archives. A manifest answers, for each candidate
// resource (namespace, file id, kind), whether a reduced archive keeps it.
// It reads no files; the caller walks the databases and asks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/dat/file_type/file_type.hpp"

namespace quorvane {

/// A conjunction of optional conditions; an absent condition matches anything.
struct ManifestRule {
  std::optional<std::string> ns;             ///< exact namespace label
  std::optional<std::uint32_t> file_id;      ///< exact id
  std::optional<DatFileType> file_type;      ///< exact kind

  /// True when every present condition holds.
  bool matches(std::string_view ns, std::uint32_t file_id, DatFileType file_type) const;
  /// Equal when every field is.
  bool operator==(const ManifestRule&) const = default;
};

/// An ordered list of keep rules; a resource is kept when any rule matches.
struct StripperManifest {
  std::vector<ManifestRule> rules;  ///< the keep rules, any of which keeps a resource

  /// Some rule matches the namespace, the id and the kind.
  bool should_keep_entry(std::string_view ns, std::uint32_t file_id, DatFileType file_type) const;
  /// Some rule without a namespace condition matches the id and the kind.
  bool should_keep_file(std::uint32_t file_id, DatFileType file_type) const;
  /// Some rule keeps the kind as a whole: no namespace, no id, and this kind.
  bool should_keep(DatFileType file_type) const;

  /// What a process running world logic without rendering needs: meshes,
  /// setups, waves, environments, tables, regions, particle emitters,
  /// physics scripts and their tables, sound tables, terrain and cells.
  static StripperManifest logic_only();
  /// The five singleton game tables of the portal namespace.
  static StripperManifest micro();
  /// The micro tables plus the terrain and landblock information of the
  /// 3 x 3 landblocks around `spawn_landblock` (0xXXYY), clamped at the
  /// world edge.
  static StripperManifest boot(std::uint16_t spawn_landblock);
};

}  // namespace quorvane
