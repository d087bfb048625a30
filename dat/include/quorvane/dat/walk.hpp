#pragma once
// The dependency walk of a model: starting from one resource key, every key
// reachable through the references the decoded records expose, so a reduced
// archive that keeps a model can keep what it needs.
//
// References followed (kinds told apart by id, in the cell database for
// the cell namespace and the portal database otherwise):
//   setup (0x02)           -> its part meshes
//   mesh (0x01)            -> its surfaces (read_gfx_obj_surfaces)
//   surface (0x08)         -> its surface texture, and its palette when nonzero
//   surface texture (0x05) -> its textures
//   texture (0x06)         -> its default palette, when palettized and nonzero
//   environment (0x0D)     -> nothing further
//   interior cell          -> its environment (0x0D000000 | environment_id),
//                             its surfaces (0x08000000 | index), its static objects
// A cell's references are portal resources: from the namespace "eor/cell"
// they are looked up in "eor/portal"; from any other namespace, in the
// cell's own. Every other reference stays in the namespace of the resource
// that makes it.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/dat/error.hpp"
#include "quorvane/dat/resource.hpp"

namespace quorvane {

/// The surface ids of a mesh, read from its first fields without decoding
/// the rest: u32 id, u32 flags, a compressed u32 count at offset 8, then
/// that many u32 ids. None when the bytes end before the count or the ids.
std::optional<std::vector<std::uint32_t>> read_gfx_obj_surfaces(std::span<const std::uint8_t> bytes);

/// Returns a resource's bytes for (namespace text, file id), or an error.
using FetchNamespacedResource =
    std::function<Result<std::vector<std::uint8_t>>(std::string_view ns, std::uint32_t file_id)>;

/// A set of (namespace text, file id) keys, ordered by namespace then id.
using ResourceKeySet = std::set<std::pair<std::string, std::uint32_t>>;

/// The keys the resource (ns, file_id) refers to directly, read from its
/// bytes by the rules above, in the record's order (repeats kept). None for
/// kinds without references and for bytes that do not decode.
std::vector<std::pair<std::string, std::uint32_t>> resource_references(std::string_view ns, std::uint32_t file_id,
                                                                      std::span<const std::uint8_t> bytes);

/// Every key reachable from (ns, file_id), the start included. Each key is
/// fetched at most once, pending keys in ascending order, so the result is
/// deterministic and cycles end. A key whose fetch or decode fails stays in
/// the set and is not followed further; the walk itself never fails.
ResourceKeySet collect_model_dependencies(const FetchNamespacedResource& fetch, std::string_view ns,
                                          std::uint32_t file_id);
/// The same walk, reading through `source` (a database, archive or resolver).
ResourceKeySet collect_model_dependencies(const ResourceSource& source, std::string_view ns, std::uint32_t file_id);

}  // namespace quorvane
