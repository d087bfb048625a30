#pragma once
// The reference index of the whole stack, for the explorer's "Used by"
// and its name search (serve_find.cpp), built in the background after the
// server starts (serve_background.hpp).

#include <cstdint>
#include <memory>
#include <string_view>

#include "quorvane/export/record_json.hpp"
#include "quorvane/export/reference_index.hpp"
#include "serve_background.hpp"
#include "sources.hpp"

namespace qv {

class BackgroundIndex {
 public:
  /// Starts building the index of `stack` over its `entries` (the stack's
  /// own EntryIndex); the stack's files stay open meanwhile.
  BackgroundIndex(const SourceStack& stack, quorvane::EntryIndex entries);

  /// {"ready": false, "percent": N} while building; once built,
  /// {"ready": true, "total": N, "offset", "limit", "used_by": [{ns, id, kind, how}]},
  /// what links to (ns, id) by namespace and id, `limit` of them from `offset`.
  quorvane::Json used_by(std::string_view ns, std::uint32_t id, std::uint64_t offset, std::uint64_t limit) const;

  /// The index once built; until then null, with `waiting` the answer that says so.
  std::shared_ptr<const quorvane::ReferenceIndex> index(quorvane::Json& waiting) const { return pass_.result(waiting); }

 private:
  BackgroundPass<quorvane::ReferenceIndex> pass_;
};

}  // namespace qv
