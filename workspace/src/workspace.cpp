/*
 * Opens a set of retail databases and archives, layers them into one catalogue, and answers
 * lookups, listings, exports and whole-stack passes over them. State keeps the opened files and
 * their paths in parallel vectors, in the order given, and the catalogue's layers follow the same
 * order, so position i means the same file everywhere. The entry index and the reference index are
 * built on first use, each under its own mutex, and later calls reuse them. Reader errors pass
 * through about_file so that each one names the file involved. Export bytes are gathered in
 * memory, then written through OutputFile and committed together.
 */
#include "quorvane/workspace/workspace.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <fmt/format.h>

#include "quorvane/dat/output_file.hpp"
#include "quorvane/export/png.hpp"
#include "quorvane/export/record_by_id.hpp"
#include "quorvane/export/sqlite_export.hpp"
#include "workspace_state.hpp"

namespace quorvane {

// The extension is lowercased first, and only ".gltf" gives Gltf. Anything else, including no
// extension at all, gives Glb: "Scene.GLTF" gives Gltf, while "scene" and "scene.bin" give Glb.
GltfContainer gltf_container_for(const std::filesystem::path& name) {
  auto extension = name.extension().string();
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".gltf" ? GltfContainer::Gltf : GltfContainer::Glb;
}

// Each '/'-separated part of the namespace becomes one path component. An empty, "." or ".." part
// is replaced by "%2F" followed by its bytes in percent form, so no component can collapse or
// climb: "a//.." gives a/%2F/%2F%2E%2E, and an empty namespace gives %2F. The `<=` test also
// handles the empty part after a trailing slash, so "a/" gives a/%2F.
std::filesystem::path namespace_folder(std::string_view ns) {
  std::filesystem::path out;
  std::size_t start = 0;
  while (start <= ns.size()) {
    auto end = ns.find('/', start);
    if (end == std::string_view::npos) end = ns.size();
    std::string part(ns.substr(start, end - start));
    if (part.empty() || part == "." || part == "..") {
      std::string encoded = "%2F";
      for (char c : part) encoded += fmt::format("%{:02X}", static_cast<unsigned char>(c));
      part = encoded;
    }
    out /= part;
    start = end + 1;
  }
  return out;
}

// The path is matched anywhere in the text, so a message that already mentions it is not prefixed
// a second time.
std::string file_error_text(std::string_view path, std::string_view text) {
  if (text.find(path) != std::string_view::npos) return std::string(text);
  return fmt::format("{}: {}", path, text);
}

// There are three cases. An error whose full text already names the path is returned as it is. An
// Other error keeps its kind and has only its text prefixed. Any other kind is put in context with
// its whole string prefixed.
DatError about_file(std::string_view path, const DatError& error) {
  if (error.to_string().find(path) != std::string::npos) return error;
  if (error.kind() == DatError::Kind::Other) return error.with_text(file_error_text(path, error.text()));
  return error.in_context(file_error_text(path, error.to_string()));
}

// The files are opened in order, and the first failure returns at once with an error naming that
// path. Layers, files and paths are pushed in step, which keeps their indices aligned.
Result<Workspace> Workspace::open(std::span<const std::filesystem::path> files, const WorkspaceOptions& options) {
  if (files.empty()) return std::unexpected(DatError::usage("no file to open"));
  // The thread count given here sizes the State's worker pool.
  auto state = std::make_unique<State>(options.threads);
  std::vector<Catalogue::Layer> layers;
  for (const auto& path : files) {
    auto opened = open_file(path);
    if (!opened) return std::unexpected(about_file(path.string(), opened.error()));
    layers.push_back(Catalogue::layer(path.string(), *opened));
    state->files.push_back(std::move(*opened));
    state->paths.push_back(path);
  }
  state->catalogue = std::make_unique<Catalogue>(std::move(layers));
  return Workspace(std::move(state));
}

Result<Workspace> Workspace::over(std::vector<Catalogue::Layer> layers, const WorkspaceOptions& options) {
  if (layers.empty()) return std::unexpected(DatError::usage("no file to open"));
  auto state = std::make_unique<State>(options.threads);
  for (const auto& layer : layers) {
    // Each source must be a DatDatabase or a QvaReader, told apart by dynamic_pointer_cast. Any
    // other source is refused with a usage error that names the layer's path.
    if (auto dat = std::dynamic_pointer_cast<const DatDatabase>(layer.source)) {
      state->files.emplace_back(std::move(dat));
    } else if (auto qva = std::dynamic_pointer_cast<const QvaReader>(layer.source)) {
      state->files.emplace_back(std::move(qva));
    } else {
      return std::unexpected(
          DatError::usage(fmt::format("{}: neither a retail database nor an archive", layer.path)));
    }
    state->paths.emplace_back(layer.path);
  }
  // The layers are moved only after the loop, because the loop still reads them by reference.
  state->catalogue = std::make_unique<Catalogue>(std::move(layers));
  return Workspace(std::move(state));
}

Workspace::Workspace(std::unique_ptr<State> state) : state_(std::move(state)) {}
Workspace::Workspace(Workspace&&) noexcept = default;
Workspace& Workspace::operator=(Workspace&&) noexcept = default;
Workspace::~Workspace() = default;

const Catalogue& Workspace::catalogue() const { return *state_->catalogue; }
const std::vector<OpenedFile>& Workspace::files() const { return state_->files; }
// The paths are returned by value, unlike files(), which returns a reference.
std::vector<std::filesystem::path> Workspace::paths() const { return state_->paths; }
const WorkerPool& Workspace::pool() const { return state_->pool; }

// ---- One resource ------------------------------------------------------------------

Result<ResourceRef> Workspace::resolve(std::optional<std::string_view> ns, std::uint32_t id) const {
  // The namespace comes from `ns` when it is given and otherwise from the id. kind_of may find no
  // kind, so the ref's kind is optional, and export_resource refuses such a ref.
  auto name = resolve_namespace(resolver(), ns, id);
  if (!name) return std::unexpected(std::move(name.error()));
  auto kind = kind_of(*name, id);
  return ResourceRef{std::move(*name), id, kind};
}

std::optional<std::string> Workspace::serving_file(const ResourceRef& ref) const {
  // When no layer serves the entry, the result is nullopt. Otherwise it is the path of the serving
  // layer.
  const auto serving = catalogue().serving(ref.ns, ref.id);
  if (!serving) return std::nullopt;
  return catalogue().layers()[serving->layer].path;
}

Result<std::vector<std::uint8_t>> Workspace::fetch(const ResourceRef& ref) const {
  return resolver().get_file_in_namespace(ref.ns, ref.id);
}

Result<std::unique_ptr<const DecodedRecord>> Workspace::decode(const ResourceRef& ref) const {
  return decode_by_id(resolver(), ref.ns, ref.id);
}

Result<Json> Workspace::decode_json(const ResourceRef& ref) const {
  return record_json_by_id(resolver(), ref.ns, ref.id);
}

Result<const EntryIndex*> Workspace::index() const {
  // The index is built once under index_lock. A failed build is not stored, so a later call tries
  // again; a successful one is returned to every later call.
  std::lock_guard lock(state_->index_lock);
  if (!state_->index) {
    auto built = catalogue().index();
    if (!built) return std::unexpected(state_->listing_error(built.error()));
    state_->index = std::move(*built);
  }
  return &*state_->index;
}

bool keeps(const EntryFilter& filter, std::string_view ns, std::uint32_t id, std::optional<DatFileType> kind) {
  // The namespace must match when one is given, and the id must lie in the inclusive range [low,
  // high]. With no kinds listed and kindless unset, every kind passes. Otherwise a kind passes
  // only if it is listed, and a kindless entry passes only when kindless is set. So with kinds
  // empty and kindless set, only kindless entries pass.
  if ((filter.ns && ns != *filter.ns) || id < filter.low || id > filter.high) return false;
  if (filter.kinds.empty() && !filter.kindless) return true;
  return kind ? std::ranges::find(filter.kinds, *kind) != filter.kinds.end() : filter.kindless;
}

Result<EntryPage> Workspace::entries(const EntryFilter& filter) const {
  if (filter.ns) {
    // Resolving id 0 in the namespace checks that the namespace exists, so an unknown one fails
    // with the resolver's error instead of giving an empty page.
    if (auto held = resolve(filter.ns, 0); !held) return std::unexpected(std::move(held.error()));
  }
  auto index = this->index();
  if (!index) return std::unexpected(std::move(index.error()));
  const auto& all = **index;
  EntryPage page;
  // With a namespace, the scan is narrowed to the index range from low to high. Without one, the
  // whole index is scanned and keeps() applies the id bounds.
  const auto range = filter.ns ? all.range(*filter.ns, filter.low, filter.high) : EntryIndex::Range{0, all.size()};
  const auto limit = filter.limit.value_or(all.size());
  for (auto position = range.first; position < range.last; ++position) {
    const auto entry = all.at(position);
    if (!keeps(filter, entry)) continue;
    // Every kept entry counts toward total, so it reports the full number of matches. Only the
    // kept entries numbered from offset onward, up to limit of them, are stored. For example,
    // offset 10 with limit 5 stores kept entries 10 to 14 (counting from 0).
    if (page.total >= filter.offset && page.entries.size() < limit) page.entries.push_back(entry);
    ++page.total;
  }
  return page;
}

Result<void> Workspace::for_each_entry(const EntryFilter& filter,
                                       const std::function<void(const ListedEntry&)>& visit) const {
  if (filter.ns) {
    if (auto held = resolve(filter.ns, 0); !held) return std::unexpected(std::move(held.error()));
  }
  // The catalogue's own listing is streamed here without building the entry index, and visit runs
  // for each kept entry as it is met.
  auto listed = catalogue().for_each_entry([&](const ListedEntry& entry) {
    if (keeps(filter, entry)) visit(entry);
  });
  // The listing's error names no file, so listing_error finds the file whose index cannot be read.
  if (!listed) return std::unexpected(state_->listing_error(listed.error()));
  return {};
}

// ---- Exports -----------------------------------------------------------------------

Result<ExportResult> Workspace::export_resource(const ResourceRef& ref, std::string_view stem,
                                                const ExportOptions& options) const {
  // export_resource words every other refusal; an id of no kind never reaches it.
  if (!ref.kind) return std::unexpected(DatError::no_decoder(std::nullopt, "the id names no known resource kind"));
  ExportResult out;
  auto source = export_source_in(resolver(), ref.ns, *ref.kind);
  // The warning callback captures `out` by reference. It stays valid because `source` is used only
  // within this call.
  source.warn = [&](const std::string& text) { out.warnings.push_back(text); };
  auto files = quorvane::export_resource(source, *ref.kind, ref.id, stem, options);
  if (!files) return std::unexpected(std::move(files.error()));
  out.files = std::move(*files);
  return out;
}

Result<std::vector<std::filesystem::path>> write_export_files(const std::filesystem::path& dir,
                                                              const std::vector<ExportFile>& files,
                                                              std::span<const std::filesystem::path> inputs,
                                                              OutputFile::Durability durability) {
  // Every file is opened and written in full before commit_all runs. A failure while opening or
  // writing returns at once, and commit_all is then never reached.
  std::vector<OutputFile> outputs;
  std::vector<std::filesystem::path> paths;
  outputs.reserve(files.size());
  for (const auto& file : files) {
    paths.push_back(dir / file.name);
    auto out = OutputFile::open(paths.back(), inputs);
    if (!out) return std::unexpected(std::move(out.error()));
    if (auto written = out->write(file.bytes); !written) return std::unexpected(std::move(written.error()));
    outputs.push_back(std::move(*out));
  }
  if (auto committed = commit_all(outputs, durability); !committed) return std::unexpected(std::move(committed.error()));
  return paths;
}

Result<ExportWritten> Workspace::export_to(const ResourceRef& ref, const std::filesystem::path& path,
                                           ExportOptions options) const {
  // The container is chosen from the path's extension, whatever the caller's options said.
  options.container = gltf_container_for(path);
  auto exported = export_resource(ref, path.stem().string(), options);
  if (!exported) return std::unexpected(std::move(exported.error()));
  // The main file takes the path's own name; a .gltf document's others sit beside it.
  exported->files.front().name = path.filename().string();
  // The files go into the path's folder, and the workspace's own files are passed as inputs that
  // no output may be.
  auto paths = write_export_files(path.parent_path(), exported->files, state_->paths, OutputFile::Durability::AtCommit);
  if (!paths) return std::unexpected(std::move(paths.error()));
  return ExportWritten{std::move(*paths), std::move(exported->warnings)};
}

DatError folder_error(const std::filesystem::path& folder, const std::error_code& error) {
  // The cause keeps the errno taken from the error code, but its message is replaced with the
  // folder wording.
  auto cause = IoError::from_errno(error.value());
  cause.message = fmt::format("cannot create the folder: {}", error.message());
  return DatError::io_at(folder, std::move(cause));
}

Result<ExportWritten> Workspace::export_area(const LandblockArea& area, const std::filesystem::path& path,
                                             const AreaSceneOptions& options) const {
  ExportWritten out;
  ExportSource source{resolver()};
  source.warn = [&](const std::string& text) { out.warnings.push_back(text); };
  auto scene = area_scene(source, area, options);
  if (!scene) {
    return std::unexpected(scene.error().in_context(fmt::format("area {}: {}", to_string(area), scene.error().to_string())));
  }
  std::vector<ExportFile> files;
  // A .glb is a single file. A .gltf may produce several files, and its first one is renamed to
  // the path's own name.
  if (gltf_container_for(path) == GltfContainer::Glb) {
    auto glb = encode_glb(std::move(*scene));
    if (!glb) return std::unexpected(about_file(path.string(), glb.error()));
    files.push_back({path.filename().string(), std::move(*glb)});
  } else {
    auto gltf = encode_gltf(std::move(*scene), path.stem().string());
    if (!gltf) return std::unexpected(about_file(path.string(), gltf.error()));
    files = std::move(*gltf);
    files.front().name = path.filename().string();
  }
  auto paths = write_export_files(path.parent_path(), files, state_->paths, OutputFile::Durability::AtCommit);
  if (!paths) return std::unexpected(std::move(paths.error()));
  out.paths = std::move(*paths);
  return out;
}

// ---- Passes ------------------------------------------------------------------------

DatError Workspace::State::listing_error(const DatError& error) const {
  // The error names no file: the file whose index cannot be read is found by listing each.
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Each file is listed with a visitor that does nothing, and the first one that fails gives the
    // error. If every file lists without error, the original error is attached to the first path.
    auto listed = as_source(files[i])->for_each_entry([](const SourceEntry&) {});
    if (!listed) return about_file(paths[i].string(), listed.error());
  }
  return about_file(paths.front().string(), error);
}

