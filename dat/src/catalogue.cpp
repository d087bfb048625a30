#include "quorvane/dat/catalogue.hpp"

#include <fmt/format.h>

namespace quorvane {

Catalogue::Layer Catalogue::layer(std::string path, const OpenedFile& file) {
  const bool archive = std::holds_alternative<std::shared_ptr<const QvaReader>>(file);
  return Layer{std::move(path), archive ? "qva" : "dat", as_source(file)};
}

Catalogue::Catalogue(std::vector<Layer> layers) : layers_(std::move(layers)) {
  std::vector<std::shared_ptr<const ResourceSource>> sources;
  for (const auto& layer : layers_) sources.push_back(layer.source);
  resolver_ = std::make_shared<const LayeredResourceResolver>(std::move(sources));
}

std::string Catalogue::namespace_for(std::optional<std::string_view> ns, std::uint32_t file_id) const {
  if (ns) return std::string(*ns);
  return default_namespace(*resolver_, file_id);
}

std::optional<LayeredResourceResolver::Serving> Catalogue::serving(std::string_view ns,
                                                                   std::uint32_t file_id) const {
  return resolver_->serving({ns, file_id});
}

DatError Catalogue::in_entry(DatError error, std::string_view ns, std::uint32_t file_id) const {
  const auto served = serving(ns, file_id);
  std::string file = served && served->layer < layers_.size() ? layers_[served->layer].path : std::string();
  return std::move(error.in_entry(std::move(file), std::string(ns), file_id));
}

Result<void> Catalogue::for_each_entry(const std::function<void(const ListedEntry&)>& visit) const {
  if (layers_.size() == 1) {
    // One layer serves every key it lists: no merge, so no index.
    return layers_.front().source->for_each_entry([&](const SourceEntry& entry) { visit({entry, 0}); });
  }
  auto built = index();
  if (!built) return std::unexpected(std::move(built.error()));
  for (std::size_t i = 0; i < built->size(); ++i) visit(built->at(i));
  return {};
}

Result<std::uint64_t> Catalogue::entry_count() const {
  if (layers_.size() == 1) return layers_.front().source->entry_count();
  auto built = index();
  if (!built) return std::unexpected(std::move(built.error()));
  return built->size();
}

}  // namespace quorvane
