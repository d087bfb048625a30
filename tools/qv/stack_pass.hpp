#pragma once
// The whole-stack passes of qv (refs --used-by, find, diff, sql): qv's
// opened files handed to the library's passes, with progress on stderr.

#include <string>

#include "quorvane/export/reference_index.hpp"
#include "quorvane/export/stacked_sources.hpp"
#include "sources.hpp"

namespace qv {

/// The library's view of an opened stack (the same files and resolver).
quorvane::StackedSources stacked_sources(const SourceStack& stack);

/// Every key of the stack once; archive index damage fails naming the stack's first file.
quorvane::StackListing list_stack(const SourceStack& stack);

/// The reference index of the whole stack, built on every core, with a
/// progress line labelled `label` while it runs.
quorvane::ReferenceIndex index_stack(const SourceStack& stack, const std::string& label);

}  // namespace qv
