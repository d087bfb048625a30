// qv sample: writes a small synthetic but coherent world (a portal and a
// cell database) to try the tool on.

#include <exception>

#include "qv.hpp"
#include "quorvane/testing/sample_world.hpp"

namespace qv {

void register_sample_command(CLI::App& app) {
  auto dir = std::make_shared<std::string>();
  auto* sample = app.add_subcommand("sample", "Write a small synthetic portal and cell database into DIR");
  sample->add_option("DIR", *dir, "output directory (created when missing)")->required();
  sample->callback([dir] {
    std::vector<std::filesystem::path> paths;
    try {
      paths = quorvane::testing::write_sample_world(*dir);
    } catch (const std::exception& e) {
      fail(fmt::format("{}: {}", *dir, e.what()));
    }
    for (const auto& path : paths) fmt::print("{}\n", path.string());
  });
}

}  // namespace qv
