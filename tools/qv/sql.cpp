// qv sql: a stack written as an SQLite database (tables in the README).

#include "output.hpp"
#include "progress.hpp"
#include "quorvane/export/sqlite_export.hpp"
#include "qv.hpp"
#include "stack_pass.hpp"

namespace qv {

using namespace quorvane;

namespace {

// Writes an opened stack as a new SQLite database. It opens FILE with any further sources stacked
// below it and builds the reference index under its own progress line. It then runs the
// workspace's SQLite export under a second progress line, whose total is the size of the stack's
// entry index. An export error ends qv, showing only the error's text for Other errors and its
// full form otherwise. Damage the export reports is printed, and then ends qv with a failure.
void run_sql(const std::string& path, const std::vector<std::string>& sources, const std::string& output_path) {
  auto stack = open_stack(path, sources);
  index_stack(stack, "sql: links");
  Progress progress("sql: records", stack.index().size());
  PassControl control;
  // The total passed in is ignored; the bar's total was fixed when it was built.
  control.progress = [&](std::uint64_t done, std::uint64_t) { progress.update(done, 0, 0); };
  auto damage = stack.workspace->to_sql(output_path, control);
  progress.finish();
  // Other errors carry their own wording; every other kind is shown with its file, namespace and
  // id.
  if (!damage) fail(damage.error().kind() == DatError::Kind::Other ? damage.error().text() : damage.error().to_string());
  fail_on_damage(stack, *damage);
}

}  // namespace

void register_sql_command(CLI::App& app) {
  struct SqlOptions {
    std::string file, output;
    std::vector<std::string> sources;
  };
  // Shared so that the callback, which CLI11 runs after this function has returned, keeps the
  // parsed fields alive.
  auto options = std::make_shared<SqlOptions>();
  auto* sql = app.add_subcommand("sql", "Entries, links, decoded records and game tables as an SQLite database");
  sql->add_option("FILE", options->file, "a DAT database or a .qva archive")->required();
  sql->add_option("--source", options->sources, "further files stacked below FILE");
  sql->add_option("-o,--output", options->output, "the SQLite file to write")->required();
  sql->callback([options] { run_sql(options->file, options->sources, options->output); });
}

}  // namespace qv
