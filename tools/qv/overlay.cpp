// qv overlay ls: what an overlay archive replaces, as recorded when each
// entry was made; qv overlay check: whether those originals are still what
// the base serves (exit 0), or which changed or vanished (exit 1).

#include "output.hpp"
#include "quorvane/edit/overlay.hpp"
#include "quorvane/export/record_json.hpp"
#include "qv.hpp"
#include "sources.hpp"

namespace qv {

using namespace quorvane;

namespace {

/// Exit status of check for trouble (an unreadable file), as against 1 for "changed".
constexpr int EXIT_TROUBLE = 2;

// Both the archive open and the overlay read throw StatusError with `status`, so an unreadable
// file exits 1 from ls and EXIT_TROUBLE (2) from check.
Overlay open_overlay(const std::string& path, int status) {
  auto archive = QvaReader::open(path);
  if (!archive) throw StatusError(file_error(path, archive.error().to_string()), status);
  auto overlay = Overlay::read(*archive);
  if (!overlay) throw StatusError(file_error(path, overlay.error().to_string()), status);
  return std::move(*overlay);
}

// Sixteen lowercase hex digits, zero-padded: 0xAB gives "00000000000000ab". An absent hash gives
// "-".
std::string hash_text(const std::optional<std::uint64_t>& hash) { return hash ? fmt::format("{:016x}", *hash) : "-"; }
std::string size_text(const std::optional<std::uint32_t>& size) { return size ? std::to_string(*size) : "-"; }

// Absent originals become JSON null rather than being dropped, so every object has the same keys.
// The hash uses the same hex text that ls prints.
Json record_json(const OverlayRecord& r) {
  return {{"ns", r.ns},
          {"id", r.file_id},
          {"kind", r.kind},
          {"original_file", r.original_file ? Json(*r.original_file) : Json(nullptr)},
          {"original_size", r.original_size ? Json(*r.original_size) : Json(nullptr)},
          {"original_hash", r.original_hash ? Json(hash_text(r.original_hash)) : Json(nullptr)},
          {"time", r.time},
          {"source", r.source}};
}

// ls is a plain listing with no stale check, so its only failure is an unreadable overlay.
void run_ls(const std::string& path, bool as_json) {
  const auto overlay = open_overlay(path, 1);
  if (as_json) {
    Json list = Json::array();
    for (const auto& r : overlay.records()) list.push_back(record_json(r));
    write_stdout(list.dump(2) + "\n");
    return;
  }
  // One line per record, in the order records() gives them. A record with no original file shows
  // "(new)".
  for (const auto& r : overlay.records()) {
    qv::print("{}  0x{:08X}  {:<8}  {:>8}  {:>16}  {}  {}  {}\n", r.ns, r.file_id, r.kind, size_text(r.original_size),
              hash_text(r.original_hash), r.original_file.value_or("(new)"), r.time, r.source);
  }
}

void run_check(const std::string& path, const std::string& base, const std::vector<std::string>& sources, bool as_json) {
  // Any failure before the comparison is trouble (2), so that 1 means only "changed".
  const auto overlay = open_overlay(path, EXIT_TROUBLE);
  std::optional<SourceStack> stack;
  try {
    // open_stack reports failure as a ToolError, which would exit 1. It is rethrown with
    // EXIT_TROUBLE so it cannot be mistaken for a stale overlay.
    stack = open_stack(base, sources);
  } catch (const ToolError& e) {
    throw StatusError(e.what(), EXIT_TROUBLE);
  }
  // Compares each record with what the stacked sources' catalogue serves now.
  auto checks = check_overlay(overlay, *stack->catalogue);
  if (!checks) throw StatusError(file_error(base, checks.error().to_string()), EXIT_TROUBLE);
  // Counts the records whose status is anything other than Unchanged, whether changed or removed.
  std::size_t stale = 0;
  Json list = Json::array();
  for (const auto& c : *checks) {
    const bool ok = c.status == OverlayCheck::Status::Unchanged;
    stale += ok ? 0 : 1;
    // JSON lists every record with its status and current size and hash. Text lists only the
    // records that are not unchanged.
    if (as_json) {
      Json j = record_json(c.record);
      j["status"] = std::string(to_string(c.status));
      j["size_now"] = c.size_now ? Json(*c.size_now) : Json(nullptr);
      j["hash_now"] = c.hash_now ? Json(hash_text(c.hash_now)) : Json(nullptr);
      list.push_back(std::move(j));
    } else if (!ok) {
      qv::print("{:<9}  {}  0x{:08X}  {}  was {} bytes {}, now {} bytes {}\n", to_string(c.status), c.record.ns,
                c.record.file_id, c.record.kind, size_text(c.record.original_size), hash_text(c.record.original_hash),
                size_text(c.size_now), hash_text(c.hash_now));
    }
  }
  if (as_json) write_stdout(list.dump(2) + "\n");
  // CommandStatus ends the command without an error line and expects its output already flushed,
  // so the flush must come first.
  flush_stdout();
  // A stale record is a result, not an error: exit 1 with the listing already printed.
  if (stale != 0) throw CommandStatus{1};
}

}  // namespace

void register_overlay_command(CLI::App& app) {
  auto* overlay = app.add_subcommand("overlay", "What an overlay archive replaces, and whether its originals changed");
  // Exactly one of ls or check must follow "overlay".
  overlay->require_subcommand(1);

  struct LsOptions {
    std::string file;
    bool json = false;
  };
  // The options live in a shared_ptr captured by the callback, so the fields CLI11 fills outlive
  // this function.
  auto ls_opts = std::make_shared<LsOptions>();
  auto* ls = overlay->add_subcommand("ls", "One line per replaced resource: its original's file, size and hash, when, from what");
  ls->add_option("OVERLAY", ls_opts->file, "an overlay archive made by qv replace")->required();
  ls->add_flag("--json", ls_opts->json, "the records as JSON");
  ls->callback([ls_opts] { run_ls(ls_opts->file, ls_opts->json); });

  struct CheckOptions {
    std::string file, base;
    std::vector<std::string> sources;
    bool json = false;
  };
  auto check_opts = std::make_shared<CheckOptions>();
  auto* check = overlay->add_subcommand(
      "check", "Exit 0 when every original the overlay replaced is unchanged in BASE; 1 listing those changed or removed; 2 for trouble");
  check->add_option("OVERLAY", check_opts->file, "an overlay archive made by qv replace")->required();
  check->add_option("BASE", check_opts->base, "the database or archive the overlay was made against")->required();
  // Each --source takes one value, so the positional BASE is not swallowed. Repeat --source for
  // several files.
  check->add_option("--source", check_opts->sources, "further files stacked below BASE")->allow_extra_args(false);
  check->add_flag("--json", check_opts->json, "every record with its status, as JSON");
  check->callback([check_opts] { run_check(check_opts->file, check_opts->base, check_opts->sources, check_opts->json); });
}

}  // namespace qv
