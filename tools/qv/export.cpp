// qv export: derived files from resources (PNG images, WAV sounds, glTF
// meshes). Registered here so the command has its place; the converters
// come with their own change.

#include "qv.hpp"

namespace qv {

void register_export_command(CLI::App& app) {
  auto* exp = app.add_subcommand("export", "Export a resource as PNG, WAV or glTF (not available yet)");
  exp->allow_extras();
  exp->callback([] { fail("export is not available in this build"); });
}

}  // namespace qv
