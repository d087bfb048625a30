#include "sources.hpp"

#include "qv.hpp"

namespace qv {

using namespace quorvane;

std::string file_error(std::string_view path, std::string_view text) {
  if (text.find(path) != std::string_view::npos) return std::string(text);
  return fmt::format("{}: {}", path, text);
}

OpenedFile open_file(const std::string& path) {
  auto opened = quorvane::open_file(path);
  if (!opened) {
    // The text of a file neither reader accepts names both reasons already.
    const auto& error = opened.error();
    fail(file_error(path, error.kind() == DatError::Kind::Other ? error.text() : error.to_string()));
  }
  OpenedFile file{.path = path, .qva = {}, .dat = {}, .dat_namespace = {}, .opened = *opened};
  if (const auto* archive = std::get_if<std::shared_ptr<const QvaReader>>(&*opened)) {
    file.qva = *archive;
  } else {
    file.dat = std::get<std::shared_ptr<const DatDatabase>>(*opened);
    file.dat_namespace = std::string(file.dat->namespace_label());
  }
  return file;
}

std::vector<EntryInfo> list_entries(const OpenedFile& file) {
  std::vector<EntryInfo> out;
  auto listed = as_source(file.opened)->for_each_entry([&](const SourceEntry& entry) {
    out.push_back({std::string(entry.ns), entry.file_id, entry.kind});
  });
  if (!listed) fail(file_error(file.path, listed.error().to_string()));
  return out;
}

SourceStack open_stack(const std::string& main_file, const std::vector<std::string>& more) {
  SourceStack stack;
  stack.files.push_back(open_file(main_file));
  for (const auto& path : more) stack.files.push_back(open_file(path));
  std::vector<Catalogue::Layer> layers;
  for (const auto& file : stack.files) layers.push_back(Catalogue::layer(file.path, file.opened));
  stack.catalogue = std::make_shared<const Catalogue>(std::move(layers));
  stack.resolver = stack.catalogue->shared_resolver();
  return stack;
}

std::vector<std::string> SourceStack::paths() const {
  std::vector<std::string> out;
  for (const auto& file : files) out.push_back(file.path);
  return out;
}

std::string SourceStack::namespace_for(const std::optional<std::string>& ns, std::uint32_t file_id) const {
  return catalogue->namespace_for(ns, file_id);
}

std::vector<std::uint8_t> SourceStack::fetch(std::string_view ns, std::uint32_t file_id) const {
  auto bytes = resolver->get_file_in_namespace(ns, file_id);
  if (!bytes) fail_resource(files.front().path, ns, file_id, bytes.error());
  return std::move(*bytes);
}

void SourceStack::for_each_entry(const std::function<void(const ListedEntry&)>& visit) const {
  if (auto listed = catalogue->for_each_entry(visit); !listed) fail_listing(listed.error());
}

EntryIndex SourceStack::index() const {
  auto index = catalogue->index();
  if (!index) fail_listing(index.error());
  return std::move(*index);
}

void SourceStack::fail_listing(const DatError& error) const {
  // The error names no file: the file whose index cannot be read is found by listing each.
  for (const auto& file : files) list_entries(file);
  fail(file_error(files.front().path, error.to_string()));
}

}  // namespace qv
