/*
 * Keeps the registry of record decoders and encoders and the shared path from decoded record to
 * JSON. all_decoders builds its list once, on first use, by joining the geometry, media, world and
 * table families in that order. Every lookup scans the list in that order and returns the first
 * match, so list order settles any overlap. decode unpacks a record and then writes it into a
 * JsonBuilder.
 */
#include "quorvane/export/record_json.hpp"

#include <algorithm>
#include <cctype>

#include "json.hpp"
#include "record_families.hpp"

namespace quorvane {

// Raw bytes go into JSON as hex text.
void ValueWriter::bytes(std::span<const std::uint8_t> value) { text(hex_string(value)); }

Json record_to_json(const DecodedRecord& record) {
  JsonBuilder json;
  record.write(json);
  return json.take();
}

Result<Json> RecordDecoder::decode(std::span<const std::uint8_t> bytes) const {
  auto decoded = unpack(bytes);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return record_to_json(**decoded);
}

const std::vector<RecordDecoder>& all_decoders() {
  // A function-local static is built once, even under concurrent first calls, and never changes
  // afterwards, so pointers returned by the lookups stay valid.
  static const std::vector<RecordDecoder> decoders = [] {
    std::vector<RecordDecoder> out;
    for (auto family : {geometry_decoders, media_decoders, world_decoders, table_decoders}) {
      auto more = family();
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  }();
  return decoders;
}

namespace {
// Compares char by char after tolower, so strings of different lengths never match.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}
}  // namespace

const RecordDecoder* decoder_by_name(std::string_view name) {
  for (const auto& decoder : all_decoders()) {
    if (same_name(decoder.record, name) || same_name(decoder.kind, name)) return &decoder;
  }
  return nullptr;
}

const std::vector<RecordEncoder>& all_encoders() {
  static const std::vector<RecordEncoder> encoders = geometry_encoders();
  return encoders;
}

const RecordEncoder* encoder_by_name(std::string_view name) {
  for (const auto& encoder : all_encoders()) {
    if (same_name(encoder.record, name) || same_name(encoder.kind, name)) return &encoder;
  }
  return nullptr;
}

const RecordDecoder* decoder_for(quorvane::DatFileType type, std::uint32_t file_id) {
  for (const auto& decoder : all_decoders()) {
    if (decoder.file_type != type) continue;
    // A decoder without a table id matches every id of its type; the first such match in list
    // order wins.
    if (decoder.table_id && *decoder.table_id != file_id) continue;
    return &decoder;
  }
  return nullptr;
}

}  // namespace quorvane
