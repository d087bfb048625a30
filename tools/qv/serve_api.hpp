#pragma once
// The explorer's JSON API and derived files, apart from HTTP: each request
// is a path and its query parameters, each answer a status, a content type
// and a body. The HTTP side (serve.cpp) adds the headers every answer carries.
//
//   /api/sources                      the stacked files, namespaces and kinds with counts
//   /api/entries?ns&kind&prefix&offset&limit&at&at_ns   a page of entries sorted by namespace and id
//                                     (with "change" once compared); `at` asks for the position of that entry
//   /api/meta?id&ns                   what one resource is and which forms it has
//   /api/record?id&ns                 its decoded record (the text qv dump prints)
//   /api/refs?id&ns                   the resources it refers to
//   /api/usedby?id&ns&offset&limit    a page of what refers to it (once the background index is built)
//   /api/find?text&ns&kind&prefix&offset&limit&at&at_ns   a page of the record texts holding `text` (same index)
//   /api/compare?ns&kind&prefix&change&offset&limit&at&at_ns   with --compare: a page of what differs
//   /api/compare/entry?id&ns&offset&limit   with --compare: how one entry differs, a page of its fields
//   /api/compare/png?id&ns            with --compare: the other stack's texture or surface as PNG
//   /api/raw?id&ns                    its bytes (qv cat)
//   /api/png?id&ns&mip&surface&map&strength   texture or surface as PNG (qv export)
//   /api/wav?id&ns                    wave as WAV (qv export)
//   /api/glb?id&ns                    landblock, mesh or setup as binary glTF (qv export)
//   /api/glb?id&ns&setup              an animation playing on a setup (meta lists setups it fits)
//   /api/query/ground|cell|ray?...    the world queries' answers (serve_query.hpp)
//
// A derived file (png, wav, glb) made despite problems carries the export's
// warnings with it. Every answer about an entry (list, meta, raw, ...) names
// the copy the resolver serves, from the library's catalogue of the stack.

#include <set>
#include <tuple>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/export/stack_diff.hpp"
#include "quorvane/workspace/workspace.hpp"
#include "serve_media.hpp"
#include "serve_params.hpp"
#include "serve_used_by.hpp"
#include "sources.hpp"

namespace qv {

class WorldMapApi;
class WorldQueryApi;
class BackgroundCompare;

/// One answer of the API.
struct ApiReply {
  int status = 200;
  std::string content_type;
  std::string body;
  /// The export's warnings, for a derived file made despite problems.
  std::vector<std::string> warnings;
};

class ExplorerApi {
 public:
  /// Indexes every entry of the stack (fails with one line on a damaged index).
  /// `has_3d` tells the page whether the 3D viewer is built in.
  /// With `compare`, the stack is compared with that other version of it
  /// in the background (serve_compare.hpp).
  ExplorerApi(SourceStack stack, bool has_3d, std::optional<SourceStack> compare = std::nullopt);
  ~ExplorerApi();

  /// True for the paths answer() serves.
  static bool is_api_path(std::string_view path);
  /// Answers one request. Never throws for anything a request or the data can do.
  /// A derived file's export asks `cancelled` at each resource it reads, and
  /// fails (422) once it answers true.
  ApiReply answer(std::string_view path, const ApiParams& params, const CancelCheck& cancelled = {}) const;

  std::size_t entry_count() const { return index_.size(); }

  /// The resource a request names, and its bytes, read once.
  struct Target {
    std::string ns;
    std::uint32_t id = 0;
    std::optional<quorvane::DatFileType> kind;
    std::vector<std::uint8_t> bytes;
    /// Asked by a derived file's export at each resource it reads.
    CancelCheck cancelled;
  };

 private:
  // The stack (serve_entries.cpp).
  ApiReply sources(const Query& query) const;
  ApiReply entries(const Query& query) const;
  ApiReply used_by(const Query& query) const;
  std::string describe_sources() const;

  /// What a list request keeps (ns, kind by name, prefix: a hex id prefix,
  /// each optional), as the library's entry filter.
  quorvane::EntryFilter list_filter(const Query& query) const;
  /// The entry a list request asks the position of (at, at_ns), if any.
  std::optional<std::pair<std::string, std::uint32_t>> list_target(const Query& query) const;
  /// A row of the entry list: ns, id, kind, size, flags and the file serving it.
  quorvane::Json listed(const quorvane::ListedEntry& entry, const SourceStack& stack) const;

  // The record texts (serve_find.cpp).
  ApiReply find(const Query& query) const;

  // The comparison with another stack (serve_compare.cpp).
  ApiReply compare(const Query& query) const;
  ApiReply compare_entry(const Query& query) const;
  ApiReply compare_png(const Query& query) const;

  // One resource (serve_api.cpp).
  ApiReply meta(const Target& target, const Query& query) const;
  ApiReply record(const Target& target, const Query& query) const;
  ApiReply refs(const Target& target, const Query& query) const;
  ApiReply raw(const Target& target, const Query& query) const;
  ApiReply png(const Target& target, const Query& query) const;
  ApiReply wav(const Target& target, const Query& query) const;
  ApiReply glb(const Target& target, const Query& query) const;
  /// "FILE: NS:0xID: TEXT", the error text of a request about `target`.
  std::string failure(const Target& target, std::string_view text) const;
  /// The ids of one kind in one namespace, ascending.
  std::vector<std::uint32_t> ids_of_kind(std::string_view ns, quorvane::DatFileType kind) const;

  SourceStack stack_;
  bool has_3d_;
  quorvane::EntryIndex index_;  ///< every key once, as the resolver serves it
  std::vector<std::optional<quorvane::DatFileType>> kinds_present_;
  std::string sources_body_;  ///< the answer of /api/sources, made once
  std::shared_ptr<const WorldMapApi> world_map_;  ///< /api/tile and /api/world (serve_map.hpp)
  std::shared_ptr<const WorldQueryApi> world_query_;  ///< /api/query/... (serve_query.hpp)
  std::unique_ptr<BackgroundIndex> used_by_;      ///< built after start, for /api/usedby (serve_used_by.hpp)
  std::vector<std::string> terrain_names_;        ///< terrain type names of the stack's region, by type
  std::unique_ptr<BackgroundCompare> compare_;    ///< with --compare (serve_compare.hpp)
  /// (layer, ns, id) of every entry an overlay layer records replacing.
  std::set<std::tuple<std::size_t, std::string, std::uint32_t>> replaced_;
};

}  // namespace qv
