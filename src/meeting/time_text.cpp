#include "meeting/time_text.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace qv::meeting {

LocalTime local_time(std::uint64_t unix_seconds) {
  std::int64_t offset = 0;
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm)) offset = tm.tm_gmtoff;
  const std::int64_t local = static_cast<std::int64_t>(unix_seconds) + offset;
  const std::chrono::sys_seconds at{std::chrono::seconds(local)};
  const auto days = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day ymd{days};
  const std::chrono::hh_mm_ss hms{at - days};
  return LocalTime{static_cast<int>(ymd.year()),
                   static_cast<unsigned>(ymd.month()),
                   static_cast<unsigned>(ymd.day()),
                   static_cast<unsigned>(hms.hours().count()),
                   static_cast<unsigned>(hms.minutes().count()),
                   static_cast<unsigned>(hms.seconds().count())};
}

std::string elapsed_text(std::uint64_t ms) {
  if (ms <= 3'599'999) return fmt::format("{:02}:{:02}", ms / 60'000, (ms / 1'000) % 60);
  return fmt::format("{}:{:02}:{:02}", ms / 3'600'000, (ms / 60'000) % 60, (ms / 1'000) % 60);
}

std::uint64_t unix_now() {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace qv::meeting
