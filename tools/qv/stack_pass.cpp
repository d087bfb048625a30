#include "stack_pass.hpp"

#include "progress.hpp"
#include "qv.hpp"

namespace qv {

using namespace quorvane;

StackedSources stacked_sources(const SourceStack& stack) {
  StackedSources out;
  for (const auto& file : stack.files) out.files.push_back({file.path, file.dat, file.qva});
  out.resolver = stack.resolver;
  return out;
}

StackListing list_stack(const SourceStack& stack) {
  auto listing = StackListing::list(stacked_sources(stack));
  if (!listing) fail(file_error(stack.files.front().path, listing.error().to_string()));
  return std::move(*listing);
}

ReferenceIndex index_stack(const SourceStack& stack, const std::string& label) {
  auto listing = list_stack(stack);
  Progress progress(label, listing.entries().size());
  ReferenceIndex::Options options;
  options.progress = [&](std::uint64_t done, std::uint64_t) { progress.update(done, 0, 0); };
  auto index = ReferenceIndex::build(stacked_sources(stack), std::move(listing), options);
  progress.finish();
  return index;
}

}  // namespace qv