void Workspace::State::name_files(Damage& damage, std::string_view ns) const {
  // Only entries that name no file are changed. Each one gets the path of the layer serving its id
  // in `ns`, or the first path when no layer serves it.
  for (auto& entry : damage.first) {
    if (!entry.file.empty()) continue;
    const auto serving = catalogue->serving(ns, entry.id);
    entry.file = serving ? catalogue->layers()[serving->layer].path : paths.front().string();
  }
}

Result<MapImage> Workspace::map(const LandblockArea& area, MapOptions options, const PassControl& control) const {
  ExportSource source{resolver()};
  // The renderer is given the pool's thread count, capped at 64.
  options.threads = std::min(state_->pool.threads(), 64u);
  // A progress callback already set in the options is kept; only when none is set is the control's
  // one used.
  if (!options.progress) options.progress = control.progress;
  // The renderer learns of a stop request by calling this check; the token is not passed to it.
  source.cancelled = [&] { return control.cancel.stop_requested(); };
  auto image = render_map(source, area, options);
  if (!image) return image;
  // The namespace is the one the renderer stored in source.cell_ns while it ran.
  state_->name_files(image->damaged, source.cell_ns);
  return image;
}

Result<const ReferenceIndex*> Workspace::reference_index(const PassControl& control) const {
  // This holds references_lock while index() takes index_lock, two different mutexes, so the
  // nested call cannot block on a lock this thread already holds.
  std::lock_guard lock(state_->references_lock);
  if (state_->references) return &*state_->references;
  auto entries = index();
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::atomic<bool> cancelled{false};
  // The callback sets the flag when a stop is requested. If a stop was already requested, it runs
  // immediately on construction.
  std::stop_callback on_cancel(control.cancel, [&] { cancelled.store(true); });
  ReferenceIndex::Options options;
  options.threads = state_->pool.threads();
  options.progress = control.progress;
  options.cancel = &cancelled;
  auto built = ReferenceIndex::build(catalogue(), **entries, options);
  // The flag is checked after the build returns. A build that was cancelled is dropped rather than
  // cached, so the next call builds again.
  if (cancelled.load()) return std::unexpected(DatError::refused("cancelled"));
  state_->references = std::move(built);
  return &*state_->references;
}

