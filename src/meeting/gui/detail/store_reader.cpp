/*
 * Reads the meeting store in the background and notices when it changes on disk. read starts
 * read_store on the pool and finished takes its result: it renews the watched folders, hands the
 * meetings to loaded_ and runs a read asked for meanwhile. A folder change starts settle_, which
 * then calls `changed`; no read follows unless that callback leads to one.
 */
#include "meeting/gui/detail/store_reader.h"

#include <chrono>
#include <filesystem>
#include <unordered_set>

#include <QFileSystemWatcher>
#include <QTimer>

#include "core/gui/background.h"

namespace qv::meeting::detail {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

QString q_path(const fs::path& p) { return QString::fromStdString(p.string()); }

}  // namespace

StoreReader::StoreReader(std::function<void(std::vector<store::Meeting>)> loaded,
                         std::function<void()> changed, QObject* parent)
    : QObject(parent),
      loaded_(std::move(loaded)),
      watcher_(new QFileSystemWatcher(this)),
      settle_(new QTimer(this)) {
  // A recorder makes several changes in a row: one read after the last.
  settle_->setSingleShot(true);
  settle_->setInterval(300ms);
  // start() on a running timer begins it anew: changes at 0, 100 and 200 ms give one call at about
  // 500 ms.
  connect(settle_, &QTimer::timeout, this, std::move(changed));
  connect(watcher_, &QFileSystemWatcher::directoryChanged, settle_, qOverload<>(&QTimer::start));
  watch({});
}

void StoreReader::read() {
  if (reading_) {
    // However many calls come during a read, one more read follows it.
    again_ = true;
    return;
  }
  reading_ = true;
  ui::in_background(this, &StoreReader::read_store, [this](Result result) { finished(std::move(result)); });
}

StoreReader::Result StoreReader::read_store() {
  Result out{store::list(), {}};
  // Folders without a readable record yet, and records still recording:
  // their next write happens inside the folder, unseen from the root.
  std::unordered_set<std::string> listed;
  for (const store::Meeting& m : out.meetings) {
    listed.insert(m.id);
    if (m.status == store::Status::Recording) out.unsettled.push_back(m.id);
  }
  if (auto root = store::root()) {
    std::error_code ec;
    for (fs::directory_iterator it(*root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      const std::string name = it->path().filename().string();
      // is_directory follows links, so links are ruled out separately. type_ec keeps a failure on
      // one entry from ending the loop, as an error in ec does.
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec) && !listed.contains(name))
        out.unsettled.push_back(name);
    }
  }
  return out;
}

void StoreReader::finished(Result result) {
  // Cleared before loaded_ runs, so that a read asked for in there starts at once.
  reading_ = false;
  watch(result.unsettled);
  loaded_(std::move(result.meetings));
  if (std::exchange(again_, false)) read();
}

void StoreReader::watch(const std::vector<std::string>& unsettled) {
  const auto root = store::root();
  if (!root) return;
  QStringList wanted;
  // The root, or the nearest folder above it while it does not exist yet.
  std::error_code ec;
  // With only /a present of /a/b/c, /a is watched; later reads move the watch down as folders
  // appear.
  fs::path dir = *root;
  while (!fs::is_directory(dir, ec) && dir.has_relative_path()) dir = dir.parent_path();
  wanted << q_path(dir);
  if (dir == *root)
    for (const std::string& id : unsettled) wanted << q_path(*root / id);
  QStringList stale = watcher_->directories();
  stale.removeIf([&](const QString& path) { return wanted.contains(path); });
  if (!stale.isEmpty()) watcher_->removePaths(stale);
  const QStringList watched = watcher_->directories();
  wanted.removeIf([&](const QString& path) { return watched.contains(path); });
  if (!wanted.isEmpty()) watcher_->addPaths(wanted);
}

}  // namespace qv::meeting::detail
