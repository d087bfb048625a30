#pragma once
// Decoded records as JSON (`qv dump`, the explorer) and as the plain values
// of other front ends (Python). The decoders turn a resource's bytes into
// its record: `decoder_for` picks one by the id's kind, `decoder_by_name` by
// name. The records that can be encoded (meshes, setups, interior cells)
// also read that JSON back: the encoders turn it into the resource's bytes.
//
// One set of conventions, whoever receives the values:
//   - a record is an object whose keys are its field names, in field order;
//   - integers are JSON integers, enumerations their integer value;
//   - floats are the shortest text that reads back to the same float, with
//     "NaN", "Infinity" and "-Infinity" as strings;
//   - an absent optional (or an empty pointer) is null;
//   - raw byte payloads (lists or arrays of u8) are lowercase hex strings;
//   - maps are objects keyed by the decimal key (or the text key), in
//     ascending key order whatever the map's own order;
//   - a variant is an object with one key naming the alternative it holds.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/dat/error.hpp"
#include "quorvane/dat/file_type/file_type.hpp"

namespace quorvane {

using Json = nlohmann::ordered_json;

/// Receives a value tree in order: scalars, and objects and arrays opened
/// and closed around their contents, already following the conventions
/// above. A front end that builds its own values (Python) implements one.
class ValueWriter {
 public:
  virtual ~ValueWriter() = default;
  /// A null.
  virtual void null() = 0;
  /// true or false.
  virtual void boolean(bool value) = 0;
  /// A signed integer.
  virtual void integer(std::int64_t value) = 0;
  /// An unsigned integer.
  virtual void unsigned_integer(std::uint64_t value) = 0;
  /// A finite number (non-finite ones arrive as text).
  virtual void real(double value) = 0;
  /// A text, valid for this call only.
  virtual void text(std::string_view value) = 0;
  /// Opens an object: members follow, each a member(), key() or number_key() then its value.
  virtual void begin_object() = 0;
  /// The next value's key in the open object: a record's field name, which
  /// is a string literal, so a receiver may cache by its address.
  virtual void member(std::string_view field_name) = 0;
  /// The next value's key in the open object: a map key, valid for this call only.
  virtual void key(std::string_view text) = 0;
  /// The next value's key in the open object: a map's integer key as its
  /// decimal text (what JSON keys it by); a receiver with integer keys may
  /// read the number back.
  virtual void number_key(std::string_view decimal) { key(decimal); }
  /// A raw byte payload: its lowercase hex text, unless a receiver holds bytes.
  virtual void bytes(std::span<const std::uint8_t> value);
  /// Opens an array: its values follow.
  virtual void begin_array() = 0;
  /// Closes the innermost open object or array.
  virtual void end() = 0;
};

/// A decoded record of whichever kind, written on demand.
class DecodedRecord {
 public:
  virtual ~DecodedRecord() = default;
  /// Writes the record's values to `out`, fields in wire order.
  virtual void write(ValueWriter& out) const = 0;
};

/// The JSON of a decoded record.
Json record_to_json(const DecodedRecord& record);

/// A record decoder by name: what `qv decode` and Python's `decode` look up.
struct RecordDecoder {
  std::string_view record;  ///< the record's name, "GfxObj"
  std::string_view kind;    ///< the name `decoder_by_name` takes, "gfx_obj"
  /// The kind of ids this record decodes, when it is a resource of its own.
  std::optional<DatFileType> file_type;
  /// For the singleton tables: the one id of kind Table this record decodes.
  std::optional<std::uint32_t> table_id;
  /// Decodes a whole resource as this record.
  Result<std::unique_ptr<const DecodedRecord>> (*unpack)(std::span<const std::uint8_t> bytes);

  /// Decodes a whole resource as this record and writes it as JSON.
  Result<Json> decode(std::span<const std::uint8_t> bytes) const;
};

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
  /// Reads the record from its JSON form and packs it.
  Result<std::vector<std::uint8_t>> (*encode)(const Json& record);
};

/// Every decoder, in a fixed order.
const std::vector<RecordDecoder>& all_decoders();
/// The decoder named `name` (record or kind name, any case); null when none is.
const RecordDecoder* decoder_by_name(std::string_view name);
/// The decoder for an id of kind `type` (a table chosen by its id); null when none is.
const RecordDecoder* decoder_for(DatFileType type, std::uint32_t file_id);

/// Every encoder: GfxObj, SetupModel, EnvCell.
const std::vector<RecordEncoder>& all_encoders();
/// The encoder named `name` (record or kind name, any case); null when the
/// record is not one that is encoded.
const RecordEncoder* encoder_by_name(std::string_view name);

}  // namespace quorvane
