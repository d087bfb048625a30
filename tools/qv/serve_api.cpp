#include "serve_api.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <new>
#include <numeric>
#include <set>

#include <malloc.h>

#include "qv.hpp"
#include "serve_media.hpp"
#include "quorvane/dat/file_type/surface.hpp"
#include "quorvane/dat/file_type/surface_texture.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/export/record_json.hpp"
#include "quorvane/export/reference_index.hpp"
#include "quorvane/export/resource_export.hpp"

namespace qv {

using namespace quorvane;

namespace {

constexpr std::string_view JSON_TYPE = "application/json";
/// A page of the entry list holds at most this many entries.
constexpr std::uint64_t MAX_PAGE = 1000;

std::string hex_id(std::uint32_t id) { return fmt::format("0x{:08X}", id); }

/// Texts from the data are not always valid UTF-8: such bytes become U+FFFD.
std::string dump(const Json& json, int indent = -1) {
  return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

ApiReply json_reply(int status, const Json& json) { return {status, std::string(JSON_TYPE), dump(json), {}}; }

ApiReply error_reply(int status, const std::string& message) {
  return json_reply(status, Json{{"error", message}, {"status", status}});
}

ApiReply bytes_reply(std::string_view type, const std::vector<std::uint8_t>& bytes) {
  return {200, std::string(type), std::string(bytes.begin(), bytes.end()), {}};
}

ApiReply media_reply(std::string_view type, MediaFile file) {
  auto reply = bytes_reply(type, file.bytes);
  reply.warnings = std::move(file.warnings);
  return reply;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// ---- Parameters ---------------------------------------------------------------

/// A request parameter that is unknown, repeated or malformed.
struct ParamError {
  std::string parameter;
  std::string message;
};

/// The parameters of one request, each read at most once by its form.
class Query {
 public:
  Query(const ApiParams& params, std::initializer_list<std::string_view> allowed) : params_(params) {
    for (const auto& [name, value] : params) {
      if (std::ranges::find(allowed, name) == allowed.end()) throw ParamError{name, "unknown parameter"};
      if (params.count(name) > 1) throw ParamError{name, "given more than once"};
    }
  }

  std::optional<std::string> text(std::string_view name) const {
    auto it = params_.find(std::string(name));
    if (it == params_.end()) return std::nullopt;
    return it->second;
  }

  /// A file id: one to eight hex digits, with or without "0x".
  std::optional<std::uint32_t> id(std::string_view name) const {
    auto value = text(name);
    if (!value) return std::nullopt;
    return parse_hex(name, *value).first;
  }

  /// One to eight hex digits, with or without "0x": the value and its digit count.
  static std::pair<std::uint32_t, std::size_t> parse_hex(std::string_view name, std::string_view text) {
    std::string_view digits = text;
    if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
    const bool hex = !digits.empty() && digits.size() <= 8 && std::ranges::all_of(digits, [](unsigned char c) {
      return std::isxdigit(c) != 0;
    });
    if (!hex) throw ParamError{std::string(name), "expected 1 to 8 hex digits, such as 0x06000001"};
    std::uint32_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return {value, digits.size()};
  }

  /// A decimal count in [low, high].
  std::uint64_t count(std::string_view name, std::uint64_t fallback, std::uint64_t low, std::uint64_t high) const {
    auto value = text(name);
    if (!value) return fallback;
    std::uint64_t n = 0;
    const bool digits = !value->empty() && value->size() <= 20 && std::ranges::all_of(*value, [](unsigned char c) {
      return std::isdigit(c) != 0;
    });
    const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
    if (!digits || ec != std::errc() || end != value->data() + value->size() || n < low || n > high) {
      throw ParamError{std::string(name), fmt::format("expected a whole number from {} to {}", low, high)};
    }
    return n;
  }

  /// A decimal number in [low, high].
  float real(std::string_view name, float fallback, float low, float high) const {
    auto value = text(name);
    if (!value) return fallback;
    float x = 0;
    const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), x);
    if (value->empty() || value->size() > 32 || ec != std::errc() || end != value->data() + value->size() ||
        !std::isfinite(x) || x < low || x > high) {
      throw ParamError{std::string(name), fmt::format("expected a number from {} to {}", low, high)};
    }
    return x;
  }

 private:
  const ApiParams& params_;
};

std::optional<DatFileType> kind_from_value(std::uint32_t value) {
  if (value == 0) return std::nullopt;
  return static_cast<DatFileType>(value);
}

}  // namespace

// ---- Index --------------------------------------------------------------------

ExplorerApi::ExplorerApi(SourceStack stack, bool has_3d) : stack_(std::move(stack)), has_3d_(has_3d) {
  if (stack_.files.size() > 0xFFFF) fail("too many files to serve");
  // Each file's listing becomes small records at once: a retail-scale world
  // lists half a million entries, and their full descriptions side by side
  // would take several times the memory the index keeps.
  const auto index_of = [](std::vector<std::string>& texts, const std::string& text, std::size_t limit) {
    auto it = std::ranges::find(texts, text);
    if (it == texts.end()) {
      if (texts.size() >= limit) fail("too many namespaces or flag combinations to serve");
      it = texts.insert(texts.end(), text);
    }
    return static_cast<std::size_t>(it - texts.begin());
  };
  for (std::size_t f = 0; f < stack_.files.size(); ++f) {
    const auto listed = list_entries(stack_.files[f]);
    entries_.reserve(entries_.size() + listed.size());
    for (const auto& info : listed) {
      entries_.push_back({.id = info.file_id,
                          .kind = info.kind ? value_of(*info.kind) : 0,
                          .size = info.size,
                          .ns = static_cast<std::uint16_t>(index_of(namespaces_, info.ns, 0x10000)),
                          .file = static_cast<std::uint16_t>(f),
                          .flags = static_cast<std::uint8_t>(index_of(flag_texts_, info.flags, 0x100))});
    }
  }
  // Namespaces in name order, so the list is sorted by name, then id.
  std::vector<std::uint16_t> order(namespaces_.size());
  std::iota(order.begin(), order.end(), std::uint16_t{0});
  std::ranges::sort(order, {}, [&](std::uint16_t n) { return namespaces_[n]; });
  std::vector<std::uint16_t> rank(order.size());
  for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = static_cast<std::uint16_t>(r);
  std::ranges::sort(namespaces_);
  for (auto& entry : entries_) entry.ns = rank[entry.ns];
  // The resolver serves a key from the first file that holds it; the list
  // shows that file's entry. Entries were added file by file, so a stable
  // sort keeps the first file's entry first among equal keys.
  const auto key = [](const Entry& e) { return std::pair{e.ns, e.id}; };
  std::ranges::stable_sort(entries_, {}, key);
  const auto duplicates = std::ranges::unique(entries_, {}, key);
  entries_.erase(duplicates.begin(), duplicates.end());
  entries_.shrink_to_fit();

  std::set<std::uint32_t> kinds;
  for (const auto& entry : entries_) kinds.insert(entry.kind);
  kinds_present_.assign(kinds.begin(), kinds.end());
  sources_body_ = describe_sources();
  // The listings were freed in pieces the allocator keeps for reuse; hand them back.
  ::malloc_trim(0);
  used_by_ = std::make_unique<BackgroundIndex>(stack_);
}

// ---- Dispatch -----------------------------------------------------------------

bool ExplorerApi::is_api_path(std::string_view path) {
  static constexpr std::string_view paths[] = {"/api/sources", "/api/entries", "/api/meta", "/api/record",
                                               "/api/refs",    "/api/raw",     "/api/png",  "/api/wav",
                                               "/api/glb",     "/api/usedby"};
  return std::ranges::find(paths, path) != std::end(paths);
}

ApiReply ExplorerApi::answer(std::string_view path, const ApiParams& params) const {
  try {
    if (path == "/api/sources") {
      Query(params, {});
      return sources();
    }
    if (path == "/api/entries") return list(params);
    if (path == "/api/usedby") return used_by(params);
    if (is_api_path(path)) return resource(path.substr(5), params);
    return error_reply(404, fmt::format("no such API path: {}", path));
  } catch (const ParamError& e) {
    return json_reply(400, Json{{"error", fmt::format("parameter '{}': {}", e.parameter, e.message)},
                                {"status", 400},
                                {"parameter", e.parameter}});
  } catch (const ToolError& e) {
    return error_reply(422, e.what());
  } catch (const std::bad_alloc&) {
    return error_reply(503, "out of memory");
  } catch (const std::exception& e) {
    return error_reply(500, e.what());
  }
}

// ---- Sources and the entry list -------------------------------------------------

ApiReply ExplorerApi::sources() const { return {200, std::string(JSON_TYPE), sources_body_, {}}; }

std::string ExplorerApi::describe_sources() const {
  Json files = Json::array();
  std::vector<std::size_t> per_file(stack_.files.size());
  std::map<std::uint16_t, std::map<std::uint32_t, std::size_t>> kinds;
  std::vector<std::size_t> per_ns(namespaces_.size());
  for (const auto& entry : entries_) {
    ++per_file[entry.file];
    ++per_ns[entry.ns];
    ++kinds[entry.ns][entry.kind];
  }
  for (std::size_t f = 0; f < stack_.files.size(); ++f) {
    const auto& file = stack_.files[f];
    files.push_back({{"path", file.path},
                     {"format", file.is_qva() ? "qva" : "dat"},
                     {"namespaces", file.namespaces()},
                     {"entries", per_file[f]}});
  }
  Json namespaces = Json::array();
  for (std::size_t n = 0; n < namespaces_.size(); ++n) {
    std::map<std::string, std::size_t> by_name;
    for (const auto& [kind, count] : kinds[static_cast<std::uint16_t>(n)]) by_name[kind_name(kind_from_value(kind))] += count;
    Json kind_list = Json::array();
    for (const auto& [name, count] : by_name) kind_list.push_back({{"kind", name}, {"entries", count}});
    namespaces.push_back({{"name", namespaces_[n]}, {"entries", per_ns[n]}, {"kinds", std::move(kind_list)}});
  }
  return dump(Json{{"files", std::move(files)},
                   {"namespaces", std::move(namespaces)},
                   {"entries", entries_.size()},
                   {"viewer3d", has_3d_}});
}

ApiReply ExplorerApi::list(const ApiParams& params) const {
  const Query query(params, {"ns", "kind", "prefix", "offset", "limit"});
  const auto offset = query.count("offset", 0, 0, 0xFFFFFFFFu);
  const auto limit = query.count("limit", 100, 1, MAX_PAGE);

  std::optional<std::uint16_t> ns;
  if (auto text = query.text("ns")) {
    auto it = std::ranges::lower_bound(namespaces_, *text);
    if (it == namespaces_.end() || *it != *text) throw ParamError{"ns", "no source holds this namespace"};
    ns = static_cast<std::uint16_t>(it - namespaces_.begin());
  }
  // The kind values the name stands for ("-" is the entries without a kind).
  std::optional<std::vector<std::uint32_t>> kinds;
  if (auto text = query.text("kind")) {
    kinds.emplace();
    for (const auto value : kinds_present_) {
      if (equal_ignoring_case(kind_name(kind_from_value(value)), *text)) kinds->push_back(value);
    }
    if (kinds->empty() && !file_type_from_name(*text)) throw ParamError{"kind", "unknown kind"};
  }
  std::uint32_t low = 0, high = 0xFFFFFFFFu;
  if (auto text = query.text("prefix")) {
    const auto [value, digits] = Query::parse_hex("prefix", *text);
    const unsigned shift = 4 * static_cast<unsigned>(8 - digits);
    low = static_cast<std::uint32_t>(std::uint64_t{value} << shift);
    high = static_cast<std::uint32_t>((std::uint64_t{value} << shift) | ((std::uint64_t{1} << shift) - 1));
  }

  // Entries are sorted by namespace then id: each namespace's id range is one
  // slice. Without a kind, a slice's page is found by position alone; a kind
  // needs a pass over the slice.
  std::uint64_t total = 0;
  Json page = Json::array();
  const auto show = [&](const Entry& e) {
    page.push_back({{"ns", namespaces_[e.ns]},
                    {"id", hex_id(e.id)},
                    {"kind", kind_name(kind_from_value(e.kind))},
                    {"size", e.size},
                    {"flags", flag_texts_[e.flags]}});
  };
  const auto key = [](const Entry& e) { return std::pair{e.ns, e.id}; };
  for (std::uint16_t n = 0; n < namespaces_.size(); ++n) {
    if (ns && *ns != n) continue;
    const auto first = std::ranges::lower_bound(entries_, std::pair{n, low}, {}, key);
    const auto last = std::ranges::upper_bound(entries_, std::pair{n, high}, {}, key);
    if (!kinds) {
      const auto size = static_cast<std::uint64_t>(last - first);
      const auto from = std::clamp(offset, total, total + size), to = std::clamp(offset + limit, total, total + size);
      for (auto i = from; i < to; ++i) show(first[static_cast<std::ptrdiff_t>(i - total)]);
      total += size;
      continue;
    }
    for (auto it = first; it < last; ++it) {
      if (std::ranges::find(*kinds, it->kind) == kinds->end()) continue;
      if (total >= offset && total < offset + limit) show(*it);
      ++total;
    }
  }
  return json_reply(200, Json{{"total", total}, {"offset", offset}, {"limit", limit}, {"entries", std::move(page)}});
}

ApiReply ExplorerApi::used_by(const ApiParams& params) const {
  const Query query(params, {"id", "ns", "offset", "limit"});
  const auto id = query.id("id");
  if (!id) throw ParamError{"id", "missing"};
  const auto offset = query.count("offset", 0, 0, 0xFFFFFFFFu);
  const auto limit = query.count("limit", 100, 1, MAX_PAGE);
  return json_reply(200, used_by_->used_by(stack_.namespace_for(query.text("ns"), *id), *id, offset, limit));
}

// ---- One resource -------------------------------------------------------------

namespace {

/// The resource a request names, and its bytes when they could be read.
struct Target {
  std::string ns;
  std::uint32_t id = 0;
  std::optional<DatFileType> kind;
  Result<std::vector<std::uint8_t>> bytes;
};

/// The form a kind exports to, as the API names it ("png", "wav", "glb"); empty for none.
std::string_view export_name(std::optional<DatFileType> kind) {
  const auto extension = kind ? export_extension(*kind, GltfContainer::Glb) : std::nullopt;
  return extension ? extension->substr(1) : std::string_view{};
}

/// Image facts the page needs to offer mip and palette choices.
Json image_facts(const SourceStack& stack, const Target& target) {
  Json facts = Json::object();
  if (target.kind == DatFileType::Texture) {
    if (auto texture = Texture::unpack(*target.bytes)) {
      facts = {{"width", texture->width}, {"height", texture->height}, {"palettized", texture->format().is_palettized()}};
    }
  } else if (target.kind == DatFileType::Surface) {
    auto surface = Surface::unpack(*target.bytes);
    if (surface && surface->texture_refs) {
      auto chain = stack.resolver->get_file_in_namespace(target.ns, surface->texture_refs->orig_texture_id);
      if (chain) {
        if (auto surface_texture = SurfaceTexture::unpack(*chain)) facts = {{"mips", surface_texture->textures.size()}};
      }
    } else if (surface) {
      facts = {{"mips", 1}};
    }
  }
  return facts;
}

}  // namespace

ApiReply ExplorerApi::resource(std::string_view what, const ApiParams& params) const {
  const bool image = what == "png";
  const Query query =
      image ? Query(params, {"id", "ns", "mip", "surface", "map", "strength"}) : Query(params, {"id", "ns"});
  const auto id = query.id("id");
  if (!id) throw ParamError{"id", "missing"};
  std::optional<std::string> ns = query.text("ns");
  if (ns && !std::ranges::binary_search(namespaces_, *ns)) throw ParamError{"ns", "no source holds this namespace"};
  ImageChoice choice;
  if (image) {
    choice.palette_surface = query.id("surface");
    choice.mip = query.count("mip", 0, 0, 63);
    if (auto map = query.text("map")) {
      if (*map == "normal") choice.map = ImageChoice::Map::Normal;
      else if (*map == "height") choice.map = ImageChoice::Map::Height;
      else if (*map != "colour") throw ParamError{"map", "expected colour, normal or height"};
    }
    choice.strength = query.real("strength", 1.0f, 0.001f, 1000.0f);
  }

  const auto& label = stack_.files.front().path;
  Target target{stack_.namespace_for(ns, *id), *id, {}, {}};
  target.kind = kind_of(target.ns, target.id);
  target.bytes = stack_.resolver->get_file_in_namespace(target.ns, target.id);
  if (!target.bytes) {
    const int status = target.bytes.error().kind() == DatError::Kind::NotFound ? 404 : 422;
    return error_reply(status, fmt::format("{}: {}:{}: {}", label, target.ns, hex_id(*id), target.bytes.error().to_string()));
  }
  const auto format = export_name(target.kind);
  const auto fail_text = [&](std::string_view text) {
    return fmt::format("{}: {}:{}: {}", label, target.ns, hex_id(*id), text);
  };

  if (what == "raw") return bytes_reply("application/octet-stream", *target.bytes);
  if (what == "meta") {
    Json meta{{"ns", target.ns},
              {"id", hex_id(*id)},
              {"kind", kind_name(target.kind)},
              {"size", target.bytes->size()}};
    const auto ns_it = std::ranges::lower_bound(namespaces_, target.ns);
    const auto n = static_cast<std::uint16_t>(ns_it - namespaces_.begin());
    auto entry = std::ranges::lower_bound(entries_, std::pair{n, *id}, {}, [](const Entry& e) { return std::pair{e.ns, e.id}; });
    const bool listed = entry != entries_.end() && entry->ns == n && entry->id == *id;
    meta["file"] = listed ? Json(stack_.files[entry->file].path) : Json(nullptr);
    meta["flags"] = listed ? Json(flag_texts_[entry->flags]) : Json(nullptr);
    const auto* decoder = target.kind ? decoder_for(*target.kind, *id) : nullptr;
    meta["record"] = decoder ? Json(decoder->record) : Json(nullptr);
    meta["export"] = format.empty() ? Json(nullptr) : Json(format);
    meta["image"] = image_facts(stack_, target);
    return json_reply(200, meta);
  }
  if (what == "record" || what == "refs") {
    const auto* decoder = target.kind ? decoder_for(*target.kind, *id) : nullptr;
    if (what == "record") {
      if (!decoder) return error_reply(404, fail_text(fmt::format("no decoder for kind {}", kind_name(target.kind))));
      auto json = decoder->decode(*target.bytes);
      if (!json) return error_reply(422, fail_text(json.error().to_string()));
      // The text qv dump prints.
      return {200, std::string(JSON_TYPE), dump(*json, 2) + "\n", {}};
    }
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
    for (const auto& link : resource_links(target.ns, *id, *target.bytes, namespaces_, present)) {
      (link.how == LinkKind::Referenced ? references : mentions).push_back(describe(link));
    }
    return json_reply(200, Json{{"references", std::move(references)}, {"mentions", std::move(mentions)}});
  }

  // The derived files.
  if (format != what) {
    return error_reply(404, fail_text(fmt::format("a {} has no {} form", kind_name(target.kind), what)));
  }
  if (what == "png") return media_reply("image/png", media_png(stack_, label, target.ns, *id, choice));
  if (what == "wav") return media_reply("audio/wav", media_wav(stack_, label, target.ns, *id));
  return media_reply("model/gltf-binary", media_glb(stack_, label, target.ns, *id));
}

}  // namespace qv
