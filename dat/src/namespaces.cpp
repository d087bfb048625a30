#include "quorvane/dat/namespaces.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quorvane {

std::string default_namespace(const ResourceSource& source, std::uint32_t file_id) {
  const auto own = source.namespaces();
  if (source.exists_by_key({EOR_PORTAL_NAMESPACE, file_id})) return std::string(EOR_PORTAL_NAMESPACE);
  for (const auto& ns : own) {
    if (ns != EOR_PORTAL_NAMESPACE && source.exists_by_key({ns, file_id})) return ns;
  }
  return own.empty() ? std::string(EOR_PORTAL_NAMESPACE) : own.front();
}

Result<std::string> resolve_namespace(const ResourceSource& source, std::optional<std::string_view> ns,
                                      std::uint32_t file_id) {
  if (!ns) return default_namespace(source, file_id);
  // The list of namespaces is made only for the error: a fetch asks this
  // first, and Python asks it holding its interpreter lock.
  if (source.has_namespace(*ns)) return std::string(*ns);
  const auto held = source.namespaces();
  if (std::ranges::find(held, *ns) != held.end()) return std::string(*ns);
  return std::unexpected(DatError::invalid_namespace(
      fmt::format("the source holds no namespace '{}' (it holds: {})", *ns, fmt::join(held, ", "))));
}

}  // namespace quorvane
