#pragma once
// What a landblock's terrain words mean, for the explorer's record tree:
// each word's road code, terrain type (by its name in the stack's region,
// where it has one) and scenery code, split by the library's rule.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quorvane/export/record_json.hpp"
#include "sources.hpp"

namespace qv {

/// The names of the terrain types of the stack's region (the first region
/// record the index lists), by type; none when there is no region or it
/// does not decode.
std::vector<std::string> region_terrain_names(const SourceStack& stack, const quorvane::EntryIndex& index);

/// For the landblock record `bytes`: {"/terrain/N": "road R · NAME (type T) · scenery S"}
/// for each vertex N, keyed by the JSON Pointer of the word in qv dump's JSON;
/// an empty object when the bytes do not decode.
quorvane::Json terrain_annotations(std::span<const std::uint8_t> bytes, const std::vector<std::string>& type_names);

}  // namespace qv
