#include "sources.hpp"

#include <algorithm>

#include "qv.hpp"
#include "quorvane/dat/open_file.hpp"

namespace qv {

using namespace quorvane;

std::shared_ptr<const ResourceSource> OpenedFile::source() const {
  if (qva) return qva;
  return dat;
}

std::vector<std::string> OpenedFile::namespaces() const {
  std::vector<std::string> out;
  if (qva) {
    for (const auto& span : qva->namespace_spans) out.emplace_back(span.ns.as_str());
  } else {
    out.push_back(dat_namespace);
  }
  return out;
}

std::string file_error(std::string_view path, std::string_view text) {
  if (text.find(path) != std::string_view::npos) return std::string(text);
  return fmt::format("{}: {}", path, text);
}

OpenedFile open_file(const std::string& path) {
  auto opened = open_resource_file(path);
  if (!opened) {
    // The text of a file neither reader accepts names both reasons already.
    const auto& error = opened.error();
    fail(file_error(path, error.kind() == DatError::Kind::Other ? error.text() : error.to_string()));
  }
  OpenedFile file;
  file.path = path;
  file.qva = std::move(opened->archive);
  file.dat = std::move(opened->database);
  if (file.dat) file.dat_namespace = std::string(file.dat->namespace_label());
  return file;
}

std::string_view kind_name(std::optional<DatFileType> kind, KindNameBuffer& spare) {
  if (!kind) return "-";
  auto name = to_string(*kind);
  if (name != "Unknown") return name;
  const auto written = fmt::format_to_n(spare.data(), spare.size(), "0x{:X}", value_of(*kind));
  return {spare.data(), written.size};
}

std::string kind_name(std::optional<DatFileType> kind) {
  KindNameBuffer spare;
  return std::string(kind_name(kind, spare));
}

std::string kind_names() {
  std::string names;
  auto add = [&](DatFileType kind) {
    auto name = to_string(kind);
    if (name == "Unknown") return;
    if (!names.empty()) names += ", ";
    names += name;
  };
  // Kinds are the low byte of an id, plus two values beyond it.
  for (std::uint32_t value = 0; value <= 0xFF; ++value) add(static_cast<DatFileType>(value));
  add(DatFileType::Iteration);
  add(DatFileType::Custom);
  return names;
}

std::vector<EntryInfo> list_entries(const OpenedFile& file) {
  if (!file.qva) return quorvane::list_entries(*file.dat);
  auto entries = quorvane::list_entries(*file.qva);
  if (!entries) fail(fmt::format("{}: {}", file.path, entries.error().to_string()));
  return std::move(*entries);
}

SourceStack open_stack(const std::string& main_file, const std::vector<std::string>& more) {
  SourceStack stack;
  stack.files.push_back(open_file(main_file));
  for (const auto& path : more) stack.files.push_back(open_file(path));
  std::vector<std::shared_ptr<const ResourceSource>> sources;
  for (const auto& file : stack.files) sources.push_back(file.source());
  stack.resolver = std::make_shared<LayeredResourceResolver>(std::move(sources));
  return stack;
}

std::vector<std::string> SourceStack::paths() const {
  std::vector<std::string> out;
  for (const auto& file : files) out.push_back(file.path);
  return out;
}

std::string SourceStack::namespace_for(const std::optional<std::string>& ns, std::uint32_t file_id) const {
  if (ns) return *ns;
  std::vector<std::string> candidates{std::string(EOR_PORTAL_NAMESPACE)};
  for (const auto& file : files) {
    for (auto& name : file.namespaces()) {
      if (std::ranges::find(candidates, name) == candidates.end()) candidates.push_back(name);
    }
  }
  for (const auto& name : candidates) {
    if (resolver->get_metadata_in_namespace(name, file_id)) return name;
  }
  // Nothing holds the id: ask the first file's own namespace, so the error names it.
  auto own = files.front().namespaces();
  return own.empty() ? std::string(EOR_PORTAL_NAMESPACE) : own.front();
}

std::vector<std::uint8_t> SourceStack::fetch(std::string_view ns, std::uint32_t file_id) const {
  auto bytes = resolver->get_file_in_namespace(ns, file_id);
  if (!bytes) fail_resource(files.front().path, ns, file_id, bytes.error());
  return std::move(*bytes);
}

}  // namespace qv
