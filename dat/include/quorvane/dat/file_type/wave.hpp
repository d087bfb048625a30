#pragma once
// Waves (id prefix 0x0A): one sound clip, a WAVEFORMATEX header and the raw
// sample bytes, exportable as a RIFF WAV file and made from one.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quorvane/dat/binary.hpp"

namespace quorvane {

/// The first 18 bytes of a wave's header read as WAVEFORMATEX.
struct WaveFormat {
  std::uint16_t format_tag = 0;  ///< 1 = PCM
  std::uint16_t num_channels = 0;
  std::uint32_t sample_rate = 0;  ///< samples per second
  std::uint32_t avg_bytes_per_sec = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t extra_size = 0;  ///< bytes of format extension
  bool operator==(const WaveFormat&) const = default;
};

/// A wave as stored: id u32, header_size i32, data_size i32, then
/// max(0, header_size) header bytes and max(0, data_size) data bytes.
/// The size fields keep the values as read (negative included).
struct Wave {
  std::uint32_t id = 0;
  std::int32_t header_size = 0;
  std::int32_t data_size = 0;
  std::vector<std::uint8_t> header;  ///< WAVEFORMATEX, normally 18 bytes
  std::vector<std::uint8_t> data;    ///< sample data

  /// Decodes a wave; a missing field fails in its own field context.
  static Result<Wave> unpack(std::span<const std::uint8_t> bytes);
  static ReadResult<Wave> read(BinReader& r);

  /// The header as WAVEFORMATEX, or none when it is shorter than 18 bytes.
  std::optional<WaveFormat> format() const;

  /// A RIFF WAV file: "RIFF", h + d + 20, "WAVE", "fmt " chunk holding the
  /// stored header unchanged, "data" chunk holding the samples; h + d + 28
  /// bytes, where h and d are the lengths of `header` and `data`. No pad
  /// byte follows a chunk of odd length.
  std::vector<std::uint8_t> to_riff_wav() const;

  /// The record's bytes: id, the two sizes as the lengths of `header` and
  /// `data`, then both.
  std::vector<std::uint8_t> pack() const;

  /// A wave of id `id` from a RIFF WAV file: its "fmt " chunk becomes
  /// `header` as the file gives it (a 16-byte PCM format gains the
  /// WAVEFORMATEX extra size 0, the 18 bytes the game's waves hold) and its
  /// "data" chunk `data`; other chunks are left out. So from_wav of
  /// to_riff_wav's file gives the same wave, and that wave the same file.
  /// A file that is not RIFF WAVE, lacks either chunk, or whose chunk runs
  /// past its end fails with Other naming the fault.
  static Result<Wave> from_wav(std::span<const std::uint8_t> file, std::uint32_t id);

  bool operator==(const Wave&) const = default;
};

}  // namespace quorvane
