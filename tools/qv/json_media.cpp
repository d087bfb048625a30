// JSON forms of the media records: textures, palettes, surfaces, waves and
// sound tables.

#include "decoders.hpp"
#include "json_records.hpp"
#include "quorvane/dat/file_type/palette.hpp"

namespace qv {

QV_JSON_RECORD(Palette, id, colors)

std::vector<RecordDecoder> media_decoders() {
  return {
      {"Palette", "palette", DatFileType::Palette, {}, decode_record<Palette>},
  };
}

}  // namespace qv
