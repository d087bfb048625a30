#pragma once
// The explorer's JSON API and derived files, apart from HTTP: each request
// is a path and its query parameters, each answer a status, a content type
// and a body. The HTTP side (serve.cpp) adds the headers every answer carries.
//
//   /api/sources                      the stacked files, namespaces and kinds with counts
//   /api/entries?ns&kind&prefix&offset&limit   a page of entries sorted by namespace and id
//   /api/meta?id&ns                   what one resource is and which forms it has
//   /api/record?id&ns                 its decoded record (the text qv dump prints)
//   /api/refs?id&ns                   the resources it refers to
//   /api/usedby?id&ns&offset&limit    a page of what refers to it (once the background index is built)
//   /api/raw?id&ns                    its bytes (qv cat)
//   /api/png?id&ns&mip&surface&map&strength   texture or surface as PNG (qv export)
//   /api/wav?id&ns                    wave as WAV (qv export)
//   /api/glb?id&ns                    landblock, mesh or setup as binary glTF (qv export)
//
// A derived file (png, wav, glb) made despite problems carries the export's
// warnings with it.
//
// Parameters are parsed strictly: an unknown or repeated name, or a value
// out of its form or range, is a 400 whose JSON names the parameter.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "serve_used_by.hpp"
#include "sources.hpp"

namespace qv {

/// One answer of the API.
struct ApiReply {
  int status = 200;
  std::string content_type;
  std::string body;
  /// The export's warnings, for a derived file made despite problems.
  std::vector<std::string> warnings;
};

/// Query parameters as the HTTP layer parsed them (a name may repeat).
using ApiParams = std::multimap<std::string, std::string>;

class ExplorerApi {
 public:
  /// Indexes every entry of the stack (fails with one line on a damaged index).
  /// `has_3d` tells the page whether the 3D viewer is built in.
  ExplorerApi(SourceStack stack, bool has_3d);

  /// True for the paths answer() serves.
  static bool is_api_path(std::string_view path);
  /// Answers one request. Never throws for anything a request or the data can do.
  ApiReply answer(std::string_view path, const ApiParams& params) const;

  std::size_t entry_count() const { return entries_.size(); }

 private:
  /// One listed entry, kept small: a world can hold millions.
  struct Entry {
    std::uint32_t id = 0;
    std::uint32_t kind = 0;  ///< DatFileType value; 0 for none
    std::uint64_t size = 0;
    std::uint16_t ns = 0;    ///< index into namespaces_
    std::uint16_t file = 0;  ///< index into stack_.files: the layer that serves it
    std::uint8_t flags = 0;  ///< index into flag_texts_
  };

  ApiReply sources() const;
  std::string describe_sources() const;
  ApiReply list(const ApiParams& params) const;
  ApiReply resource(std::string_view what, const ApiParams& params) const;
  ApiReply used_by(const ApiParams& params) const;

  SourceStack stack_;
  bool has_3d_;
  std::vector<std::string> namespaces_;  ///< sorted
  std::vector<std::string> flag_texts_;
  std::vector<Entry> entries_;           ///< sorted by namespace, then id; one per key
  std::vector<std::uint32_t> kinds_present_;  ///< the distinct Entry::kind values
  std::string sources_body_;             ///< the answer of /api/sources, made once
  std::unique_ptr<BackgroundIndex> used_by_;  ///< built after start, for /api/usedby
};

}  // namespace qv
