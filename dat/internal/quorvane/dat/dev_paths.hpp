#pragma once
// Where a developer's retail databases lie, for tests that need retail data.
// The fallback is a path under the source tree fixed when the library is
// built, so this is a private header: an installed library has no source tree.

#include <filesystem>
#include <optional>

namespace quorvane {

/// Where a retail portal database lies: the path in QUORVANE_PORTAL_DAT when
/// it is set and exists, else dats/portal.dat under the source tree's parent
/// directory (fixed when the library is built) when that exists, else none.
/// Existence is checked without opening the file.
std::optional<std::filesystem::path> get_portal_dat_path();

}  // namespace quorvane
