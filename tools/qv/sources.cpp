/*
 * Opens the files a command names and turns every library failure into one line through fail,
 * naming the file it concerns. open_stack builds a Workspace over the main file and the extra
 * ones, pairs each path with the workspace's opened file, and exposes the catalogue and resolver
 * through shared pointers that keep the workspace alive. The SourceStack methods wrap calls to the
 * catalogue, workspace and resolver, and a listing failure is traced back to a file by listing
 * each one in turn.
 */
#include "sources.hpp"

#include "qv.hpp"

namespace qv {

using namespace quorvane;

std::string file_error(std::string_view path, std::string_view text) {
  // This avoids "a.dat: a.dat: ..." when the library's text already contains the path.
  if (text.find(path) != std::string_view::npos) return std::string(text);
  return fmt::format("{}: {}", path, text);
}

OpenedFile opened_file(const std::string& path, const quorvane::OpenedFile& opened);

OpenedFile open_file(const std::string& path) {
  auto opened = quorvane::open_file(path);
  if (!opened) {
    // The text of a file neither reader accepts names both reasons already.
    const auto& error = opened.error();
    fail(file_error(path, error.kind() == DatError::Kind::Other ? error.text() : error.to_string()));
  }
  return opened_file(path, *opened);
}

std::vector<EntryInfo> list_entries(const OpenedFile& file) {
  std::vector<EntryInfo> out;
  auto listed = as_source(file.opened)->for_each_entry([&](const SourceEntry& entry) {
    out.push_back({std::string(entry.ns), entry.file_id, entry.kind});
  });
  if (!listed) fail(file_error(file.path, listed.error().to_string()));
  return out;
}

OpenedFile opened_file(const std::string& path, const quorvane::OpenedFile& opened) {
  // Only one of qva and dat is filled, chosen by which alternative the library's variant holds.
  OpenedFile file{.path = path, .qva = {}, .dat = {}, .dat_namespace = {}, .opened = opened};
  if (const auto* archive = std::get_if<std::shared_ptr<const QvaReader>>(&opened)) {
    file.qva = *archive;
  } else {
    file.dat = std::get<std::shared_ptr<const DatDatabase>>(opened);
    file.dat_namespace = std::string(file.dat->namespace_label());
  }
  return file;
}

SourceStack open_stack(const std::string& main_file, const std::vector<std::string>& more, unsigned threads) {
  std::vector<std::filesystem::path> paths{main_file};
  for (const auto& path : more) paths.emplace_back(path);
  auto workspace = Workspace::open(paths, {.threads = threads});
  if (!workspace) {
    // The text of a file neither reader accepts names both reasons already.
    const auto& error = workspace.error();
    fail(error.kind() == DatError::Kind::Other ? error.text() : error.to_string());
  }
  SourceStack stack;
  stack.workspace = std::make_shared<const Workspace>(std::move(*workspace));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Each path is paired with the workspace's file at the same position, in the order the paths
    // were passed to Workspace::open.
    stack.files.push_back(opened_file(paths[i].string(), stack.workspace->files()[i]));
  }
  // This aliasing shared_ptr points at the workspace's catalogue but shares ownership of the
  // workspace, so holding the catalogue keeps the workspace and its files alive.
  stack.catalogue = std::shared_ptr<const Catalogue>(stack.workspace, &stack.workspace->catalogue());
  stack.resolver = stack.catalogue->shared_resolver();
  return stack;
}

bool print_damage(const Damage& damage, std::string_view what) {
  for (const auto& entry : damage.first) std::fprintf(stderr, "qv: %s\n", one_line(to_string(entry)).c_str());
  // damage.first holds the entries kept. When count is larger, for example 12 damaged with 10
  // kept, one more line reports the other 2.
  if (damage.count > damage.first.size()) {
    std::fprintf(stderr, "qv: ... and %llu more damaged %s\n",
                 static_cast<unsigned long long>(damage.count - damage.first.size()), std::string(what).c_str());
  }
  return !damage.empty();
}

std::vector<std::string> SourceStack::paths() const {
  std::vector<std::string> out;
  for (const auto& file : files) out.push_back(file.path);
  return out;
}

ResourceRef SourceStack::resolve(const std::optional<std::string>& ns, std::uint32_t file_id) const {
  auto ref = workspace->resolve(ns, file_id);
  if (!ref) fail(file_error(files.front().path, ref.error().to_string()));
  return std::move(*ref);
}

std::string SourceStack::namespace_for(const std::optional<std::string>& ns, std::uint32_t file_id) const {
  return resolve(ns, file_id).ns;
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
