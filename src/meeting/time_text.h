#pragma once
// Local times and durations as meetings show them. Local time is the instant
// plus the UTC offset the C library reports for it (0 when that fails), read
// as a proleptic Gregorian date.

#include <cstdint>
#include <string>

#include "core/clock.h"

namespace qv::meeting {

struct LocalTime {
  std::int64_t year = 1970;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

LocalTime local_time(std::uint64_t unix_seconds);

// A meeting's title until the user gives it one: "会议 {月}月{日}日 hh:mm" of
// its start at `unix_seconds`.
std::string default_title(std::uint64_t unix_seconds);

// "mm:ss" up to 3,599,999 ms, else "h:mm:ss".
std::string elapsed_text(std::uint64_t ms);

// Unix seconds of `t`; 0 before 1970.
std::uint64_t unix_seconds(WallTime t);

}  // namespace qv::meeting
