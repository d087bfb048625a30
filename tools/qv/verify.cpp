// qv verify: every entry of an archive (or a DAT database) read back by the
// workspace's verify; each damaged one is a line on stderr, in index order.

#include "output.hpp"
#include "progress.hpp"
#include "qv.hpp"
#include "sources.hpp"

namespace qv {

using namespace quorvane;

namespace {

struct VerifyOptions {
  std::string path;
  unsigned threads = 0;
};

void run_verify(const VerifyOptions& options) {
  // A stack of just this one file, with no sources below it.
  const auto stack = open_stack(options.path, {}, options.threads);
  // The bar's total comes from the file itself: the archive header's entry count, or the DAT
  // database's file count.
  Progress progress("verify", stack.files.front().qva ? stack.files.front().qva->header.entry_count
                                                      : stack.files.front().dat->files.size());
  PassControl control;
  // The total passed in is ignored; the bar keeps the count set above.
  control.progress = [&](std::uint64_t done, std::uint64_t) { progress.update(done, 0, 0); };
  auto report = stack.workspace->verify(control);
  progress.finish();
  if (!report) fail(report.error().kind() == DatError::Kind::Other ? report.error().text() : report.error().to_string());
  // print_damage returns true once it has printed damage. The command then fails with the count,
  // e.g. "3 of 1200 entries damaged".
  if (print_damage(report->damaged)) {
    fail(fmt::format("{}: {} of {} entries damaged", options.path, report->damaged.count, report->entries));
  }
  // Reached only when nothing was damaged.
  qv::print("{}: {} entries read, {} bytes, no damage\n", options.path, report->entries, report->bytes);
}

}  // namespace

void register_verify_command(CLI::App& app) {
  auto options = std::make_shared<VerifyOptions>();
  auto* verify = app.add_subcommand("verify", "Read every entry back and report each damaged one");
  verify->add_option("FILE", options->path, "a .qva archive (or a DAT database)")->required();
  verify->add_option("--threads", options->threads, "threads reading and decoding (default: every core)")
      ->check(CLI::Range(1u, WorkerPool::MAX_THREADS));
  verify->callback([options] { run_verify(*options); });
}

}  // namespace qv
