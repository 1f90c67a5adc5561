#pragma once
// SIGINT, SIGTERM and SIGHUP (Ctrl+C in the terminal that started the tray, a
// logout, a closed terminal) end the tray application as Quit does, after
// `before_exit` has run on the UI thread: the default action would end the
// process at once, in the middle of whatever it writes. The handler only
// writes to a pipe that the UI thread watches.

#include <functional>
#include <memory>

class QSocketNotifier;

namespace qv::app::gui {

class ExitSignals {
 public:
  explicit ExitSignals(std::function<void()> before_exit);
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

 private:
  std::function<void()> before_exit_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace qv::app::gui
