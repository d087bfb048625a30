#pragma once
// Decoding a resource by its id: the record decoder is chosen by the id's
// kind in its namespace (a game table by its own id), so a caller that holds
// only a namespace and an id gets the record `qv dump` prints.

#include <cstdint>
#include <memory>
#include <string_view>

#include "quorvane/dat/resource.hpp"
#include "quorvane/export/record_json.hpp"

namespace quorvane {

/// The decoder of (ns, file_id). Fails with Other: "the id names no known
/// resource kind", or "no decoder for kind KIND" (a kind without a record).
Result<const RecordDecoder*> decoder_for_id(std::string_view ns, std::uint32_t file_id);

/// The resource fetched from `source` and decoded: decoder_for_id's error,
/// else the fetch's, else the decoder's.
Result<std::unique_ptr<const DecodedRecord>> decode_by_id(const ResourceSource& source, std::string_view ns,
                                                          std::uint32_t file_id);
/// decode_by_id written as JSON.
Result<Json> record_json_by_id(const ResourceSource& source, std::string_view ns, std::uint32_t file_id);

}  // namespace quorvane
