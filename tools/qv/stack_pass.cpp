/*
 * Helpers shared by the whole-stack passes: one builds the workspace's reference index under a
 * progress line, failing on an error, and one ends a pass whose damage was printed.
 */
#include "stack_pass.hpp"

#include "output.hpp"
#include "progress.hpp"
#include "qv.hpp"

namespace qv {

using namespace quorvane;

const ReferenceIndex& index_stack(const SourceStack& stack, const std::string& label) {
  auto entries = stack.index();
  Progress progress(label, entries.size());
  PassControl control;
  control.progress = [&](std::uint64_t done, std::uint64_t) { progress.update(done, 0, 0); };
  auto index = stack.workspace->reference_index(control);
  progress.finish();
  if (!index) fail(index.error().kind() == DatError::Kind::Other ? index.error().text() : index.error().to_string());
  return **index;
}

void fail_on_damage(const SourceStack& stack, const Damage& damage) {
  // print_damage returns false when there is nothing to report, so a clean pass returns here.
  if (!print_damage(damage)) return;
  // Flushes what was already printed to stdout, so it all appears before the failure.
  flush_stdout();
  fail(fmt::format("{}: {} entries could not be read or decoded", stack.files.front().path, damage.count));
}

}  // namespace qv
