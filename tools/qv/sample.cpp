// qv sample: writes a small synthetic but coherent world (a portal and a
// cell database) to try the tool on.

#include <filesystem>

#include "qv.hpp"

namespace qv {

void register_sample_command(CLI::App& app) {
  auto dir = std::make_shared<std::string>();
  auto* sample = app.add_subcommand("sample", "Write a small synthetic portal and cell database into DIR");
  sample->add_option("DIR", *dir, "output directory (created when missing)")->required();
  sample->callback([dir] { fail("sample is not available yet"); });
}

}  // namespace qv
