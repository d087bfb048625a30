#pragma once
// The record decoders the JSON export knows: each turns a resource's bytes into its
// record's JSON. `dump` picks one by the id's kind, `decode` by name. The
// records that can be encoded (meshes, setups, interior cells) also read
// that JSON back: the record encoders turn it into the resource's bytes.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quorvane/export/json.hpp"
#include "quorvane/dat/error.hpp"
#include "quorvane/dat/file_type/file_type.hpp"

namespace quorvane {

/// A decoded record of whichever kind, written on demand.
class DecodedRecord {
 public:
  virtual ~DecodedRecord() = default;
  virtual void write(ValueWriter& out) const = 0;
};

struct RecordDecoder {
  std::string_view record;   ///< the record's name, "GfxObj"
  std::string_view kind;     ///< the name `decode` takes, "gfx_obj"
  /// The kind of ids this record decodes, when it is a resource of its own.
  std::optional<quorvane::DatFileType> file_type;
  /// For the singleton tables: the one id of kind Table this record decodes.
  std::optional<std::uint32_t> table_id;
  /// Decodes a whole resource as this record.
  quorvane::Result<std::unique_ptr<const DecodedRecord>> (*unpack)(std::span<const std::uint8_t> bytes);

  /// Decodes a whole resource as this record and writes it as JSON.
  quorvane::Result<Json> decode(std::span<const std::uint8_t> bytes) const {
    auto decoded = unpack(bytes);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    JsonBuilder json;
    (*decoded)->write(json);
    return json.take();
  }
};

/// Decodes a whole resource as record T.
template <class T>
quorvane::Result<std::unique_ptr<const DecodedRecord>> unpack_record(std::span<const std::uint8_t> bytes) {
  struct Decoded final : DecodedRecord {
    explicit Decoded(T&& r) : record(std::move(r)) {}
    void write(ValueWriter& out) const override { write_value(out, record); }
    T record;
  };
  auto record = T::unpack(bytes);
  if (!record) return std::unexpected(std::move(record.error()));
  return std::make_unique<const Decoded>(std::move(*record));
}

// The decoders of each record family, defined beside their JSON forms.
std::vector<RecordDecoder> geometry_decoders();
std::vector<RecordDecoder> media_decoders();
std::vector<RecordDecoder> world_decoders();
std::vector<RecordDecoder> table_decoders();

/// The reverse of a decoder, for the records that are encoded: reads the
/// record from its JSON form and packs it. The JSON must have exactly the
/// decoder's form (every field, no others, integers in range, floats as
/// numbers or "NaN"/"Infinity"/"-Infinity", byte payloads as hex); anything
/// else is DatError::Other naming the offending value's path. Whatever a
/// decoder gave encodes back to the bytes it was decoded from, except that a
/// NaN comes back as the quiet NaN (its text carries no payload).
struct RecordEncoder {
  std::string_view record;  ///< "GfxObj"
  std::string_view kind;    ///< "gfx_obj"
  quorvane::Result<std::vector<std::uint8_t>> (*encode)(const Json& record);
};

// The encoders of each record family, defined beside their JSON forms.
std::vector<RecordEncoder> geometry_encoders();

/// Every encoder: GfxObj, SetupModel, EnvCell.
const std::vector<RecordEncoder>& all_encoders();
/// The encoder named `name` (record or kind name, any case); null when the
/// record is not one that is encoded.
const RecordEncoder* encoder_by_name(std::string_view name);

/// Every decoder, in a fixed order.
const std::vector<RecordDecoder>& all_decoders();
/// The decoder named `name` (record or kind name, any case).
const RecordDecoder* decoder_by_name(std::string_view name);
/// The decoder for an id of kind `type` (a table chosen by its id).
const RecordDecoder* decoder_for(quorvane::DatFileType type, std::uint32_t file_id);

}  // namespace quorvane
