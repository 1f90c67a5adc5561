#include "app/gui/single_instance.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QTimer>

#include <fmt/format.h>

#include "app/instance_name.h"
#include "core/files.h"
#include "core/folder_lock.h"
#include "core/log.h"
#include "settings/settings.h"

namespace qv::app::gui {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPath = "/org/quorvane/Instance";
constexpr const char* kInterface = "org.quorvane.Instance";
constexpr int kCallMillis = 5'000;
constexpr const char* kAlready = "QuorVane 已经在运行";

constexpr const char* kUnguarded = "无法防止同时运行两个 QuorVane";

// The program's folder: its lock is the guard.
std::optional<fs::path> app_dir() {
  auto dir = settings::config_dir();
  if (!dir) return std::nullopt;
  return *dir / "quorvane";
}

// The file in which the running instance tells later starts its bus name.
fs::path name_file(const fs::path& dir) { return dir / "instance.lock"; }

// The running instance's bus name, as it wrote it. Anything but a regular
// file there, or anything but a unique bus name in it, gives none, without waiting.
std::string holder_name(const fs::path& dir) {
  auto bytes = files::read_config(name_file(dir), 255);
  return bytes && *bytes ? instance_holder(**bytes) : std::string();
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
  static std::unique_ptr<InstanceLock> lock(std::optional<FolderLock> held = {}) {
    return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(held)));
  }
};

InstanceLock::InstanceLock(std::optional<FolderLock> held) : held_(std::move(held)) {}

InstanceLock::~InstanceLock() {
  if (answer_) QDBusConnection::sessionBus().unregisterObject(kPath);
}

void InstanceLock::answer(std::function<void()> show) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  answer_ = std::make_unique<InstanceAnswer>(std::move(show));
  if (!bus.registerObject(kPath, answer_.get(), QDBusConnection::ExportAllSlots)) {
    answer_.reset();
    return;
  }
  const auto dir = app_dir();
  if (!held_ || !dir) return;
  // Replaced whole, so that nothing left at the name is written through.
  if (auto written = files::write_atomic(name_file(*dir), bus.baseService().toStdString()); !written)
    log_line(fmt::format("无法写入 {}，再次启动时无法请这里打开设置窗口：{}", name_file(*dir).string(),
                         written.error().message()));
}

// The guard is an exclusive lock on the program's folder itself: nothing left
// at a file's name inside it can take that away, and a folder where nothing
// can be created still takes the lock. Only where the folder cannot be had at
// all (then no settings can be saved either) does the start go on unguarded,
// and says so.
Claimed claim_instance(bool open_settings) {
  const auto dir = app_dir();
  if (!dir) {
    log_line(fmt::format("{}：找不到用户目录", kUnguarded));
    return Claim::lock();
  }
  // Private, also when an older version left it open: others who can open
  // the folder can take its lock and keep the program from starting.
  (void)files::make_private_dir(*dir);
  // The folder a link there (a dotfile manager's) leads to is the one locked.
  auto taken = [&]() -> Result<std::optional<FolderLock>> {
    return FolderLock::try_take(QV_TRY(files::resolve_links(*dir)));
  }();
  if (!taken) {
    log_line(fmt::format("{}：打不开 {}：{}", kUnguarded, dir->string(), error_chain(taken.error())));
    return Claim::lock();
  }
  if (*taken) return Claim::lock(std::move(*taken));
  const std::string holder = holder_name(*dir);
  return AlreadyRunning{open_settings ? ask_for_settings(holder) : fmt::format("{}，这次不再启动", kAlready)};
}

}  // namespace qv::app::gui

#include "single_instance.moc"
