#include "meeting/time_text.h"

#include <chrono>
#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace qv::meeting {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

struct Date {
  std::int64_t year;
  unsigned month, day;
};

// The proleptic Gregorian date `days` after 1970-01-01, in 64-bit arithmetic:
// std::chrono's years end at 32767, and every unsigned 64-bit instant a
// meeting file may hold needs a date.
Date date_of(std::int64_t days) {
  const std::int64_t z = days + 719'468;  // days since 0000-03-01
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const auto doe = static_cast<unsigned>(z - era * 146'097);                      // [0, 146096]
  const unsigned yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;  // [0, 399]
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                   // from March 1st
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {era * 400 + yoe + (month <= 2 ? 1 : 0), month, doy - (153 * mp + 2) / 5 + 1};
}

// The C library's UTC offset at the instant; 0 when it has none, as for an
// instant past time_t.
std::int64_t utc_offset(std::uint64_t unix_seconds) {
  if (unix_seconds > static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max())) return 0;
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  return localtime_r(&t, &tm) ? tm.tm_gmtoff : 0;
}

}  // namespace

LocalTime local_time(std::uint64_t unix_seconds) {
  // Days and seconds apart, so that adding the offset cannot overflow.
  auto days = static_cast<std::int64_t>(unix_seconds / kSecondsPerDay);
  std::int64_t secs = static_cast<std::int64_t>(unix_seconds % kSecondsPerDay) + utc_offset(unix_seconds);
  days += secs / kSecondsPerDay;
  secs %= kSecondsPerDay;
  if (secs < 0) {
    secs += kSecondsPerDay;
    --days;
  }
  const Date d = date_of(days);
  const auto s = static_cast<unsigned>(secs);
  return LocalTime{d.year, d.month, d.day, s / 3'600, s / 60 % 60, s % 60};
}

std::string default_title(std::uint64_t unix_seconds) {
  const LocalTime t = local_time(unix_seconds);
  return fmt::format("会议 {}月{}日 {:02}:{:02}", t.month, t.day, t.hour, t.minute);
}

std::string elapsed_text(std::uint64_t ms) {
  if (ms <= 3'599'999) return fmt::format("{:02}:{:02}", ms / 60'000, (ms / 1'000) % 60);
  return fmt::format("{}:{:02}:{:02}", ms / 3'600'000, (ms / 60'000) % 60, (ms / 1'000) % 60);
}

std::uint64_t unix_seconds(WallTime t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace qv::meeting
