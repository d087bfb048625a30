#include "stack_pass.hpp"

#include "progress.hpp"

namespace qv {

using namespace quorvane;

ReferenceIndex index_stack(const SourceStack& stack, const std::string& label) {
  auto entries = stack.index();
  Progress progress(label, entries.size());
  ReferenceIndex::Options options;
  options.progress = [&](std::uint64_t done, std::uint64_t) { progress.update(done, 0, 0); };
  auto index = ReferenceIndex::build(*stack.catalogue, std::move(entries), options);
  progress.finish();
  return index;
}

}  // namespace qv
