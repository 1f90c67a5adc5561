#include "app/gui/exit_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace qv::app::gui {
namespace {

constexpr int kExitSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The pipe between the handler and the UI thread; made once, kept for the process.
int g_exit_pipe[2] = {-1, -1};

void on_exit_signal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(g_exit_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

ExitSignals::ExitSignals(std::function<void()> before_exit) : before_exit_(std::move(before_exit)) {
  if (g_exit_pipe[0] < 0 && ::pipe2(g_exit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(g_exit_pipe[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    char drained[16];
    while (::read(g_exit_pipe[0], drained, sizeof drained) > 0) {
    }
    // Once is enough: a second signal while the first is handled changes nothing.
    notifier_->setEnabled(false);
    if (before_exit_) before_exit_();
    QCoreApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = on_exit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : kExitSignals) ::sigaction(sig, &sa, nullptr);
}

ExitSignals::~ExitSignals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (int sig : kExitSignals) ::sigaction(sig, &sa, nullptr);
}

}  // namespace qv::app::gui
