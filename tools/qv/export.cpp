// qv export: files that show resources, made by the export library
// (quorvane/export/resource_export.hpp says what each kind becomes).
//   qv export FILE ID -o OUT          one resource; glTF as .gltf when OUT ends in .gltf, else .glb
//   qv export FILE --all -o DIR       every exportable resource, to DIR/<namespace>/<kind>/<id>.<ext>
//   qv export FILE --ids LIST -o DIR  the resources listed, one id per line
// Every file is written under a temporary name and renamed into place once
// complete, so an interrupted or failed export leaves no half-written file.
// This file exports one resource and registers the command; many resources
// are bulk_export.cpp's.

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "export.hpp"
#include "export_area.hpp"
#include "export_options.hpp"
#include "output.hpp"
#include "qv.hpp"
#include "sources.hpp"
#include "quorvane/export/resource_export.hpp"

namespace qv {

using namespace quorvane;

// Looks up through the stack's resolver, so the source comes from whichever stacked file serves
// that namespace and kind.
ExportSource export_source(const SourceStack& stack, std::string_view ns, DatFileType kind) {
  return export_source_in(*stack.resolver, ns, kind);
}

// Maps qv's flags onto the library's options: terrain and animation settings are copied whole,
// then the setup, mip, map, palette surface and PNG level are filled in from their own flags.
quorvane::ExportOptions library_options(const ExportOptions& options, GltfContainer container) {
  quorvane::ExportOptions out{.container = container, .image = {}, .terrain = options.terrain, .animation = options.animation};
  // --setup passed its id check during parsing, so parse_id here yields the id rather than
  // failing.
  if (options.setup) out.animation.setup = parse_id(*options.setup);
  out.image.mip = options.mip;
  // --normal-map and --height-map exclude each other on the command line, so at most one of these
  // branches sets a map and its strength.
  if (options.normal_map) {
    out.image.map = ImageMap::Normal;
    out.image.map_strength = *options.normal_map;
  } else if (options.height_map) {
    out.image.map = ImageMap::Height;
    out.image.map_strength = *options.height_map;
  }
  if (options.surface) out.image.palette_surface = parse_id(*options.surface);
  out.png.level = options.png_level;
  return out;
}

// The mutex is shared by every caller, so lines from concurrent callers come out whole, each
// written by a single fprintf.
void print_line(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "%s\n", line.c_str());
}

namespace {

// ---- One resource ---------------------------------------------------------------

/// Why the library refuses an export, in the words of qv's flags.
std::string refusal_text(ExportRefusal refusal, std::optional<DatFileType> kind) {
  // A known kind uses its own article form; without a kind, "a " is put before kind_name's text
  // for the empty value.
  const auto a_kind = kind ? to_string_with_article(*kind) : fmt::format("a {}", kind_name(kind));
  switch (refusal) {
    case ExportRefusal::SetupNotApplicable: return "--setup applies to animations only";
    case ExportRefusal::SetupNeeded: return "an animation is exported on a setup: add --setup 0x02...";
    case ExportRefusal::NotExportable:
      return fmt::format("cannot export {} (exports: {})", a_kind, exportable_kind_names());
    case ExportRefusal::ImageOptionsNotApplicable:
      return fmt::format("--surface, --normal-map and --height-map apply to textures and surfaces, not to {}",
                         a_kind);
    case ExportRefusal::PaletteSurfaceOnSurface: return "--surface applies to textures only";
  }
  // Returned only for a value outside the listed refusals.
  return {};
}

// Parses the id, opens the stack, and resolves the namespace and kind. Refusals are checked before
// anything is written, then the library's warnings are printed once the export succeeds.
void export_one(const ExportOptions& options) {
  const auto id = parse_id(*options.id);
  const auto stack = open_stack(options.file, options.sources, options.threads);
  const auto ref = stack.resolve(options.ns, id);
  // Every failure names the file, namespace and id, as in "FILE: 0:0x06000001: text".
  const auto fail_at = [&](const std::string& text) {
    fail(fmt::format("{}: {}:0x{:08X}: {}", options.file, ref.ns, id, text));
  };
  const std::filesystem::path out(options.out);
  // The glTF container follows the output's name, so --format is not consulted for one resource.
  const auto library = library_options(options, gltf_container_for(out));
  // The refusal is checked before export_to is called, so a refused export writes no file.
  if (const auto refusal = export_refusal(ref.kind, library)) fail_at(refusal_text(*refusal, ref.kind));
  auto written = stack.workspace->export_to(ref, out, library);
  if (!written) fail_resource(options.file, ref.ns, id, written.error());
  // Each warning is folded onto one line and printed only after the export has succeeded.
  for (const auto& text : written->warnings) {
    print_line(fmt::format("qv: warning: {}: {}:0x{:08X}: {}", options.file, ref.ns, id, one_line(text)));
  }
}

}  // namespace

