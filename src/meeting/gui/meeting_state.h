#pragma once
// What a meeting is doing now, as the meetings window and its detail show it:
// worked out from the host at every render.

#include <optional>
#include <string>
#include <variant>

#include "meeting/gui/host.h"

namespace qv::meeting::window {

struct Recording {
  std::string elapsed;
  friend bool operator==(const Recording&, const Recording&) = default;
};
struct Uploading {
  upload::Stage stage;
  friend bool operator==(const Uploading&, const Uploading&) = default;
};
struct Stored {
  friend bool operator==(const Stored&, const Stored&) = default;
};
struct NotStored {
  std::optional<std::string> error;
  friend bool operator==(const NotStored&, const NotStored&) = default;
};
using State = std::variant<Recording, Uploading, Stored, NotStored>;

State state_of(ViewHost& host, const store::Meeting& m);

}  // namespace qv::meeting::window
