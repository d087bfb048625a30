#include "quorvane/export/record_by_id.hpp"

#include <fmt/format.h>

#include "quorvane/dat/catalogue.hpp"

namespace quorvane {

Result<const RecordDecoder*> decoder_for_id(std::string_view ns, std::uint32_t file_id) {
  const auto kind = kind_of(ns, file_id);
  if (!kind) return std::unexpected(DatError::no_decoder(std::nullopt, "the id names no known resource kind"));
  const auto* decoder = decoder_for(*kind, file_id);
  if (!decoder) return std::unexpected(DatError::no_decoder(kind, fmt::format("no decoder for kind {}", kind_name(kind))));
  return decoder;
}

namespace {

/// The decoder of (ns, file_id) and the resource's bytes.
struct Fetched {
  const RecordDecoder* decoder = nullptr;
  std::vector<std::uint8_t> bytes;
};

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

}  // namespace quorvane
