// Meetings-window benchmark (run by hand through meetings_window_open.sh): for
// stores of N meetings, starts the real program in a configuration folder of
// its own, opens the meetings window through the tray menu's "会议记录…" item
// and times the click to the window's map and to its rows on screen; resident
// memory against the run with no meetings.
//
// The tray speaks StatusNotifierItem: this program stands in for the desktop's
// watcher on the session bus, so the program exports its menu there, and the
// click is the menu's own "clicked" event. Then the wheel turns over the list,
// notch by notch, each timed to the list's change on screen.
//
//   meetings_window_open <program> <work folder> <runs> N...

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStringList>

#include <nlohmann/json.hpp>

extern "C" {
#include <xdo.h>
}
// Xlib's macros would rename Qt's own names (the meta-object code below uses QMetaType::Bool).
#undef Bool
#undef Status
#undef None

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ---- the store, as the program writes it ----

std::string two(unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); }

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  out.close();
  ::chmod(path.c_str(), 0600);
}

// A 16 kHz mono 16-bit WAV of a tenth of a second of quiet.
std::string small_wav() {
  const std::uint32_t data = 3'200;
  std::string w = "RIFF";
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) w.push_back(char((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](std::uint16_t v) {
    w.push_back(char(v & 0xff));
    w.push_back(char(v >> 8));
  };
  u32(36 + data);
  w += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(16'000);
  u32(32'000);
  u16(2);
  u16(16);
  w += "data";
  u32(data);
  w.append(data, '\0');
  return w;
}

// N meetings, three a day going back from now: most stored, some failed, some
// never stored, a few with moments.
void make_store(const fs::path& config, int n) {
  const fs::path root = config / "quorvane" / "meetings";
  fs::create_directories(root);
  // Years of meetings are there only when the retention keeps them all.
  write_file(config / "quorvane" / "settings.json",
             "{\n  \"meeting\": {\n    \"keep_audio_days\": 0,\n    \"keep_records_days\": 0\n  }\n}\n");
  const std::string wav = small_wav();
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  for (int i = 0; i < n; ++i) {
    const std::uint64_t started = now - 3'600 - std::uint64_t(i) * 28'800 - (i % 7) * 61;
    const std::time_t t = static_cast<std::time_t>(started);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    const std::string id = std::to_string(tm.tm_year + 1900) + two(tm.tm_mon + 1) + two(tm.tm_mday) + "-" +
                           two(tm.tm_hour) + two(tm.tm_min) + two(tm.tm_sec);
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = id;
    j["title"] = "会议 " + std::to_string(tm.tm_mon + 1) + "月" + std::to_string(tm.tm_mday) + "日 " +
                 two(tm.tm_hour) + ":" + two(tm.tm_min);
    j["started_at"] = started;
    j["duration_ms"] = 300'000 + std::uint64_t(i % 40) * 97'000;
    j["status"] = i % 53 == 5 ? "interrupted" : "done";
    j["sources"] = "麦克风";
    nlohmann::ordered_json moments = nlohmann::ordered_json::array();
    for (int k = 0; k < i % 4; ++k) {
      nlohmann::ordered_json m = nlohmann::ordered_json::object();
      m["at_ms"] = 30'000 + k * 45'000;
      m["text"] = k % 2 ? "" : "这里要记下来";
      moments.push_back(std::move(m));
    }
    j["moments"] = std::move(moments);
    const bool stored = i % 10 < 8;
    j["audio_url"] = stored ? nlohmann::ordered_json("https://storage.invalid/" + id + ".m4a") : nullptr;
    j["note_id"] = stored ? nlohmann::ordered_json("note-" + std::to_string(i)) : nullptr;
    j["upload_error"] = i % 10 == 8 ? nlohmann::ordered_json("网络不可用，稍后再试") : nullptr;
    j["audio_removed"] = false;
    const fs::path dir = root / id;
    fs::create_directories(dir);
    write_file(dir / "meeting.json", j.dump(2));
    write_file(dir / "audio.wav", wav);
  }
}

// ---- the desktop's tray watcher ----

class Watcher : public QObject {
  Q_OBJECT
};

class WatcherAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
  Q_PROPERTY(int ProtocolVersion READ protocol_version)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

 public:
  explicit WatcherAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}
  bool host_registered() const { return true; }
  int protocol_version() const { return 0; }
  QStringList items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }
  // The last item's bus name, once one has registered.
  std::optional<QString> last() const {
    std::lock_guard lock(mutex_);
    if (items_.isEmpty()) return std::nullopt;
    return items_.back();
  }

 public slots:
  void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
    std::lock_guard lock(mutex_);
    // The item names its service, or only its path: then the sender is the service.
    items_.push_back(service.startsWith(QLatin1Char('/')) ? message.service() : service);
  }
  void RegisterStatusNotifierHost(const QString&) {}

 signals:
  void StatusNotifierItemRegistered(const QString&);
  void StatusNotifierHostRegistered();

 private:
  mutable std::mutex mutex_;
  QStringList items_;
};

