// qv diff: added, removed and changed entries between two stacks, and for a
// changed one what changed in it. Exit status as diff(1) gives it: 0 when
// the stacks serve the same entries, 1 when they differ, 2 for trouble.

#include <new>
#include <utility>

#include "output.hpp"
#include "quorvane/workspace/workspace.hpp"
#include "qv.hpp"
#include "sources.hpp"

namespace qv {

using namespace quorvane;

namespace {

/// Exit statuses of qv diff.
constexpr int DIFF_DIFFERENT = 1;
// Every failure of qv diff ends with this status; both clean outcomes (same, differ) keep 0 and 1
// for themselves.
constexpr int DIFF_TROUBLE = 2;

// An absent side, such as the old value of a field that was added, prints as "(none)". A present
// one is dumped on one line (indent -1), with bytes that are not valid UTF-8 replaced so the dump
// cannot throw.
std::string value_text(const std::optional<Json>& value) {
  if (!value) return "(none)";
  return value->dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The JSON form is built whole by diff_json and indented by two spaces; it carries the same rows
// and entries that print_text lays out.
void print_json(const StackDiff& diff) {
  write_stdout(diff_json(diff).dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

// The text form is one table row per kind, then a line per added, removed or changed entry, each
// followed by its image, field and note lines indented by two spaces.
void print_text(const StackDiff& diff) {
  qv::print("{:<16} {:>9} {:>9} {:>9} {:>9}\n", "kind", "added", "removed", "changed", "unchanged");
  for (const auto& row : diff.kinds) {
    qv::print("{:<16} {:>9} {:>9} {:>9} {:>9}\n", kind_name(row.kind), row.added, row.removed, row.changed, row.unchanged);
  }
  if (!diff.entries.empty()) qv::print("\n");
  for (const auto& entry : diff.entries) {
    // An added entry has only a new size and a removed one only an old size; a changed entry shows
    // both, as in "512 -> 640 bytes".
    std::string size = entry.change == EntryChange::Added ? fmt::format("{} bytes", entry.new_size)
                       : entry.change == EntryChange::Removed
                           ? fmt::format("{} bytes", entry.old_size)
                           : fmt::format("{} -> {} bytes", entry.old_size, entry.new_size);
    // The change word is padded to 7 columns so the ids line up, and the id always shows 8 hex
    // digits, as in "changed 0:0x0600000A Texture (...)".
    qv::print("{:<7} {}:0x{:08X} {} ({})\n", to_string(entry.change), entry.ns, entry.id, kind_name(entry.kind), size);
    if (entry.image) {
      const auto& i = *entry.image;
      qv::print("  image {}x{} -> {}x{}", i.old_width, i.old_height, i.new_width, i.new_height);
      // The pixel count is printed only when the diff supplied one.
      if (i.differing_pixels) qv::print(", {} pixels differ", *i.differing_pixels);
      qv::print("\n");
    }
    for (const auto& field : entry.fields) {
      // An empty path stands for the record as a whole and is shown as "/".
      qv::print("  {}: {} -> {}\n", field.path.empty() ? "/" : field.path, value_text(field.old_value),
            value_text(field.new_value));
    }
    // fields holds at most max_fields items while field_count counts them all: with 130 differing
    // fields and the default 100, this prints "... 30 more fields differ".
    if (entry.field_count > entry.fields.size()) {
      qv::print("  ... {} more fields differ\n", entry.field_count - entry.fields.size());
    }
    for (const auto& note : entry.notes) qv::print("  ({})\n", one_line(note));
  }
}

// The parsed command line. CLI11 writes into these fields during parsing, and the callback reads
// them afterwards.
struct DiffCommand {
  std::string old_file, new_file;
  std::vector<std::string> old_sources, new_sources, kinds;
  bool json = false;
  std::size_t max_fields = 100;
};

void run_diff(const DiffCommand& command) {
  DiffOptions options;
  options.max_fields = command.max_fields;
  // Each --kind name must be a known kind; the first unknown one fails with the list of known
  // names.
  for (const auto& name : command.kinds) {
    const auto kind = file_type_from_name(name);
    if (!kind) fail(fmt::format("unknown kind '{}' (known: {})", name, kind_names()));
    options.kinds.push_back(*kind);
  }
  // Each side is its own stack: A over its --source files, B over its --new-source files.
  const auto old_stack = open_stack(command.old_file, command.old_sources);
  const auto new_stack = open_stack(command.new_file, command.new_sources);
  auto diff = old_stack.workspace->diff(*new_stack.workspace, options);
  // An error of kind Other prints only its text; any other kind prints its full form.
  if (!diff) fail(diff.error().kind() == DatError::Kind::Other ? diff.error().text() : diff.error().to_string());
  if (command.json)
    print_json(*diff);
  else
    print_text(*diff);
  // The report is flushed before the damage check and the exit status, so everything that could be
  // compared is already on stdout when qv fails.
  flush_stdout();
  // Entries either side cannot read were not compared: trouble, after what could be.
  if (print_damage(diff->damaged)) fail(fmt::format("{} entries could not be read", diff->damaged.count));
  // A difference leaves by CommandStatus, which run() returns as the exit status without printing
  // anything.
  if (!diff->equal()) throw CommandStatus{DIFF_DIFFERENT};
}

}  // namespace

// The options live in a shared_ptr because the option bindings and the callback both refer to them
// after this function returns.
void register_diff_command(CLI::App& app) {
  auto options = std::make_shared<DiffCommand>();
  auto* diff = app.add_subcommand(
      "diff",
      "Entries added, removed and changed from A to B, with the changed fields (exit 0 same, 1 differ, 2 trouble)");
  diff->add_option("A", options->old_file, "the old DAT database or .qva archive")->required();
  diff->add_option("B", options->new_file, "the new DAT database or .qva archive")->required();
  diff->add_option("--source", options->old_sources, "further files stacked below A");
  diff->add_option("--new-source", options->new_sources, "further files stacked below B");
  diff->add_option("--kind", options->kinds, "compare only entries of this kind (repeatable)");
  diff->add_option("--max-fields", options->max_fields, "changed fields shown per entry (default 100)");
  diff->add_flag("--json", options->json, "the whole result as JSON (schema in the README)");
  diff->callback([options] {
    // 1 means "they differ" here, so every failure is 2.
    try {
      run_diff(*options);
    } catch (const ToolError& e) {
      throw StatusError(e.what(), DIFF_TROUBLE);
    } catch (const std::bad_alloc&) {
      throw StatusError("out of memory", DIFF_TROUBLE);
    }
  });
}

}  // namespace qv
