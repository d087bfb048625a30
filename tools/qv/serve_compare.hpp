#pragma once
// qv serve A --compare B: the served stack A beside another version B of
// it. What differs is the library's comparison (stack_diff.hpp), made once
// in the background after start, with B as the old side and A as the new
// one: an entry only A serves is "added", one only B serves "removed", and
// a changed field's old value is B's.

#include <cstdint>
#include <memory>
#include <string_view>

#include "quorvane/export/stack_diff.hpp"
#include "serve_background.hpp"
#include "sources.hpp"

namespace qv {

class BackgroundCompare {
 public:
  /// Starts comparing `other` with `served`, whose index is `served_entries`.
  /// Fails with one line when other's index cannot be read.
  BackgroundCompare(const SourceStack& served, const quorvane::EntryIndex& served_entries, SourceStack other);

  const SourceStack& other() const { return other_; }
  /// Every key of the other stack.
  const quorvane::EntryIndex& other_entries() const { return other_entries_; }
  /// The comparison once made; until then null, and `waiting` is the answer that says so.
  std::shared_ptr<const quorvane::StackDiff> diff(quorvane::Json& waiting) const { return pass_.result(waiting); }

 private:
  SourceStack other_;
  quorvane::EntryIndex other_entries_;
  BackgroundPass<quorvane::StackDiff> pass_;
};

/// The entry of `diff` for (ns, id); null when the key is the same on both sides or on neither.
const quorvane::EntryDiff* change_of(const quorvane::StackDiff& diff, std::string_view ns, std::uint32_t id);

}  // namespace qv
