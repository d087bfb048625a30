/*
 * Finds every resource a resource depends on, transitively. resource_references decodes one
 * resource by the kind its id implies and lists the keys it names; read_gfx_obj_surfaces reads
 * only the surface id list of a Model. collect_model_dependencies runs a worklist over those keys,
 * fetching each through a callback, and the ResourceSource overload only wraps a source as that
 * callback.
 */
#include "quorvane/dat/walk.hpp"

#include <cstring>

#include "quorvane/dat/file_type/env_cell.hpp"
#include "quorvane/dat/file_type/file_type.hpp"
#include "quorvane/dat/file_type/setup_model.hpp"
#include "quorvane/dat/file_type/surface.hpp"
#include "quorvane/dat/file_type/surface_texture.hpp"
#include "quorvane/dat/file_type/texture.hpp"

namespace quorvane {

// Reads the ids that follow a packed count at byte 8; nullopt when the bytes are too short for the
// count or for its ids.
std::optional<std::vector<std::uint32_t>> read_gfx_obj_surfaces(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 9) return std::nullopt;
  const std::uint8_t b = bytes[8];
  std::uint64_t count = 0;
  std::size_t start = 0;
  // Byte 8 picks the count's width: below 0x80 one byte, from 0xC0 four bytes, else two, e.g. 0x81
  // 0x05 gives 261 ids starting at byte 10.
  if (b < 0x80) {
    count = b;
    start = 9;
  } else if (b >= 0xC0) {
    if (bytes.size() < 12) return std::nullopt;
    // The low 6 bits of byte 8 are the top byte and byte 9 the next; byte 11 sits above byte 10.
    count = (std::uint64_t{b & 0x3Fu} << 24) | (std::uint64_t{bytes[9]} << 16) | bytes[10] |
            (std::uint64_t{bytes[11]} << 8);
    start = 12;
  } else {
    if (bytes.size() == 9) return std::nullopt;
    count = (std::uint64_t{b & 0x3Fu} << 8) | bytes[9];
    start = 10;
  }
  // start never exceeds the size here, so the subtraction cannot wrap.
  if (bytes.size() - start < 4 * count) return std::nullopt;
  std::vector<std::uint32_t> ids(static_cast<std::size_t>(count));
  // The ids are copied in host byte order.
  if (count != 0) std::memcpy(ids.data(), bytes.data() + start, ids.size() * 4);
  return ids;
}

using Key = std::pair<std::string, std::uint32_t>;

std::vector<Key> resource_references(std::string_view ns_view, std::uint32_t id, std::span<const std::uint8_t> bytes) {
  const std::string ns(ns_view);
  const bool cell_namespace = ns == EOR_CELL_NAMESPACE;
  std::vector<Key> out;
  auto refer = [&](std::uint32_t target) { out.emplace_back(ns, target); };
  // An id of no known kind becomes Custom and so names nothing; a record that fails to unpack also
  // adds no keys.
  switch (from_id_in_dat(id, cell_namespace).value_or(DatFileType::Custom)) {
    case DatFileType::Setup:
      if (auto setup = SetupModel::unpack(bytes)) {
        for (std::uint32_t part : setup->parts) refer(part);
      }
      break;
    case DatFileType::Model:
      if (auto surfaces = read_gfx_obj_surfaces(bytes)) {
        for (std::uint32_t surface : *surfaces) refer(surface);
      }
      break;
    case DatFileType::Surface:
      if (auto surface = Surface::unpack(bytes); surface && surface->texture_refs) {
        refer(surface->texture_refs->orig_texture_id);
        if (surface->texture_refs->orig_palette_id != 0) refer(surface->texture_refs->orig_palette_id);
      }
      break;
    case DatFileType::SurfaceTexture:
      if (auto surface_texture = SurfaceTexture::unpack(bytes)) {
        for (std::uint32_t texture : surface_texture->textures) refer(texture);
      }
      break;
    case DatFileType::Texture:
      if (auto texture = Texture::unpack(bytes); texture && texture->default_palette_id.value_or(0) != 0) {
        refer(*texture->default_palette_id);
      }
      break;
    case DatFileType::EnvCell:
      if (auto cell = EnvCell::unpack(bytes)) {
        // EnvCells in the cell namespace name portal resources, so their keys go to the portal
        // namespace; elsewhere they stay in the cell's own.
        const std::string portal_ns = cell_namespace ? std::string(EOR_PORTAL_NAMESPACE) : ns;
        out.emplace_back(portal_ns, 0x0D000000u | cell->environment_id);
        for (std::uint16_t index : cell->surfaces) out.emplace_back(portal_ns, EnvCell::SURFACE_ID_PREFIX | index);
        for (const Stab& stab : cell->static_objects) out.emplace_back(portal_ns, stab.stab_id);
      }
      break;
    default:  // environments and every other kind refer to nothing the walk follows
      break;
  }
  return out;
}

ResourceKeySet collect_model_dependencies(const FetchNamespacedResource& fetch, std::string_view ns,
                                          std::uint32_t file_id) {
  // The root counts as found even when it cannot be fetched.
  ResourceKeySet found{{std::string(ns), file_id}};
  std::set<Key> pending = found;
  while (!pending.empty()) {
    // The std::set hands out keys smallest first.
    const Key key = std::move(pending.extract(pending.begin()).value());
    const auto bytes = fetch(key.first, key.second);
    if (!bytes) continue;
    for (Key& next : resource_references(key.first, key.second, *bytes)) {
      // Only keys seen for the first time are queued, so each key is fetched at most once and
      // cycles end.
      if (found.insert(next).second) pending.insert(std::move(next));
    }
  }
  return found;
}

ResourceKeySet collect_model_dependencies(const ResourceSource& source, std::string_view ns, std::uint32_t file_id) {
  return collect_model_dependencies(
      [&source](std::string_view key_ns, std::uint32_t key_id) {
        return source.get_file_by_key(ResourceKey{key_ns, key_id});
      },
      ns, file_id);
}

}  // namespace quorvane
