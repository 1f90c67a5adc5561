#pragma once
// Time is read through a clock that the owner hands in: the system's clocks
// by default, a hand-moved one in tests, so no test sleeps to let time pass.
//
//   struct Options { qv::Clock clock; ... };          // the owner's knob
//   const auto shown_for = options.clock.now() - shown_at;
//   tests: options.clock.steady = [&] { return fake_now; };

#include <chrono>
#include <functional>

namespace qv {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

struct Clock {
  // For spans and deadlines.
  std::function<SteadyTime()> steady = [] { return std::chrono::steady_clock::now(); };
  // For dates shown or stored.
  std::function<WallTime()> wall = [] { return std::chrono::system_clock::now(); };

  SteadyTime now() const { return steady(); }
  WallTime wall_now() const { return wall(); }
};

}  // namespace qv
