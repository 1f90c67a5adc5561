#pragma once
// A watcher host whose toolbar settings, card bounds and masks a test sets,
// and which records each refresh of the tray's toolbar items.

#include <optional>
#include <vector>

#include "selection/watcher.h"

namespace qv::selection {

class FakeHost : public Host {
 public:
  const settings::Toolbar& toolbar() const override { return bar; }
  std::optional<Bounds> card_bounds() const override { return card; }
  bool masks_open() const override { return masks; }
  void refresh_toolbar_menu(const std::optional<platform::AppInfo>& app) override {
    refreshed.push_back(app);
  }

  settings::Toolbar bar;
  std::optional<Bounds> card;
  bool masks = false;
  std::vector<std::optional<platform::AppInfo>> refreshed;
};

}  // namespace qv::selection
