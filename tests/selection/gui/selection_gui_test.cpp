// The process's one watcher on the Linux platform, as the settings window, the
// tray and the pump reach it.
#include "selection/gui/selection.h"

#include <QApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "selection/fake_host.h"

namespace qv::selection {
namespace {

// reset() comes first so that a watcher left by an earlier test in this process cannot answer the
// calls.
TEST(SelectionModule, WithoutAWatcherEveryCallIsHarmless) {
  reset();
  pump();
  show({"https://example.com/a"}, {});
  hide();
  sync_enabled();
  EXPECT_EQ(last_app(), std::nullopt);
}

// The reference to the host is taken before init() receives the pointer, and nothing reads it
// after reset(). The single entry in refreshed covers the whole run: the pumps and show() add
// none.
TEST(SelectionModule, OnLinuxNoEventNoToolbarAndNoApplication) {
  auto owned = std::make_unique<FakeHost>();
  FakeHost& host = *owned;
  init(std::move(owned));
  for (int i = 0; i < 3; ++i) pump();
  EXPECT_EQ(watcher()->presses(), 0u);
  show({"https://example.com/a"}, {});
  EXPECT_FALSE(watcher()->toolbar_shown());
  EXPECT_EQ(last_app(), std::nullopt);

  host.bar.enabled = false;
  sync_enabled();
  EXPECT_EQ(host.refreshed, (std::vector<std::optional<platform::AppInfo>>{std::nullopt}));
  reset();
  EXPECT_EQ(watcher(), nullptr);
}

// The probe starts out with the values of press 1, so an untouched probe cannot pass. Waiting for
// the global pool lets a store made on one of its threads finish before the read.
TEST(SelectionModule, TheLinuxPressProbeStoresAnEmptyProbeForItsPress) {
  auto probe = std::make_shared<SharedProbe>();
  probe->store(1, {7, "old", true});
  linux_platform().probe_press(2, probe);
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(probe->read(), (std::pair<std::uint64_t, platform::PressProbe>{2, {}}));
}

}  // namespace
}  // namespace qv::selection
