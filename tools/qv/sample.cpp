// qv sample: writes a small synthetic but coherent world (a portal and a
// cell database) to try the tool on.

#include <exception>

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
    std::vector<std::filesystem::path> paths;
    try {
      paths = quorvane::testing::write_sample_world(options->dir, options->seed, options->bulk);
    } catch (const std::exception& e) {
      fail(fmt::format("{}: {}", options->dir, e.what()));
    }
    for (const auto& path : paths) fmt::print("{}\n", path.string());
  });
}

}  // namespace qv