// The id of the menu item labelled `label` in the layout below `arg`.
std::optional<int> find_item(const QDBusArgument& arg, const QString& label) {
  std::optional<int> found;
  arg.beginStructure();
  int id = 0;
  QVariantMap props;
  arg >> id >> props;
  if (props.value(QStringLiteral("label")).toString() == label) found = id;
  arg.beginArray();
  while (!arg.atEnd()) {
    QDBusVariant child;
    arg >> child;
    if (auto inner = find_item(child.variant().value<QDBusArgument>(), label); inner && !found) found = inner;
  }
  arg.endArray();
  arg.endStructure();
  return found;
}

std::optional<int> meetings_item(const QString& service) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(service, QStringLiteral("/MenuBar"),
                                     QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
  call << 0 << -1 << QStringList();
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return std::nullopt;
  return find_item(reply.arguments().at(1).value<QDBusArgument>(), QStringLiteral("会议记录…"));
}

bool click_item(const QString& service, int id) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
  call << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
  return QDBusConnection::sessionBus().send(call);
}

// ---- the X side: the window's map and what it shows ----

class XView {
 public:
  XView() : conn_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(conn_);
  }
  ~XView() { xcb_disconnect(conn_); }

  // Forgets the maps seen so far.
  void drain() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) std::free(e);
  }

  // The next top-level window mapped at `width` px, with the time of its map.
  std::optional<std::pair<xcb_window_t, Clock::time_point>> next_map(int width, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      xcb_generic_event_t* e = xcb_poll_for_event(conn_);
      if (!e) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      const auto at = Clock::now();
      xcb_window_t window = XCB_NONE;
      if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY)
        window = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
      std::free(e);
      if (window == XCB_NONE) continue;
      auto* geo = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr);
      const bool match = geo && geo->width == width;
      std::free(geo);
      if (match) return std::pair(window, at);
    }
    return std::nullopt;
  }

  // A digest of what the rectangle shows.
  std::uint64_t digest(xcb_window_t w, int x, int y, int width, int height) {
    auto* img = xcb_get_image_reply(
        conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, x, y, width, height, ~0u), nullptr);
    if (!img) return 0;
    const auto* px = xcb_get_image_data(img);
    std::uint64_t h = 1469598103934665603ull;
    for (int i = 0, n = xcb_get_image_data_length(img); i < n; ++i) h = (h ^ px[i]) * 1099511628211ull;
    std::free(img);
    return h;
  }

  // The window's top left corner on the screen.
  std::pair<int, int> origin(xcb_window_t w) {
    auto* at =
        xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, w, root_, 0, 0), nullptr);
    std::pair<int, int> out{at ? at->dst_x : 0, at ? at->dst_y : 0};
    std::free(at);
    return out;
  }

  // How many pixels of the rectangle have exactly the colour `rgb`.
  int count(xcb_window_t w, int x, int y, int width, int height, std::uint32_t rgb) {
    auto* img = xcb_get_image_reply(
        conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, x, y, width, height, ~0u), nullptr);
    if (!img) return 0;
    const auto* px = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(img));
    const int n = xcb_get_image_data_length(img) / 4;
    int hits = 0;
    for (int i = 0; i < n; ++i) hits += (px[i] & 0xffffff) == rgb;
    std::free(img);
    return hits;
  }

 private:
  xcb_connection_t* conn_;
  xcb_window_t root_;
};

// Light theme colours of the window: the selected row's fill, the empty
// state's muted icon and text.
constexpr std::uint32_t kSelectedRow = 0xE6E6EA;
constexpr std::uint32_t kMuted = 0x6E6E73;

// ---- the program ----

