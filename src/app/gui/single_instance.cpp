#include "app/gui/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QTimer>

#include <fmt/format.h>

#include "core/files.h"
#include "settings/settings.h"

namespace qv::app::gui {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPath = "/org/quorvane/Instance";
constexpr const char* kInterface = "org.quorvane.Instance";
constexpr int kCallMillis = 5'000;
constexpr const char* kAlready = "QuorVane 已经在运行";

std::optional<fs::path> lock_path() {
  auto dir = settings::config_dir();
  if (!dir) return std::nullopt;
  return *dir / "quorvane" / "instance.lock";
}

// The running instance's bus name, as it wrote it into the lock.
std::string holder_name(int fd) {
  char buf[256];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string ask_for_settings(const std::string& holder) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (holder.empty() || !bus.isConnected()) return fmt::format("{}，无法请它打开设置窗口", kAlready);
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromStdString(holder), kPath, kInterface,
                                                     QStringLiteral("ShowSettings"));
  const QDBusMessage reply = bus.call(call, QDBus::Block, kCallMillis);
  if (reply.type() == QDBusMessage::ErrorMessage)
    return fmt::format("{}，无法请它打开设置窗口：{}", kAlready, reply.errorMessage().toStdString());
  return fmt::format("{}，已打开它的设置窗口", kAlready);
}

}  // namespace

// The object a later start calls on the session bus.
class InstanceAnswer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.quorvane.Instance")

 public:
  explicit InstanceAnswer(std::function<void()> show) : show_(std::move(show)) {}

 public slots:
  // The reply goes out first; the window opens on the next turn of the loop.
  void ShowSettings() {
    QTimer::singleShot(0, this, [this] { show_(); });
  }

 private:
  std::function<void()> show_;
};

struct Claim {
  static std::unique_ptr<InstanceLock> lock(int fd) {
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
  }
};

InstanceLock::InstanceLock(int fd) : fd_(fd) {}

InstanceLock::~InstanceLock() {
  if (answer_) QDBusConnection::sessionBus().unregisterObject(kPath);
  if (fd_ >= 0) ::close(fd_);
}

void InstanceLock::answer(std::function<void()> show) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  answer_ = std::make_unique<InstanceAnswer>(std::move(show));
  if (!bus.registerObject(kPath, answer_.get(), QDBusConnection::ExportAllSlots)) {
    answer_.reset();
    return;
  }
  if (fd_ < 0) return;
  const std::string name = bus.baseService().toStdString();
  if (::ftruncate(fd_, 0) == 0) (void)files::write_all(fd_, name);
}

Claimed claim_instance(bool open_settings) {
  const auto path = lock_path();
  if (!path) return Claim::lock(-1);
  // Opening an existing lock changes nothing in it; only the holder writes.
  int fd = ::open(path->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  // A lock that cannot be had at all must not keep the program from running.
  if (fd < 0) return Claim::lock(-1);
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Claim::lock(fd);
  const std::string holder = holder_name(fd);
  ::close(fd);
  return AlreadyRunning{open_settings ? ask_for_settings(holder) : fmt::format("{}，这次不再启动", kAlready)};
}

}  // namespace qv::app::gui

#include "single_instance.moc"
