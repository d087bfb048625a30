#pragma once
// The whole-stack passes of qv (refs --used-by, find, sql): the library's
// reference index of an opened stack, with progress on stderr.

#include <string>

#include "quorvane/export/reference_index.hpp"
#include "sources.hpp"

namespace qv {

/// The workspace's reference index of the whole stack, with a progress
/// line labelled `label` while it is built; archive index damage fails
/// naming the damaged file.
const quorvane::ReferenceIndex& index_stack(const SourceStack& stack, const std::string& label);

/// Ends a pass that met damage: its entries on stderr, then a failure
/// line, so that qv exits 1 after printing what it could.
void fail_on_damage(const SourceStack& stack, const quorvane::Damage& damage);

}  // namespace qv
