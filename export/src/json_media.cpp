// JSON forms of the media records: textures, palettes, surfaces, waves and
// sound tables.

#include "record_families.hpp"
#include "json_records.hpp"
#include "quorvane/dat/file_type/palette.hpp"
#include "quorvane/dat/file_type/sound_table.hpp"
#include "quorvane/dat/file_type/surface.hpp"
#include "quorvane/dat/file_type/surface_texture.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/dat/file_type/wave.hpp"

namespace quorvane {

// Texture's `_unknown` and Wave's header_size and data_size are written and read like any other
// field. On reading, each must be present and fit its integer type.
QUORVANE_JSON_RECORD(Palette, id, colors)
QUORVANE_JSON_RECORD(Texture, id, _unknown, width, height, format_raw, source_data, default_palette_id)
QUORVANE_JSON_RECORD(TextureRefs, orig_texture_id, orig_palette_id)
QUORVANE_JSON_RECORD(Surface, surface_type, texture_refs, color_value, translucency, luminosity, diffuse)
QUORVANE_JSON_RECORD(SurfaceTexture, id, unknown_int, unknown_byte, textures)
QUORVANE_JSON_RECORD(Wave, id, header_size, data_size, header, data)
QUORVANE_JSON_RECORD(SoundEntry, wave_did, priority, probability, volume)
QUORVANE_JSON_RECORD(SoundData, entries, unknown)
QUORVANE_JSON_RECORD(SoundTable, id, hash_key, hashes, sounds)

std::vector<RecordDecoder> media_decoders() {
  // Wave records come from DatFileType::Audio. This family gives decoders only and lists no
  // encoders, unlike the geometry family.
  return {
      {"Texture", "texture", DatFileType::Texture, {}, unpack_record<Texture>},
      {"Palette", "palette", DatFileType::Palette, {}, unpack_record<Palette>},
      {"Surface", "surface", DatFileType::Surface, {}, unpack_record<Surface>},
      {"SurfaceTexture", "surface_texture", DatFileType::SurfaceTexture, {}, unpack_record<SurfaceTexture>},
      {"Wave", "wave", DatFileType::Audio, {}, unpack_record<Wave>},
      {"SoundTable", "sound_table", DatFileType::SoundTable, {}, unpack_record<SoundTable>},
  };
}

}  // namespace quorvane
