/*
 * Finds the decoder for a resource, either from its namespace and id or from a name the user
 * gives, and runs it as a typed record or as JSON. The by-id paths go through fetch_for_decoding,
 * which resolves the decoder before fetching, so an id of unknown kind fails without reading any
 * bytes. The by-bytes paths first check the bytes' record kind whenever the decoder names a file
 * type.
 */
#include "quorvane/export/record_by_id.hpp"

#include <fmt/format.h>

#include "quorvane/dat/catalogue.hpp"

namespace quorvane {

// The kind comes from the id (and whether ns is the cell namespace), then decoder_for picks the
// first decoder of that kind whose table id, if it has one, equals file_id.
Result<const RecordDecoder*> decoder_for_id(std::string_view ns, std::uint32_t file_id) {
  const auto kind = kind_of(ns, file_id);
  if (!kind) return std::unexpected(DatError::other("the id names no known resource kind"));
  const auto* decoder = decoder_for(*kind, file_id);
  if (!decoder) return std::unexpected(DatError::other(fmt::format("no decoder for kind {}", kind_name(kind))));
  return decoder;
}

namespace {

/// The decoder of (ns, file_id) and the resource's bytes.
struct Fetched {
  const RecordDecoder* decoder = nullptr;
  std::vector<std::uint8_t> bytes;
};

// The decoder is looked up before the fetch, so a lookup failure never reads the source.
Result<Fetched> fetch_for_decoding(const ResourceSource& source, std::string_view ns, std::uint32_t file_id) {
  auto decoder = decoder_for_id(ns, file_id);
  if (!decoder) return std::unexpected(std::move(decoder.error()));
  auto bytes = source.get_file_by_key({ns, file_id});
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return Fetched{*decoder, std::move(*bytes)};
}

}  // namespace

Result<std::unique_ptr<const DecodedRecord>> decode_by_id(const ResourceSource& source, std::string_view ns,
                                                          std::uint32_t file_id) {
  auto fetched = fetch_for_decoding(source, ns, file_id);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  return fetched->decoder->unpack(fetched->bytes);
}

Result<Json> record_json_by_id(const ResourceSource& source, std::string_view ns, std::uint32_t file_id) {
  auto fetched = fetch_for_decoding(source, ns, file_id);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  return fetched->decoder->decode(fetched->bytes);
}

// Resolution order: first a record or kind name, compared case-insensitively by decoder_by_name.
// Next, a file-type name, which succeeds only when exactly one decoder has that type. Otherwise
// the error lists every decoder kind and every kind name.
Result<const RecordDecoder*> decoder_named(std::string_view name) {
  if (const auto* decoder = decoder_by_name(name)) return decoder;
  if (const auto kind = file_type_from_name(name)) {
    std::vector<const RecordDecoder*> found;
    for (const auto& decoder : all_decoders()) {
      if (decoder.file_type == kind) found.push_back(&decoder);
    }
    if (found.size() == 1) return found.front();
    // A kind with several decoders is ambiguous, so the error lists their kinds for the user to
    // choose one.
    if (found.empty()) return std::unexpected(DatError::other(fmt::format("no decoder for kind {}", kind_name(kind))));
    std::string names;
    for (const auto* decoder : found) names += fmt::format("{}{}", names.empty() ? "" : ", ", decoder->kind);
    return std::unexpected(
        DatError::other(fmt::format("kind {} has several records: name one of {}", kind_name(kind), names)));
  }
  std::string names;
  for (const auto& decoder : all_decoders()) names += fmt::format("{}{}", names.empty() ? "" : ", ", decoder.kind);
  return std::unexpected(
      DatError::other(fmt::format("unknown kind '{}' (known: {}; or a kind name: {})", name, names, kind_names())));
}

namespace {

// Decoders with no file type accept any bytes unchecked; the others reject bytes whose record kind
// differs.
Result<void> expect_decoder_kind(const RecordDecoder& decoder, std::span<const std::uint8_t> bytes) {
  if (!decoder.file_type) return {};
  return expect_record_kind(bytes, *decoder.file_type);
}

}  // namespace

Result<std::unique_ptr<const DecodedRecord>> decode_bytes(const RecordDecoder& decoder,
                                                          std::span<const std::uint8_t> bytes) {
  if (auto checked = expect_decoder_kind(decoder, bytes); !checked) return std::unexpected(std::move(checked.error()));
  return decoder.unpack(bytes);
}

Result<Json> decode_bytes_json(const RecordDecoder& decoder, std::span<const std::uint8_t> bytes) {
  if (auto checked = expect_decoder_kind(decoder, bytes); !checked) return std::unexpected(std::move(checked.error()));
  return decoder.decode(bytes);
}

}  // namespace quorvane
