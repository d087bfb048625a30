#pragma once
// The world's calendar, stored inside the region record: the zero point of
// the game clock, the length of a day and of a year, the named times of
// day, the day names and the seasons. Values are kept as read.

#include <cstdint>
#include <string>
#include <vector>

#include "quorvane/dat/record_io.hpp"

namespace quorvane {

/// A named time of day: start (f32), a night word (u32, non-zero is night),
/// then the name as an aligned pstring.
struct TimeOfDay {
  float start = 0.0f;  ///< when it begins
  bool is_night = false;  ///< night or not
  std::string name;  ///< its name

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<TimeOfDay> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const TimeOfDay&) const = default;
};

/// A season: its starting day (u32), then its name as an aligned pstring.
struct Season {
  std::uint32_t start = 0;  ///< its starting day
  std::string name;  ///< its name

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<Season> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const Season&) const = default;
};

/// The calendar. Stored as: zero_time_of_year (f64), zero_year (u32),
/// day_length (f32), days_per_year (u32), year_spec (aligned pstring), then
/// three u32-counted lists: times of day, day names (aligned pstrings), seasons.
struct GameTime {
  double zero_time_of_year = 0.0;  ///< the zero point of the time of year
  std::uint32_t zero_year = 0;  ///< the year number at the zero point
  float day_length = 0.0f;         ///< positive in retail data; not validated
  std::uint32_t days_per_year = 0;  ///< positive in retail data; not validated
  std::string year_spec;  ///< kept as read
  std::vector<TimeOfDay> times_of_day;  ///< the parts of a day, in order
  std::vector<std::string> days_of_week;  ///< the day names, in order
  std::vector<Season> seasons;  ///< the seasons, in order

  /// Reads a calendar at the reader's position and advances past it,
  /// padding included.
  static ReadResult<GameTime> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const GameTime&) const = default;
};

}  // namespace quorvane
