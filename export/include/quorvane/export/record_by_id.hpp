#pragma once
// Decoding a resource by its id: the record decoder is chosen by the id's
// kind in its namespace (a game table by its own id), so a caller that holds
// only a namespace and an id gets the record `qv dump` prints.

#include <cstdint>
#include <memory>
#include <span>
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
/// The decoder a name asks for: a decoder's own name ("gfx_obj",
/// "spell_table") or a kind's listing name ("Model", as FileType names it).
/// Fails with Other for a kind with several records ("Table"), a kind
/// without one, or a name that is neither, listing the names it takes.
Result<const RecordDecoder*> decoder_named(std::string_view name);

/// Loose bytes decoded by `decoder`, refused first when they begin with the
/// id of another kind (expect_record_kind: "0x06000001 is a Texture, not a
/// Model"), as a resource fetched by id is refused before it is read.
Result<std::unique_ptr<const DecodedRecord>> decode_bytes(const RecordDecoder& decoder,
                                                          std::span<const std::uint8_t> bytes);
/// decode_bytes written as JSON.
Result<Json> decode_bytes_json(const RecordDecoder& decoder, std::span<const std::uint8_t> bytes);

/// decode_by_id written as JSON.
Result<Json> record_json_by_id(const ResourceSource& source, std::string_view ns, std::uint32_t file_id);

}  // namespace quorvane
