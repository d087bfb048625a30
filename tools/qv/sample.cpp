// qv sample: writes a small synthetic but coherent world (a portal and a
// cell database) to try the tool on, or with --scale retail one the size of
// the retail databases, for timing and memory checks.

#include <array>
#include <filesystem>
#include <system_error>

#include "output.hpp"
#include "qv.hpp"
#include "quorvane/testing/retail_world.hpp"
#include "quorvane/testing/sample_world.hpp"

namespace qv {

// Registers the sample command. Its options sit in a shared struct that the callback captures.
void register_sample_command(CLI::App& app) {
  struct SampleOptions {
    std::string dir;
    std::uint32_t seed = 1;
    std::uint32_t bulk = 0;
    std::string scale = "small";
    // The retail counts start at their defaults and are only filled in from the options below.
    // They are used only when --scale is retail.
    quorvane::testing::RetailWorldCounts retail;
  };
  auto options = std::make_shared<SampleOptions>();
  auto* sample = app.add_subcommand("sample", "Write a small synthetic portal and cell database into DIR");
  sample->add_option("DIR", options->dir, "output directory (created when missing)")->required();
  sample->add_option("--seed", options->seed, "seed of the generated contents (default 1)");
  // --bulk applies to the small world only; the retail branch never reads it.
  sample->add_option("--bulk", options->bulk, "extra meshes and textures, for a larger world (at most 65536)")
      ->check(CLI::Range(0u, 65536u));
  sample->add_option("--scale", options->scale,
                     "small (default), or retail: a world the size of the retail databases (every landblock of "
                     "the 255 x 255 grid, 300,000 interior cells, 60,000 portal resources; about 1 GB, written "
                     "in about a minute in under 48 MiB of memory)")
      ->check(CLI::IsMember({"small", "retail"}));
  sample->add_option("--landblock-side", options->retail.landblock_side,
                     "retail scale: landblocks along each side of the grid (default 255)")
      ->check(CLI::Range(1u, 256u));
  sample->add_option("--interior-cells", options->retail.interior_cells,
                     "retail scale: interior cells over all landblocks (default 300000)");
  sample->add_option("--portal-resources", options->retail.portal_resources,
                     "retail scale: portal resources (default 60000, at least 100)")
      ->check(CLI::Range(100u, 1000000u));
  sample->callback([options] {
    const std::filesystem::path dir(options->dir);
    std::error_code ec;
    // An existing directory is accepted; any other error fails, naming the directory.
    std::filesystem::create_directories(dir, ec);
    if (ec) fail(fmt::format("{}: {}", options->dir, ec.message()));
    // Both worlds are written to the same two fixed file names inside DIR.
    const auto portal = (dir / "client_portal.dat").string(), cell = (dir / "client_cell_1.dat").string();
    if (options->scale == "retail") {
      // Streamed to the temporary files entry by entry: the database writer
      // seeks back to its header, so both must be regular files.
      std::array<OutputFile, 2> files{OutputFile::open(portal, {}, OutputFile::Access::Seekable),
                                      OutputFile::open(cell, {}, OutputFile::Access::Seekable)};
      try {
        // Exceptions from the generator become a tool failure naming the directory, and no
        // commit_all runs for them.
        quorvane::testing::write_retail_world(files[0].working_path(), files[1].working_path(), options->seed,
                                              options->retail);
      } catch (const std::exception& e) {
        fail(fmt::format("{}: {}", options->dir, e.what()));
      }
      // The two files are committed only after both databases have been written in full.
      commit_all(files);
    } else {
      // The small world is built whole in memory and then written out as two byte buffers.
      const auto world = quorvane::testing::build_sample_world(options->seed, options->bulk);
      std::array<OutputFile, 2> files{OutputFile::open(portal), OutputFile::open(cell)};
      files[0].write(world.portal.bytes);
      files[1].write(world.cell.bytes);
      commit_all(files);
    }
    // Prints both paths, one per line, so a script can pick them up.
    qv::print("{}\n{}\n", portal, cell);
  });
}

}  // namespace qv
