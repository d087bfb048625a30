#pragma once
// What qv's exports read: the stacked sources as the export library sees
// them. qv export and the explorer both export through this, so a file
// the explorer serves has the bytes qv export writes.

#include <string_view>

#include "quorvane/export/model.hpp"
#include "sources.hpp"

namespace qv {

/// The source of an export of (ns, kind): a portal-kind resource is read
/// from `ns`; an interior cell or landblock from `ns` as the cell namespace,
/// with its shapes, surfaces and static objects from the portal namespace.
quorvane::ExportSource export_source(const SourceStack& stack, std::string_view ns, quorvane::DatFileType kind);

}  // namespace qv
