// qv replace: makes a resource from an edited file (a PNG for a texture, a
// WAV for a wave, a record's bytes for any kind) and puts it in an overlay
// archive, beside what the overlay already holds, with a record of what it
// replaced in the base.

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "output.hpp"
#include "quorvane/edit/overlay.hpp"
#include "qv.hpp"
#include "sources.hpp"

namespace qv {

using namespace quorvane;

namespace {

// Reads the whole file as bytes; an empty file gives an empty vector. A failure to open or a hard
// read error fails with the errno text for the path.
std::vector<std::uint8_t> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(system_error_text(path, errno));
  // The extra parentheses around the first iterator make this a variable, not a function
  // declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail(system_error_text(path, errno));
  return bytes;
}

// Holds the replace command's arguments. ID and FILE are optional at parse time because --dir
// stands in for both; run_replace checks them.
struct ReplaceArgs {
  std::string base, id, file, output;
  std::vector<std::string> sources;
  std::string ns, format, palette, dir;  // empty: not given
  bool resize = false;
  unsigned threads = 0;  ///< 0: every core
};

// Matches the word case-insensitively against each listed kind's to_string name, so "dxt1" and
// "DXT1" pick the same kind. A word that matches none fails, listing the known names.
SurfacePixelFormat parse_format(const std::string& word) {
  using K = SurfacePixelFormat::Kind;
  for (const K kind : {K::R8G8B8, K::A8R8G8B8, K::A8, K::P8, K::Index16, K::CustomLscapeR8G8B8, K::CustomLscapeAlpha,
                       K::Dxt1, K::Dxt3, K::Dxt5}) {
    const SurfacePixelFormat format(kind);
    std::string name = format.to_string(), lower = word;
    std::ranges::transform(name, name.begin(), ::tolower);
    std::ranges::transform(lower, lower.begin(), ::tolower);
    if (name == lower) return format;
  }
  fail(fmt::format("unknown pixel format '{}' (known: R8G8B8, A8R8G8B8, A8, P8, Index16, CustomLscapeR8G8B8, "
                   "CustomLscapeAlpha, Dxt1, Dxt3, Dxt5)",
                   word));
}

/// --dir: every file of a bulk export's folder tree, with default choices.
void run_import(const ReplaceArgs& args, const SourceStack& stack, Overlay& overlay) {
  // --dir imports a whole folder with default choices, so any per-resource option given with it is
  // a usage error rather than being ignored.
  if (!args.id.empty() || !args.file.empty() || !args.ns.empty() || !args.format.empty() || !args.palette.empty() ||
      args.resize) {
    throw StatusError("--dir takes no ID, FILE, --ns, --format, --palette or --resize", EXIT_USAGE);
  }
  // A file that cannot be made does not stop the import; it is collected in summary->failed.
  auto summary = import_folder(*stack.catalogue, overlay, args.dir, args.threads);
  if (!summary) fail(file_error(args.dir, summary.error().to_string()));
  for (const auto& [path, error] : summary->failed) {
    std::fprintf(stderr, "%s\n", one_line(file_error(path.string(), error.to_string())).c_str());
  }
  // The overlay is saved even when some files failed. The failures then turn into exit status 1
  // after the summary line is printed.
  if (auto saved = overlay.save(args.output); !saved) fail(file_error(args.output, saved.error().to_string()));
  qv::print("{} resources into {} ({} files skipped, {} failed)\n", summary->files, args.output, summary->skipped,
            summary->failed.size());
  if (!summary->failed.empty()) throw CommandStatus{1};
}

void run_replace(const ReplaceArgs& args) {
  auto stack = open_stack(args.base, args.sources);
  // The overlay is opened at the output path, so the entries already in it are kept and this run
  // adds to or replaces them.
  auto overlay = Overlay::open(args.output);
  if (!overlay) fail(file_error(args.output, overlay.error().to_string()));
  if (!args.dir.empty()) return run_import(args, stack, *overlay);
  // Without --dir, ID and FILE are both required; this is checked here rather than by the parser.
  if (args.id.empty() || args.file.empty()) throw StatusError("replace needs ID and FILE, or --dir", EXIT_USAGE);
  const auto id = parse_id(args.id);
  // An empty --ns means "not given", so the namespace holding the id is used.
  const auto ns = stack.namespace_for(args.ns.empty() ? std::nullopt : std::optional(args.ns), id);

  ReplaceOptions options;
  if (!args.format.empty()) options.format = parse_format(args.format);
  options.resize = args.resize;
  // --palette takes either the word "new" (a palette made for the image) or a palette id.
  if (!args.palette.empty()) {
    if (args.palette == "new") {
      options.new_palette = true;
    } else {
      options.palette_id = parse_id(args.palette);
    }
  }
  const auto file = read_whole(args.file);
  // One replacement can yield several resources, and each is put into the overlay in turn.
  auto made = make_replacement(*stack.catalogue, &*overlay, ns, id, file, options);
  if (!made) fail(fmt::format("{}: {}:0x{:08X}: {}", args.file, ns, id, made.error().to_string()));
  // Only the file name, not its folder, is recorded as the source of each resource.
  const std::string source = std::filesystem::path(args.file).filename().string();
  for (auto& resource : *made) {
    // The key is formatted before the resource is moved into put, which consumes it.
    const auto key = fmt::format("{}:0x{:08X} {}", resource.ns, resource.file_id, to_string(resource.kind));
    if (auto put = overlay->put(*stack.catalogue, std::move(resource), source); !put) {
      fail(fmt::format("{}: {}", args.output, put.error().to_string()));
    }
    qv::print("{}\n", key);
  }
  // The overlay is written only once, after every resource has been put. A failed put exits before
  // this, so the output is left as it was.
  if (auto saved = overlay->save(args.output); !saved) fail(file_error(args.output, saved.error().to_string()));
}

}  // namespace

void register_replace_command(CLI::App& app) {
  auto args = std::make_shared<ReplaceArgs>();
  auto* cmd = app.add_subcommand("replace", "Make a resource from an edited PNG, WAV or record file and add it to an overlay archive");
  cmd->add_option("BASE", args->base, "the database or archive whose resource is replaced")->required();
  cmd->add_option("ID", args->id, "file id, hex (0x06000001)")->check(id_validator());
  cmd->add_option("FILE", args->file, "a PNG (texture), a WAV (wave) or a record's bytes (any kind)");
  cmd->add_option("-o,--output", args->output, "the overlay archive: its entries are kept, this one added or replaced")
      ->required();
  cmd->add_option("--source", args->sources, "further files stacked below BASE");
  cmd->add_option("--ns", args->ns, "namespace (default: the one holding the id)");
  cmd->add_option("--format", args->format, "texture: store in this pixel format (default: the original's)");
  cmd->add_option("--palette", args->palette,
                  "P8/Index16 texture: map onto this palette id, or 'new' for a palette made for the image "
                  "(default: the original's)");
  cmd->add_flag("--resize", args->resize, "texture: accept a PNG of another size than the original");
  cmd->add_option("--dir", args->dir,
                  "instead of ID and FILE: every file of a folder laid out as qv export --all writes it "
                  "(DIR/NAMESPACE/KIND/ID.EXT)");
  // 0 is allowed and means every core, as in ReplaceArgs::threads.
  cmd->add_option("--threads", args->threads, "--dir: files made on this many threads (default: every core)")
      ->check(CLI::Range(0u, 256u));
  cmd->callback([args] { run_replace(*args); });
}

}  // namespace qv
