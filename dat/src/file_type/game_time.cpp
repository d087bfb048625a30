#include "quorvane/dat/file_type/game_time.hpp"

#include "quorvane/dat/binary.hpp"

namespace quorvane {

namespace {
// Smallest stored element of each list: a start word, a night word and an
// empty aligned pstring; an empty aligned pstring; a start word and one.
constexpr std::size_t MIN_TIME_OF_DAY_SIZE = 12;
constexpr std::size_t MIN_DAY_NAME_SIZE = 4;
constexpr std::size_t MIN_SEASON_SIZE = 8;
}  // namespace

ReadResult<TimeOfDay> TimeOfDay::read(BinReader& r) {
  TimeOfDay t;
  QV_TRY(t.start, r.read_f32());
  QV_TRY(const std::uint32_t night_word, r.read_u32());
  t.is_night = night_word != 0;
  QV_TRY(t.name, read_aligned_pstring(r));
  return t;
}

ReadResult<Season> Season::read(BinReader& r) {
  Season s;
  QV_TRY(s.start, r.read_u32());
  QV_TRY(s.name, read_aligned_pstring(r));
  return s;
}

ReadResult<GameTime> GameTime::read(BinReader& r) {
  GameTime g;
  QV_TRY(g.zero_time_of_year, r.read_f64());
  QV_TRY(g.zero_year, r.read_u32());
  QV_TRY(g.day_length, r.read_f32());
  QV_TRY(g.days_per_year, r.read_u32());
  QV_TRY(g.year_spec, read_aligned_pstring(r));
  QV_TRY(const std::uint32_t time_count, r.read_u32());
  QV_TRY(g.times_of_day, read_list(r, time_count, MIN_TIME_OF_DAY_SIZE, [&] { return TimeOfDay::read(r); }));
  QV_TRY(const std::uint32_t day_count, r.read_u32());
  QV_TRY(g.days_of_week, read_list(r, day_count, MIN_DAY_NAME_SIZE, [&] { return read_aligned_pstring(r); }));
  QV_TRY(const std::uint32_t season_count, r.read_u32());
  QV_TRY(g.seasons, read_list(r, season_count, MIN_SEASON_SIZE, [&] { return Season::read(r); }));
  return g;
}

}  // namespace quorvane
