/*
 * Gives the selection watcher a live view of State, read afresh at each call, and passes its menu
 * refreshes on to the tray.
 */
#include "app/gui/selection_host.h"

#include "app/gui/tray.h"

namespace qv::app::gui {
namespace {

class StateHost : public selection::Host {
 public:
  explicit StateHost(State& state) : state_(state) {}

  const settings::Toolbar& toolbar() const override { return state_.settings.toolbar; }

  std::optional<selection::Bounds> card_bounds() const override {
    if (!state_.popup) return std::nullopt;
    // This is the whole window, so it includes the kMargin border that open_popup adds around the
    // visible card.
    const QRect g = state_.popup->geometry();
    return selection::Bounds{double(g.x()), double(g.y()), double(g.width()), double(g.height())};
  }

  bool masks_open() const override { return !state_.overlays.empty(); }

  void refresh_toolbar_menu(const std::optional<platform::AppInfo>& last_app) override {
    // The gui:: prefix is needed: the bare name would find this method and recurse.
    gui::refresh_toolbar_menu(last_app);
  }

 private:
  State& state_;
};

}  // namespace

std::unique_ptr<selection::Host> selection_host(State& state) { return std::make_unique<StateHost>(state); }

}  // namespace qv::app::gui
