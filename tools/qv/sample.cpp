// qv sample: writes a small synthetic but coherent world (a portal and a
// cell database) to try the tool on.

#include <array>
#include <filesystem>
#include <system_error>

#include "output.hpp"
#include "qv.hpp"
#include "quorvane/testing/sample_world.hpp"

namespace qv {

void register_sample_command(CLI::App& app) {
  struct SampleOptions {
    std::string dir;
    std::uint32_t seed = 1;
    std::uint32_t bulk = 0;
  };
  auto options = std::make_shared<SampleOptions>();
  auto* sample = app.add_subcommand("sample", "Write a small synthetic portal and cell database into DIR");
  sample->add_option("DIR", options->dir, "output directory (created when missing)")->required();
  sample->add_option("--seed", options->seed, "seed of the generated contents (default 1)");
  sample->add_option("--bulk", options->bulk, "extra meshes and textures, for a larger world (at most 65536)")
      ->check(CLI::Range(0u, 65536u));
  sample->callback([options] {
    const std::filesystem::path dir(options->dir);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) fail(fmt::format("{}: {}", options->dir, ec.message()));
    const auto world = quorvane::testing::build_sample_world(options->seed, options->bulk);
    const auto portal = (dir / "client_portal.dat").string(), cell = (dir / "client_cell_1.dat").string();
    std::array<OutputFile, 2> files{OutputFile::open(portal), OutputFile::open(cell)};
    files[0].write(world.portal.bytes);
    files[1].write(world.cell.bytes);
    commit_all(files);
    qv::print("{}\n{}\n", portal, cell);
  });
}

}  // namespace qv
