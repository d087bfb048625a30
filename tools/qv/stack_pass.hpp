#pragma once
// The whole-stack passes of qv (refs --used-by, find, sql): the library's
// reference index of an opened stack, with progress on stderr.

#include <string>

#include "quorvane/export/reference_index.hpp"
#include "sources.hpp"

namespace qv {

/// The reference index of the whole stack, built on every core, with a
/// progress line labelled `label` while it runs; archive index damage fails
/// naming the damaged file.
quorvane::ReferenceIndex index_stack(const SourceStack& stack, const std::string& label);

}  // namespace qv