void register_export_command(CLI::App& app) {
  // Shared with the callback, which runs after parsing has filled it.
  auto options = std::make_shared<ExportOptions>();
  auto* exp = app.add_subcommand("export", "Export resources as PNG, WAV and glTF files");
  exp->footer(
      "What each kind becomes:\n"
      "  Texture (0x06)   PNG, RGBA (--normal-map: RGB normal map, --height-map: grey height map)\n"
      "  Surface (0x08)   PNG of its texture with its palette, or 1 x 1 of its solid colour\n"
      "  Audio (0x0A)     RIFF WAV\n"
      "  Model (0x01)     glTF: the mesh, one material per surface (embedded PNG textures or\n"
      "                   solid colours; MASK for clip maps, BLEND for translucent surfaces)\n"
      "  Setup (0x02)     glTF: a node per part at its default pose, shared meshes written once,\n"
      "                   and one animation per animation its motion tables reach (--no-animations)\n"
      "  Animation (0x03) glTF of the setup named by --setup playing it\n"
      "  EnvCell          glTF: the cell's shape with its surfaces at the cell's frame, and its\n"
      "                   static objects (setups and meshes) at theirs\n"
      "  Landblock        glTF: the subdivided terrain, coloured by terrain type and road\n"
      "glTF is .glb (one file), or .gltf with its .bin and .png files beside it for an\n"
      "output named .gltf (--format gltf with --all or --ids).\n"
      "Files are written under temporary names and renamed when complete.\n"
      "With --all or --ids: DIR/<namespace>/<kind>/<id>.<ext>; each failure is one line on\n"
      "stderr, the others are still written, and the exit status is 1 when any failed.\n"
      "One resource is flushed to disk before qv exits; many are flushed together at the end.");
  exp->add_option("FILE", options->file, "a DAT database or a .qva archive")->required();
  // ID is optional here because --all, --ids and --area are the alternatives; the callback
  // requires exactly one form.
  exp->add_option("ID", options->id, "file id, hex (0x06000001, 0xA9B4FFFF), for one resource")
      ->check(id_validator());
  // Required in every form: a file for one resource or for --area, a folder for --all and --ids.
  exp->add_option("-o,--output", options->out,
                  "one resource: the output file (glTF as .gltf when it ends in .gltf, else .glb); "
                  "--all or --ids: the output folder")
      ->required();
  exp->add_option("--ns", options->ns, "namespace (default: the one holding the id; with --all: every one)");
  exp->add_option("--source", options->sources, "further files stacked below FILE");
  exp->add_option("--png-level", options->png_level,
                  fmt::format("PNG files: compression, 0 (none) to 12 (smallest, slowest); default {}",
                              PngOptions::DEFAULT_LEVEL))
      ->check(CLI::Range(0, PngOptions::MAX_LEVEL));
  auto* all = exp->add_flag("--all", options->all, "export every exportable resource of FILE into the folder -o");
  auto* ids = exp->add_option("--ids", options->ids_file, "export the ids listed in this file (one per line) into -o");
  exp->add_option("--kind", options->kinds,
                  "with --all or --ids: only this kind (repeatable): " + exportable_kind_names());
  exp->add_option("--format", options->format, "with --all or --ids: glTF container, glb (default) or gltf")
      ->check(CLI::IsMember({"glb", "gltf"}));
  exp->add_option("--threads", options->threads, "worker threads (default: every core)")
      ->check(CLI::Range(1u, WorkerPool::MAX_THREADS));
  all->excludes(ids);
  exp->add_option("--surface", options->surface, "texture: take the palette of this surface (0x08...)")
      ->check(id_validator());
  auto* normal = exp->add_option("--normal-map", options->normal_map, "texture, surface: write a normal map of this strength");
  auto* height = exp->add_option("--height-map", options->height_map, "texture, surface: write a height map of this strength");
  normal->excludes(height);
  exp->add_option("--mip", options->mip, "surface: the mip level of its texture (default 0)");
  exp->add_option("--factor", options->terrain.factor, "landblock: subdivisions per cell, 1 to 256 (default 4)")
      ->check(CLI::Range(1u, 256u));
  exp->add_option("--height-scale", options->terrain.height_scale, "landblock: metres per height unit (default 2)");
  exp->add_option("--seed", options->terrain.seed, "landblock: terrain noise seed (default 0)");
  // The {false} default means that giving --no-animations stores false in animation.include.
  exp->add_flag("--no-animations{false}", options->animation.include, "setup: the resting pose only, no animations");
  exp->add_option("--fps", options->animation.key_frames_per_second, "setup, animation: key frames a second (default 30)")
      ->check(CLI::Range(0.001f, 1000.0f));
  exp->add_option("--setup", options->setup, "animation: the setup (0x02...) it is exported on")->check(id_validator());
  auto* area = exp->add_option("--area", options->area, "cell database: the landblocks XXYY:XXYY (both corners "
                                                         "included) as one glTF scene, each at its world offset")
                   ->check(checked_by([](const std::string& text) {
                     if (auto parsed = parse_landblock_area(text); !parsed) fail(parsed.error().to_string());
                   }, "XXYY:XXYY"));
  // --area is a form of its own, so it cannot be combined with --all or --ids; an ID given
  // alongside it is refused in the callback.
  area->excludes(all)->excludes(ids);
  exp->add_flag("--interiors", options->interiors, "with --area: add each landblock's interior cells")->needs(area);
  exp->callback([options] {
    // --area is handled before the ID rules, so it runs export_area and returns without reaching
    // export_many or export_one.
    if (options->area) {
      if (options->id) throw CLI::ValidationError("ID", "give either an ID or --area");
      // The --area validator has already parsed this text, so the result is dereferenced without
      // another check.
      export_area({options->file, options->sources, options->out, *parse_landblock_area(*options->area),
                   {options->terrain, options->interiors}, options->threads});
      return;
    }
    const bool many = options->all || options->ids_file;
    // Both given and neither given are errors alike: --all with an ID gives true == true, and no
    // ID and no --all or --ids gives false == false.
    if (many == options->id.has_value()) {
      throw CLI::ValidationError("ID", "give either an ID or --all / --ids");
    }
    // --setup names the setup for a single animation, so it is refused with --all or --ids.
    if (many && options->setup) throw CLI::ValidationError("--setup", "names the setup of one animation, not of --all or --ids");
    if (many) {
      export_many(*options);
    } else {
      export_one(*options);
    }
  });
}

}  // namespace qv