struct Program {
  pid_t pid = -1;
  int out = -1;
};

Program start_program(const std::string& program, const fs::path& home) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("QV_MODELS_DIR", (home / "no-models").c_str(), 1);
    ::setenv("QV_UPDATE_DISABLE", "1", 1);
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

long status_kb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

// User and system CPU time of the process, in milliseconds.
double cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

struct Run {
  double to_map = 0, to_rows = 0;
  long rss_before = 0, rss_open = 0, rss_settled = 0, hwm = 0;
  double idle_cpu = 0;  // % of one core while the window stands open
  // One wheel notch over the list to the list's change on screen: median and slowest.
  double wheel_median = 0, wheel_max = 0;
};

constexpr int kNotches = 30;

// Turns the wheel down over the list notch by notch, each time waiting for the
// list to change on screen; the times of the notches, or none when one did not show.
std::optional<std::vector<double>> scroll_list(XView& screen, xcb_window_t window) {
  xdo_t* xdo = xdo_new(nullptr);
  if (!xdo) return std::nullopt;
  const auto [x, y] = screen.origin(window);
  xdo_move_mouse(xdo, x + 118, y + 300, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the row under the pointer lights up
  std::vector<double> times;
  for (int i = 0; i < kNotches; ++i) {
    const std::uint64_t before = screen.digest(window, 0, 80, 236, 420);
    const auto turned = Clock::now();
    xdo_click_window(xdo, CURRENTWINDOW, 5);
    bool moved = false;
    while (!moved && Clock::now() - turned < std::chrono::seconds(5)) {
      moved = screen.digest(window, 0, 80, 236, 420) != before;
      if (!moved) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (!moved) break;
    times.push_back(ms(Clock::now() - turned));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  xdo_free(xdo);
  if (times.size() != kNotches) return std::nullopt;
  return times;
}

std::optional<Run> measure(const std::string& program, const fs::path& home, int n, WatcherAdaptor& watcher,
                           XView& screen) {
  watcher.clear();
  Program p = start_program(program, home);
  if (p.pid < 0) return std::nullopt;
  std::optional<Run> result;
  auto fail = [&](const char* why) { std::fprintf(stderr, "N=%d: %s\n", n, why); };
  char c;
  bool line = false;
  while (::read(p.out, &c, 1) == 1)
    if (c == '\n') {
      line = true;
      break;
    }
  std::thread drain([fd = p.out] {
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  });
  do {
    if (!line) {
      fail("no start-up line");
      break;
    }
    std::optional<QString> service;
    for (int i = 0; i < 500 && !service; ++i) {
      service = watcher.last();
      if (!service) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!service) {
      fail("the tray did not register");
      break;
    }
    const auto item = meetings_item(*service);
    if (!item) {
      fail("no \"会议记录…\" item in the tray menu");
      break;
    }
    // Start-up's store work (recovery, the first clean-up) is over by then.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Run r;
    r.rss_before = status_kb(p.pid, "VmRSS:");
    screen.drain();
    const auto clicked = Clock::now();
    if (!click_item(*service, *item)) {
      fail("the click did not reach the bus");
      break;
    }
    const auto mapped = screen.next_map(760, clicked + std::chrono::seconds(60));
    if (!mapped) {
      fail("no window within 60 s");
      break;
    }
    r.to_map = ms(mapped->second - clicked);
    // Rows: the selected first row's fill in the sidebar. No meetings: the
    // empty state's muted icon and text in the right column.
    const auto deadline = clicked + std::chrono::seconds(60);
    bool shown = false;
    while (!shown && Clock::now() < deadline) {
      shown = n > 0 ? screen.count(mapped->first, 0, 0, 236, 500, kSelectedRow) > 2'000
                    : screen.count(mapped->first, 236, 0, 524, 500, kMuted) > 200;
      if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!shown) {
      fail("the rows did not show within 60 s");
      break;
    }
    r.to_rows = ms(Clock::now() - clicked);
    r.rss_open = status_kb(p.pid, "VmRSS:");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu0 = cpu_ms(p.pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    r.idle_cpu = (cpu_ms(p.pid) - cpu0) / ms(Clock::now() - t0) * 100.0;
    r.rss_settled = status_kb(p.pid, "VmRSS:");
    r.hwm = status_kb(p.pid, "VmHWM:");
    if (n > 0) {
      auto wheel = scroll_list(screen, mapped->first);
      if (!wheel) {
        fail("a wheel notch did not move the list within 5 s");
        break;
      }
      std::sort(wheel->begin(), wheel->end());
      r.wheel_median = (*wheel)[wheel->size() / 2];
      r.wheel_max = wheel->back();
    }
    result = r;
  } while (false);
  ::kill(p.pid, SIGTERM);
  ::waitpid(p.pid, nullptr, 0);
  drain.join();
  ::close(p.out);
  return result;
}

template <class F>
double median_of(const std::vector<Run>& runs, F f) {
  std::vector<double> v;
  for (const Run& r : runs) v.push_back(double(f(r)));
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: meetings_window_open <program> <work folder> <runs> N...\n");
    return 2;
  }
  const std::string program = argv[1];
  const fs::path work = argv[2];
  const int runs = std::max(1, std::atoi(argv[3]));
  std::vector<int> sizes;
  for (int i = 4; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));

  int fake_argc = 1;
  QCoreApplication app(fake_argc, argv);
  Watcher watcher_object;
  auto* watcher = new WatcherAdaptor(&watcher_object);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher_object) ||
      !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
    std::fprintf(stderr, "cannot stand in for the tray watcher on the session bus\n");
    return 1;
  }

  int status = 0;
  std::vector<std::pair<int, std::vector<Run>>> results;
  std::thread driver([&] {
    XView screen;
    for (int n : sizes) {
      const fs::path home = work / ("home-" + std::to_string(n));
      make_store(home / ".config", n);
      fs::create_directories(home / "no-models");
      std::vector<Run> done;
      for (int i = 0; i < runs; ++i) {
        auto r = measure(program, home, n, *watcher, screen);
        if (!r) {
          status = 1;
          break;
        }
        if (std::getenv("QV_BENCH_VERBOSE"))
          std::fprintf(stderr, "N=%d run %d: map %.0f ms, rows %.0f ms, rss %ld kB\n", n, i + 1, r->to_map,
                       r->to_rows, r->rss_settled);
        done.push_back(*r);
        const auto left = std::distance(fs::directory_iterator(home / ".config" / "quorvane" / "meetings"),
                                        fs::directory_iterator());
        if (left != n) {
          std::fprintf(stderr, "N=%d: the store holds %ld meetings after the run\n", n, long(left));
          status = 1;
          break;
        }
      }
      if (status) break;
      results.emplace_back(n, std::move(done));
    }
    QMetaObject::invokeMethod(
        &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  });
  app.exec();
  driver.join();
  if (status || results.empty()) return 1;

  const double base_open = median_of(results.front().second, [](const Run& r) { return r.rss_open; });
  const double base_settled = median_of(results.front().second, [](const Run& r) { return r.rss_settled; });
  const double base_hwm = median_of(results.front().second, [](const Run& r) { return r.hwm; });
  std::printf("medians of %d runs; memory in MB, growth against N = %d\n", runs, results.front().first);
  std::printf("%6s %8s %9s %11s %12s %14s %12s %9s %9s %13s %13s\n", "N", "map ms", "rows ms", "RSS before",
              "RSS open", "growth open", "growth 3 s", "peak +", "idle CPU", "wheel med ms", "wheel max ms");
  for (const auto& [n, rs] : results) {
    const double open = median_of(rs, [](const Run& r) { return r.rss_open; });
    const double settled = median_of(rs, [](const Run& r) { return r.rss_settled; });
    const double hwm = median_of(rs, [](const Run& r) { return r.hwm; });
    std::printf("%6d %8.0f %9.0f %11.1f %12.1f %14.1f %12.1f %9.1f %7.1f %% %13.1f %13.1f\n", n,
                median_of(rs, [](const Run& r) { return r.to_map; }),
                median_of(rs, [](const Run& r) { return r.to_rows; }),
                median_of(rs, [](const Run& r) { return r.rss_before; }) / 1024, open / 1024,
                (open - base_open) / 1024, (settled - base_settled) / 1024, (hwm - base_hwm) / 1024,
                median_of(rs, [](const Run& r) { return r.idle_cpu; }),
                median_of(rs, [](const Run& r) { return r.wheel_median; }),
                median_of(rs, [](const Run& r) { return r.wheel_max; }));
  }
  return 0;
}

#include "meetings_window_open.moc"
