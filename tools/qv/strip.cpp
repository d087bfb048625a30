// qv strip: build a reduced archive from a portal database and an optional
// cell database (quorvane/dat/strip.hpp does the work), showing progress and
// a summary of what was kept.

#include <cstdio>
#include <optional>

#include "output.hpp"
#include "progress.hpp"
#include "qv.hpp"
#include "quorvane/dat/strip.hpp"

namespace qv {

using namespace quorvane;

namespace {

// Holds the fields CLI11 fills in for strip; run_strip turns them into the library's StripOptions.
struct StripCommandOptions {
  std::string portal;
  std::optional<std::string> cell;
  std::string manifest;
  bool prune = false;
  bool follow_models = false;
  std::string output;
  unsigned threads = 0;  ///< 0: every core
};

// Exits through fail for a name manifest_by_name rejects. It is used both by the --manifest check
// and by run_strip, so a bad name is refused at parse time.
StripperManifest parse_manifest(const std::string& text) {
  auto manifest = manifest_by_name(text);
  if (!manifest) fail(manifest.error().text());
  return std::move(*manifest);
}

void run_strip(const StripCommandOptions& command) {
  // The archive is read back while it is being written, so "-" (stdout) cannot be the output.
  if (command.output == "-") fail("cannot write this output to stdout: it is read back while written");
  StripOptions options;
  options.manifest = parse_manifest(command.manifest);
  options.prune = command.prune;
  options.follow_models = command.follow_models;
  options.threads = command.threads;

  // Built on the first progress callback, because only the library knows entries_total.
  std::optional<Progress> progress;
  StripCallbacks callbacks;
  callbacks.progress = [&](const StripProgress& p) {
    // The bar is created once and updated in place by every later call.
    if (!progress) progress.emplace("strip", p.entries_total);
    progress->update(p.entries_done, p.bytes_read, p.bytes_stored);
  };
  callbacks.warn = [&](std::string_view warning) {
    // Ends the progress line first, so the warning gets a line of its own on stderr.
    if (progress) progress->finish();
    std::fprintf(stderr, "qv: warning: %.*s\n", static_cast<int>(warning.size()), warning.data());
  };
  // Turns the optional string from the command line into the optional path strip_archive takes;
  // with no --cell it stays empty.
  std::optional<std::filesystem::path> cell;
  if (command.cell) cell = *command.cell;
  auto summary = strip_archive(command.portal, cell, command.output, options, callbacks);
  // Ends the line only if a progress callback ever came.
  if (progress) progress->finish();
  if (!summary) fail(summary.error().message);

  qv::print("{}: kept {} entries ({} pruned, {} added by following models), dropped {}\n", command.output,
            summary->kept, summary->pruned, summary->followed, summary->dropped);
  // The share is written over the bytes in the databases, e.g. 50 of 200 gives 25.0%; with zero
  // database bytes it prints 0.0 to avoid dividing by zero.
  qv::print("bytes: {} in the databases, {} kept before pruning, {} written ({:.1f}% of the databases)\n",
            summary->bytes_in_databases, summary->bytes_kept, summary->bytes_written,
            summary->bytes_in_databases == 0 ? 0.0
                                             : 100.0 * static_cast<double>(summary->bytes_written) /
                                                   static_cast<double>(summary->bytes_in_databases));
}

}  // namespace

void register_strip_command(CLI::App& app) {
  auto options = std::make_shared<StripCommandOptions>();
  auto* strip = app.add_subcommand("strip", "Build a reduced .qva archive from the retail databases");
  strip->add_option("--portal", options->portal, "the portal DAT database")->required();
  strip->add_option("--cell", options->cell, "a cell DAT database");
  strip->add_option("--manifest", options->manifest, "logic, micro or boot:0xXXYY")
      ->required()
      ->check(checked_by([](const std::string& word) { parse_manifest(word); }, "MANIFEST"));
  strip->add_flag("--prune", options->prune, "reduce kept meshes, setups and cells to what collision needs");
  strip->add_flag("--follow-models", options->follow_models,
                  "also keep every dependency of kept meshes and setups (surfaces, textures, palettes)");
  strip->add_option("-o,--output", options->output, "the archive to write")->required();
  strip->add_option("--threads", options->threads,
                    "threads preparing entries, the writer's own included (default: every core)")
      ->check(CLI::Range(0u, 256u));
  strip->callback([options] { run_strip(*options); });
}

}  // namespace qv
