#pragma once
// What the platform hands to the toolbar and replacement logic. On Linux most of
// these are only types: no mouse events, empty probes, no selections, no targets.

#include <cstdint>
#include <optional>
#include <string>

namespace qv::platform {

// An application as the platform identifies it.
struct AppInfo {
  std::string id;    // stable identifier; the key of a disabled-app entry
  std::string name;  // display name
  friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

// One event of the global mouse monitor.
struct MouseEvent {
  static constexpr std::uint8_t kPress = 0;
  static constexpr std::uint8_t kRelease = 1;
  static constexpr std::uint8_t kOther = 2;

  std::uint8_t kind = kOther;
  bool shift = false;   // shift was held
  bool ignore = false;  // a press that starts no selection
  double x = 0;         // screen coordinates
  double y = 0;
  std::int64_t clicks = 0;
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

// What was learned about the place of a press; always empty on Linux.
struct PressProbe {
  std::optional<std::uint64_t> window;  // the window under the press
  std::optional<std::string> detail;
  bool on_control = false;  // the press landed on a control, not on text
  friend bool operator==(const PressProbe&, const PressProbe&) = default;
};

// A selection found by the toolbar's release check (never produced on Linux).
struct Selection {
  std::string text;
};

// The platform's answer when replacing the selection worked.
struct Replaced {
  enum class Kind : std::uint8_t {
    InPlace,     // replaced; the card only has to close
    AfterClose,  // the card closes first, then the follow-up step runs with `value`
  };
  Kind kind = Kind::AfterClose;
  std::int64_t value = 0;
  friend bool operator==(const Replaced&, const Replaced&) = default;
};

// The editable element holding a selection; the Linux road never knows one.
struct EditTarget {
  friend bool operator==(const EditTarget&, const EditTarget&) = default;
};

}  // namespace qv::platform