Result<StackDiff> Workspace::diff(const Workspace& newer, DiffOptions options, const PassControl& control) const {
  std::atomic<bool> cancelled{false};
  std::stop_callback on_cancel(control.cancel, [&] { cancelled.store(true); });
  options.threads = state_->pool.threads();
  if (!options.progress) options.progress = control.progress;
  // Options that already carry their own cancel flag or progress callback keep them, and the
  // control's are used only in their place.
  if (!options.cancel) options.cancel = &cancelled;
  // The index lambdas let diff_stacks build each side's entry index only when it needs one.
  return diff_stacks(
      catalogue(), [&] { return index(); }, newer.catalogue(), [&] { return newer.index(); }, options);
}

Result<Damage> Workspace::to_sql(const std::filesystem::path& path, const PassControl& control) const {
  // SQLite writes the file at chosen offsets: it must be a regular file.
  auto output = OutputFile::open(path, state_->paths, OutputFile::Access::Seekable);
  if (!output) return std::unexpected(std::move(output.error()));
  auto references = reference_index(control);
  if (!references) return std::unexpected(std::move(references.error()));
  SqliteOptions options;
  options.threads = state_->pool.threads();
  options.progress = control.progress;
  auto written = write_sqlite(catalogue(), **references, output->working_path().string(), options);
  if (!written) return std::unexpected(std::move(written.error()));
  // The output is committed only after write_sqlite has succeeded.
  if (auto committed = output->commit(); !committed) return std::unexpected(std::move(committed.error()));
  // The index's damage (entries it could not read) is the export's too.
  auto damage = (*references)->damaged();
  // Damage from the SQLite writer is added only when no entry already held has the same namespace
  // and id. The index's report wins for any entry that appears in both.
  for (auto& entry : written->first) {
    if (std::ranges::none_of(damage.first, [&](const DamagedEntry& d) { return d.ns == entry.ns && d.id == entry.id; }))
      damage.add(std::move(entry));
  }
  return damage;
}

