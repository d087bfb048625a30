/*
 * Answers the explorer's HTTP API. `answer` maps a path to a handler: stack-wide lists and
 * searches take a parameter-checked Query, map and world-query paths go to their own APIs, and
 * one-resource paths resolve the namespace, check the parameters and fetch the bytes into a Target
 * first. Handlers only read the shared `stack_` and `index_`. Every handler returns an ApiReply,
 * and the exceptions they throw become status codes in one place: 400 for a bad parameter, 422 for
 * a tool error, 503 when memory runs out, and 500 for anything else.
 */
#include "serve_api.hpp"

#include <algorithm>
#include <new>

#include "export.hpp"
#include "qv.hpp"
#include "serve_map.hpp"
#include "serve_media.hpp"
#include "serve_query.hpp"
#include "serve_reply.hpp"
#include "serve_terrain.hpp"
#include "quorvane/dat/file_type/animation.hpp"
#include "quorvane/dat/file_type/setup_model.hpp"
#include "quorvane/export/record_by_id.hpp"
#include "quorvane/export/reference_index.hpp"
#include "quorvane/export/resource_export.hpp"

namespace qv {

using namespace quorvane;

namespace {

/// Setups an animation's meta offers to play it on, at most.
constexpr std::size_t MAX_ANIMATION_SETUPS = 20;

ApiReply media_reply(std::string_view type, MediaFile file) {
  // The reply carries the export's warnings alongside the bytes.
  auto reply = bytes_reply(type, file.bytes);
  reply.warnings = std::move(file.warnings);
  return reply;
}

/// The form a kind exports to, as the API names it ("png", "wav", "glb"); empty for none.
std::string_view export_name(std::optional<DatFileType> kind) {
  // GLB is asked for as the container. The extension's first character is dropped, so ".png"
  // becomes "png".
  const auto extension = kind ? export_extension(*kind, GltfContainer::Glb) : std::nullopt;
  return extension ? extension->substr(1) : std::string_view{};
}

/// Image facts the page needs to offer mip and palette choices.
Json image_facts(const SourceStack& stack, const ExplorerApi::Target& target) {
  if (!target.kind) return Json::object();
  // Without image choices for the resource, the page gets an empty object and offers no mip or
  // palette picker.
  const auto choices = image_choices(export_source(stack, target.ns, *target.kind), *target.kind, target.bytes);
  if (!choices) return Json::object();
  // When mips are known, only the mip count is sent; otherwise the size and whether the image is
  // palettized.
  if (choices->mips) return {{"mips", *choices->mips}};
  return {{"width", choices->width}, {"height", choices->height}, {"palettized", choices->palettized}};
}

/// The first setups of `candidates` an animation can play on, as hex ids.
Json setups_fitting(const SourceStack& stack, const ExplorerApi::Target& target, const std::vector<std::uint32_t>& candidates) {
  Json setups = Json::array();
  auto animation = Animation::unpack(target.bytes);
  // An animation that cannot be unpacked offers no setups rather than failing the meta request.
  if (!animation) return setups;
  for (const auto id : candidates) {
    // Stops after MAX_ANIMATION_SETUPS fits, in the order of the candidate list.
    if (setups.size() >= MAX_ANIMATION_SETUPS) break;
    auto bytes = stack.resolver->get_file_in_namespace(target.ns, id);
    // Ids that cannot be read or unpacked are skipped.
    if (!bytes) continue;
    auto setup = SetupModel::unpack(*bytes);
    // An animation fits a setup when animation_fits accepts it against the setup's number of
    // parts.
    if (setup && animation_fits(*animation, setup->parts.size())) setups.push_back(hex_id(id));
  }
  return setups;
}

}  // namespace

// ---- Dispatch -----------------------------------------------------------------

namespace {

/// The picture a PNG request asks for.
ImageOptions image_choice(const Query& query) {
  // Builds the picture options from the request. The defaults are palette surface 0, mip 0 (range
  // 0 to 63), the colour map and strength 1 (range 0.001 to 1000). Any other map word is a 400 on
  // "map".
  ImageOptions choice;
  choice.palette_surface = query.id("surface").value_or(0);
  choice.mip = query.count("mip", 0, 0, 63);
  if (auto map = query.text("map")) {
    if (*map == "normal") choice.map = ImageMap::Normal;
    else if (*map == "height") choice.map = ImageMap::Height;
    else if (*map != "colour") throw ParamError{"map", "expected colour, normal or height"};
  }
  choice.map_strength = query.real("strength", 1.0f, 0.001f, 1000.0f);
  return choice;
}

using StackHandler = ApiReply (ExplorerApi::*)(const Query&) const;
using ResourceHandler = ApiReply (ExplorerApi::*)(const ExplorerApi::Target&, const Query&) const;

/// The parameters every request about one resource takes.
constexpr std::string_view RESOURCE_PARAMS[] = {"id", "ns"};

}  // namespace

bool ExplorerApi::is_api_path(std::string_view path) {
  static constexpr std::string_view paths[] = {"/api/sources", "/api/entries", "/api/meta",          "/api/record",
                                               "/api/refs",    "/api/raw",     "/api/png",           "/api/wav",
                                               "/api/glb",     "/api/usedby",  "/api/find",          "/api/compare",
                                               "/api/compare/entry",           "/api/compare/png"};
  // Only an exact path matches; a path with extra characters is not an API path.
  return std::ranges::find(paths, path) != std::end(paths);
}

ApiReply ExplorerApi::answer(std::string_view path, const ApiParams& params, const CancelCheck& cancelled) const {
  struct StackEndpoint {
    std::string_view path;
    std::vector<std::string_view> params;
    StackHandler handler;
  };
  struct ResourceEndpoint {
    std::string_view path;
    std::vector<std::string_view> extra_params;
    ResourceHandler handler;
    /// Checks the extra parameters, so that a bad one is a 400 before the resource is read.
    void (*check)(const Query&) = nullptr;
  };
  // The tables are static, so they are built once and shared by every request.
  static const StackEndpoint stack_endpoints[] = {
      {"/api/sources", {}, &ExplorerApi::sources},
      {"/api/entries", {"ns", "kind", "prefix", "offset", "limit", "at", "at_ns"}, &ExplorerApi::entries},
      {"/api/usedby", {"id", "ns", "offset", "limit"}, &ExplorerApi::used_by},
      {"/api/find", {"text", "ns", "kind", "prefix", "offset", "limit", "at", "at_ns"}, &ExplorerApi::find},
      {"/api/compare", {"ns", "kind", "prefix", "change", "offset", "limit", "at", "at_ns"}, &ExplorerApi::compare},
      {"/api/compare/entry", {"id", "ns", "offset", "limit"}, &ExplorerApi::compare_entry},
      {"/api/compare/png", {"id", "ns"}, &ExplorerApi::compare_png},
  };
  static const ResourceEndpoint resource_endpoints[] = {
      {"/api/meta", {}, &ExplorerApi::meta},
      {"/api/record", {}, &ExplorerApi::record},
      {"/api/refs", {}, &ExplorerApi::refs},
      {"/api/raw", {}, &ExplorerApi::raw},
      {"/api/png", {"mip", "surface", "map", "strength"}, &ExplorerApi::png, [](const Query& q) { image_choice(q); }},
      {"/api/wav", {}, &ExplorerApi::wav},
      {"/api/glb", {"setup"}, &ExplorerApi::glb},
  };
  try {
    for (const auto& endpoint : stack_endpoints) {
      // The Query is built with only this endpoint's parameter names.
      if (endpoint.path == path) return (this->*endpoint.handler)(Query(params, endpoint.params));
    }
    if (WorldMapApi::is_map_path(path)) return world_map_->answer(path, params);
    if (WorldQueryApi::is_query_path(path)) return world_query_->answer(path, params);
    for (const auto& endpoint : resource_endpoints) {
      if (endpoint.path != path) continue;
      // Every one-resource endpoint accepts id and ns, plus its own extra parameters.
      std::vector<std::string_view> allowed(std::begin(RESOURCE_PARAMS), std::end(RESOURCE_PARAMS));
      allowed.insert(allowed.end(), endpoint.extra_params.begin(), endpoint.extra_params.end());
      const Query query(params, allowed);
      const auto id = query.id("id");
      if (!id) throw ParamError{"id", "missing"};
      // The extra parameters are checked before the namespace is resolved and the bytes are
      // fetched.
      if (endpoint.check) endpoint.check(query);
      // The front door's namespace rule: a namespace no file holds is refused.
      auto ref = stack_.workspace->resolve(query.text("ns"), *id);
      // A namespace that cannot be resolved is reported as a bad "ns" parameter, not as a missing
      // resource.
      if (!ref) throw ParamError{"ns", ref.error().to_string()};
      // The bytes start empty and are filled only after the fetch below succeeds.
      Target target{std::move(ref->ns), *id, ref->kind, {}, cancelled};
      // A record is decoded by its kind: an id of no kind, or of a kind
      // without a record, is refused before anything is read.
      if (endpoint.handler == &ExplorerApi::record) {
        if (auto decoder = decoder_for_id(target.ns, target.id); !decoder) {
          return error_reply(404, failure(target, decoder.error().to_string()));
        }
      }
      auto bytes = stack_.workspace->fetch({target.ns, target.id, target.kind});
      if (!bytes) {
        // A missing entry is a 404; any other read error is a 422, since the resource exists but
        // could not be served.
        const int status = bytes.error().kind() == DatError::Kind::NotFound ? 404 : 422;
        return error_reply(status, failure(target, bytes.error().to_string()));
      }
      target.bytes = std::move(*bytes);
      return (this->*endpoint.handler)(target, query);
    }
    // A path that matches no table, the map or the world query gets a 404.
    return error_reply(404, fmt::format("no such API path: {}", path));
  } catch (const ParamError& e) {
    return json_reply(400, Json{{"error", fmt::format("parameter '{}': {}", e.parameter, e.message)},
                                {"status", 400},
                                {"parameter", e.parameter}});
  } catch (const ToolError& e) {
    return error_reply(422, e.what());
  } catch (const std::bad_alloc&) {
    // Caught before std::exception so that running out of memory gets 503, not 500.
    return error_reply(503, "out of memory");
  } catch (const std::exception& e) {
    return error_reply(500, e.what());
  }
}

std::string ExplorerApi::failure(const Target& target, std::string_view text) const {
  // Error texts begin with the path of the stack's first file, then ns:id in hex.
  return fmt::format("{}: {}:{}: {}", stack_.files.front().path, target.ns, hex_id(target.id), text);
}

// ---- One resource -------------------------------------------------------------

ApiReply ExplorerApi::meta(const Target& target, const Query&) const {
  // "size" is the length of the fetched bytes.
  Json meta{{"ns", target.ns}, {"id", hex_id(target.id)}, {"kind", kind_name(target.kind)}, {"size", target.bytes.size()}};
  // The copy the resolver served, as the list shows it.
  const auto position = index_.find(target.ns, target.id);
  // An id the index lacks gets null "file" and "flags" rather than a failure.
  const auto entry = position ? std::optional(index_.at(*position)) : std::nullopt;
  meta["file"] = entry ? Json(stack_.files[entry->layer].path) : Json(nullptr);
  meta["flags"] = entry ? Json(entry->flags.text()) : Json(nullptr);
  const auto decoder = decoder_for_id(target.ns, target.id);
  // "record" is null for kinds with no record decoder.
  meta["record"] = decoder ? Json((*decoder)->record) : Json(nullptr);
  const auto format = export_name(target.kind);
  meta["export"] = format.empty() ? Json(nullptr) : Json(format);
  meta["image"] = image_facts(stack_, target);
  // Texts the record tree shows beside values, by JSON Pointer: what a landblock's terrain words mean.
  meta["annotations"] = target.kind == DatFileType::Landblock ? terrain_annotations(target.bytes, terrain_names_)
                                                              : Json::object();
  // An animation is offered as glb only when at least one setup fits it.
  if (target.kind == DatFileType::Animation) {
    meta["setups"] = setups_fitting(stack_, target, ids_of_kind(target.ns, DatFileType::Setup));
    if (!meta["setups"].empty()) meta["export"] = "glb";
  }
  return json_reply(200, meta);
}

ApiReply ExplorerApi::record(const Target& target, const Query&) const {
  const auto decoder = decoder_for_id(target.ns, target.id);
  // Kept even though answer() already refuses ids without a decoder, so the handler does not rely
  // on that check.
  if (!decoder) return error_reply(404, failure(target, decoder.error().to_string()));
  auto json = (*decoder)->decode(target.bytes);
  if (!json) return error_reply(422, failure(target, json.error().to_string()));
  // The text qv dump prints.
  return {200, std::string(JSON_TYPE), dump(*json, 2) + "\n", {}};
}

ApiReply ExplorerApi::refs(const Target& target, const Query&) const {
  // Present means the resolver has metadata for the linked id in its namespace.
  const auto present = [&](std::string_view key_ns, std::uint32_t key_id) {
    return stack_.resolver->get_metadata_in_namespace(key_ns, key_id).has_value();
  };
  const auto describe = [&](const ResourceLink& link) {
    return Json{{"ns", link.ns},
                {"id", hex_id(link.id)},
                {"kind", kind_name(kind_of(link.ns, link.id))},
                {"present", present(link.ns, link.id)}};
  };
  Json references = Json::array(), mentions = Json::array();
  // Links split by kind: Referenced ones go to "references" and every other kind to "mentions".
  for (const auto& link : resource_links(target.ns, target.id, target.bytes, index_.namespaces(), present)) {
    (link.how == LinkKind::Referenced ? references : mentions).push_back(describe(link));
  }
  return json_reply(200, Json{{"references", std::move(references)}, {"mentions", std::move(mentions)}});
}

ApiReply ExplorerApi::raw(const Target& target, const Query&) const {
  return bytes_reply("application/octet-stream", target.bytes);
}

namespace {

/// The 404 of a derived form the kind does not have.
std::optional<std::string> missing_form(const ExplorerApi::Target& target, std::string_view form) {
  // Returns nothing when the kind exports to exactly this form. Otherwise it returns the text of a
  // 404, such as "<kind> has no png form".
  if (export_name(target.kind) == form) return std::nullopt;
  // An unknown kind has no article form, so "a " is put before its kind_name.
  const auto kind = target.kind ? to_string_with_article(*target.kind) : fmt::format("a {}", kind_name(target.kind));
  return fmt::format("{} has no {} form", kind, form);
}

}  // namespace

ApiReply ExplorerApi::png(const Target& target, const Query& query) const {
  if (auto missing = missing_form(target, "png")) return error_reply(404, failure(target, *missing));
  // These choices already passed the endpoint's check in answer(), so this cannot raise a new 400.
  const auto choice = image_choice(query);
  return media_reply("image/png", media_png(stack_, stack_.files.front().path, target.ns, target.id, choice, target.cancelled));
}

ApiReply ExplorerApi::wav(const Target& target, const Query&) const {
  if (auto missing = missing_form(target, "wav")) return error_reply(404, failure(target, *missing));
  return media_reply("audio/wav", media_wav(stack_, stack_.files.front().path, target.ns, target.id, target.cancelled));
}

ApiReply ExplorerApi::glb(const Target& target, const Query& query) const {
  // An animation is shown playing on a setup it fits; which kinds take a
  // setup is the export library's rule, the words are the API's.
  ExportOptions asked;
  // A setup is taken only when the parameter is given, so export_refusal sees "none asked"
  // otherwise.
  if (query.text("setup")) asked.animation.setup = query.id("setup");
  if (const auto refusal = export_refusal(target.kind, asked)) {
    // The export library's refusal becomes a 400 on "setup".
    if (*refusal == ExportRefusal::SetupNotApplicable) throw ParamError{"setup", "applies to animations only"};
    if (*refusal == ExportRefusal::SetupNeeded) throw ParamError{"setup", "missing: an animation is shown on a setup"};
  }
  // With a setup the glb form check is skipped, because the model is made on the setup.
  if (!asked.animation.setup) {
    if (auto missing = missing_form(target, "glb")) return error_reply(404, failure(target, *missing));
  }
  return media_reply("model/gltf-binary", media_glb(stack_, stack_.files.front().path, target.ns, target.id,
                                                    asked.animation.setup, target.cancelled));
}

std::vector<std::uint32_t> ExplorerApi::ids_of_kind(std::string_view ns, DatFileType kind) const {
  // Scans the namespace's whole index range and keeps the ids of entries whose kind matches, in
  // index order.
  std::vector<std::uint32_t> ids;
  const auto [first, last] = index_.range(ns);
  for (auto position = first; position < last; ++position) {
    const auto entry = index_.at(position);
    if (entry.kind == kind) ids.push_back(entry.file_id);
  }
  return ids;
}

}  // namespace qv
