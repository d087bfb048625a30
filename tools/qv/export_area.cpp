#include "export_area.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "output.hpp"
#include "qv.hpp"
#include "sources.hpp"

namespace qv {

using namespace quorvane;

void export_area(const AreaExport& request) {
  const auto stack = open_stack(request.file, request.sources);
  ExportSource source{*stack.resolver};
  source.warn = [&](const std::string& text) {
    std::fprintf(stderr, "qv: warning: %s: %s\n", request.file.c_str(), one_line(text).c_str());
  };
  auto scene = area_scene(source, request.area, request.scene);
  if (!scene) fail(fmt::format("{}: area {}: {}", request.file, to_string(request.area), scene.error().to_string()));

  const std::filesystem::path out(request.out);
  auto extension = out.extension().string();
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::vector<ExportFile> files;
  if (extension == ".glb") {
    auto glb = encode_glb(std::move(*scene));
    if (!glb) fail(fmt::format("{}: {}", request.out, glb.error().to_string()));
    files.push_back({out.filename().string(), std::move(*glb)});
  } else {
    auto gltf = encode_gltf(std::move(*scene), out.stem().string());
    if (!gltf) fail(fmt::format("{}: {}", request.out, gltf.error().to_string()));
    files = std::move(*gltf);
    files.front().name = out.filename().string();
  }
  // Every file is complete before the first is renamed into place.
  std::vector<OutputFile> outputs;
  for (const auto& file : files) {
    outputs.push_back(OutputFile::open((out.parent_path() / file.name).string(), stack.paths()));
    outputs.back().write(file.bytes);
  }
  commit_all(outputs);
}

}  // namespace qv