// ---- JSON --------------------------------------------------------------------------

Json damage_json(const Damage& damage) {
  Json first = Json::array();
  for (const auto& entry : damage.first) {
    // Each damage entry's error is written as its full string.
    first.push_back({{"file", entry.file}, {"ns", entry.ns}, {"id", entry.id}, {"error", entry.error.to_string()}});
  }
  return {{"count", damage.count}, {"first", std::move(first)}};
}

Json diff_entry_json(const EntryDiff& entry) {
  Json fields = Json::array();
  for (const auto& field : entry.fields) {
    Json change{{"path", field.path}};
    if (field.old_value) change["old"] = *field.old_value;
    if (field.new_value) change["new"] = *field.new_value;
    fields.push_back(std::move(change));
  }
  // "image" is null when the diff holds no image comparison, and "differing_pixels" is null when
  // the entry gives no pixel count.
  Json image = nullptr;
  if (entry.image) {
    const auto& i = *entry.image;
    image = {{"old_width", i.old_width},
             {"old_height", i.old_height},
             {"new_width", i.new_width},
             {"new_height", i.new_height},
             {"differing_pixels", i.differing_pixels ? Json(*i.differing_pixels) : Json(nullptr)}};
  }
  return {{"change", to_string(entry.change)},
          {"ns", entry.ns},
          {"id", entry.id},
          {"kind", kind_name(entry.kind)},
          {"old_size", entry.old_size},
          {"new_size", entry.new_size},
          {"fields", std::move(fields)},
          {"field_count", entry.field_count},
          {"image", std::move(image)},
          {"notes", entry.notes}};
}

Json diff_json(const StackDiff& diff) {
  Json kinds = Json::array();
  for (const auto& row : diff.kinds) {
    kinds.push_back({{"kind", kind_name(row.kind)},
                     {"added", row.added},
                     {"removed", row.removed},
                     {"changed", row.changed},
                     {"unchanged", row.unchanged}});
  }
  Json entries = Json::array();
  for (const auto& entry : diff.entries) entries.push_back(diff_entry_json(entry));
  // "equal" is taken from diff.equal(), and the damage is written with damage_json.
  return {{"equal", diff.equal()},
          {"kinds", std::move(kinds)},
          {"entries", std::move(entries)},
          {"damaged", damage_json(diff.damaged)}};
}

}  // namespace quorvane
