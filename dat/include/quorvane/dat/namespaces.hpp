#pragma once
// Which namespace a request goes to: the one named, checked against the
// source, or without one the first that holds the id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/dat/error.hpp"
#include "quorvane/dat/resource.hpp"

namespace quorvane {

/// The namespace a request for `file_id` without one goes to: the first of
/// the portal namespace and then the source's own namespaces that holds the
/// id; when none does, the source's first namespace (so that the error names
/// it), or the portal namespace for a source that lists none.
std::string default_namespace(const ResourceSource& source, std::uint32_t file_id);

/// The namespace a request for `file_id` goes to: `ns` when given and the
/// source holds it, else InvalidNamespace naming the ones it holds ("the
/// source holds no namespace 'xyz' (it holds: eor/portal)"); without `ns`,
/// default_namespace.
Result<std::string> resolve_namespace(const ResourceSource& source, std::optional<std::string_view> ns,
                                      std::uint32_t file_id);

}  // namespace quorvane
