#pragma once
// How the record families register their decoders and encoders with the
// lists of record_json.hpp: each family file defines its JSON forms and
// returns its entries from one function.

#include <memory>
#include <span>
#include <vector>

#include "json.hpp"
#include "quorvane/export/record_json.hpp"

namespace quorvane {

/// Decodes a whole resource as record T.
template <class T>
Result<std::unique_ptr<const DecodedRecord>> unpack_record(std::span<const std::uint8_t> bytes) {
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

// The encoders, beside the JSON forms of the records they read.
std::vector<RecordEncoder> geometry_encoders();

}  // namespace quorvane
