// Hotkey-to-card benchmark (run by hand through card_latency.sh): starts the real
// program, holds a selection in a helper window, presses the translate hotkey
// through libxdo (xdotool's library) and times each press to the MapNotify of
// the card window, seen by an X client that listens on the root window.
//
//   card_latency <program> [presses]

#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

extern "C" {
#include <xdo.h>
}

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Map and unmap events of top-level windows, as the window manager would see them.
class RootWatcher {
 public:
  RootWatcher() : conn_(xcb_connect(nullptr, nullptr)) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn_, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(conn_);
  }
  ~RootWatcher() { xcb_disconnect(conn_); }

  // The time of the next map (or unmap) of a window other than `ignore`, or nothing by `deadline`.
  std::optional<Clock::time_point> next(bool map, xcb_window_t ignore, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      xcb_generic_event_t* e = xcb_poll_for_event(conn_);
      if (!e) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      const auto at = Clock::now();
      const std::uint8_t type = e->response_type & 0x7f;
      xcb_window_t window = XCB_NONE;
      if (type == XCB_MAP_NOTIFY) window = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
      if (type == XCB_UNMAP_NOTIFY) window = reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window;
      std::free(e);
      if (window != XCB_NONE && window != ignore && type == (map ? XCB_MAP_NOTIFY : XCB_UNMAP_NOTIFY))
        return at;
    }
    return std::nullopt;
  }

 private:
  xcb_connection_t* conn_;
};

pid_t start_program(const char* program, int* out_fd) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::execl(program, program, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  *out_fd = pipe_fds[0];
  return pid;
}

bool wait_for_line(int fd) {
  char c;
  while (::read(fd, &c, 1) == 1)
    if (c == '\n') return true;
  return false;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: card_latency <program> [presses]\n");
    return 2;
  }
  const int presses = argc > 2 ? std::atoi(argv[2]) : 20;
  int fake_argc = 1;
  QApplication app(fake_argc, argv);

  // The helper: a focused line edit whose text is selected, as a user's would be.
  QLineEdit edit("The quick brown fox jumps over the lazy dog");
  edit.setGeometry(100, 100, 500, 40);
  edit.show();
  edit.activateWindow();
  edit.setFocus();
  edit.selectAll();
  const xcb_window_t helper = static_cast<xcb_window_t>(edit.winId());

  int out_fd = -1;
  const pid_t pid = start_program(argv[1], &out_fd);
  if (pid < 0 || !wait_for_line(out_fd)) {
    std::fprintf(stderr, "the program printed no start-up line\n");
    return 1;
  }
  // Keep reading what the program prints, so it never blocks on a full pipe.
  std::thread([out_fd] {
    char buf[4096];
    while (::read(out_fd, buf, sizeof buf) > 0) {
    }
  }).detach();

  std::vector<double> latencies;
  int status = 0;
  std::thread driver([&] {
    RootWatcher watcher;
    xdo_t* xdo = xdo_new(nullptr);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the program's background start-up settles
    for (int i = 0; i < presses && status == 0; ++i) {
      const auto pressed = Clock::now();
      xdo_send_keysequence_window(xdo, CURRENTWINDOW, "ctrl+alt+d", 0);
      auto mapped = watcher.next(true, helper, pressed + std::chrono::seconds(5));
      if (!mapped) {
        std::fprintf(stderr, "press %d: no card within 5 s\n", i + 1);
        status = 1;
        break;
      }
      latencies.push_back(ms(*mapped - pressed));
      if (std::getenv("QV_BENCH_VERBOSE"))
        std::fprintf(stderr, "press %d: %.1f ms\n", i + 1, latencies.back());
      // Escape is grabbed once the card is open; a press at the very moment of
      // the map can come before the grab, so it is tried again.
      bool closed = false;
      for (int attempt = 0; attempt < 5 && !closed; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        xdo_send_keysequence_window(xdo, CURRENTWINDOW, "Escape", 0);
        closed = watcher.next(false, helper, Clock::now() + std::chrono::seconds(1)).has_value();
      }
      if (!closed) {
        std::fprintf(stderr, "press %d: the card did not close on Escape\n", i + 1);
        status = 1;
        break;
      }
      // The program puts the clipboard back after reading; let that and the
      // failed translation's card update pass before the next press.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    xdo_free(xdo);
    QMetaObject::invokeMethod(
        &app, [] { QApplication::quit(); }, Qt::QueuedConnection);
  });
  app.exec();
  driver.join();
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  if (status != 0 || latencies.empty()) return 1;

  const double med = median(latencies);
  std::printf("presses: %zu, press to card: median %.1f ms, min %.1f ms, max %.1f ms, first %.1f ms\n",
              latencies.size(), med, *std::min_element(latencies.begin(), latencies.end()),
              *std::max_element(latencies.begin(), latencies.end()), latencies.front());
  std::printf("the program's own cost beyond its 150 ms wait: %.1f ms (median)\n", med - 150);
  return 0;
}
