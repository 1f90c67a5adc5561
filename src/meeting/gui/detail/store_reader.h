#pragma once
// The meetings window's view of the store on disk. Reading thousands of
// records takes longer than a frame, so the store is read on the thread pool,
// one read at a time. The meetings folder is watched too: a meeting that
// another process records or removes is no revision of this program's.

#include <functional>
#include <string>
#include <vector>

#include <QObject>

#include "meeting/store.h"

class QFileSystemWatcher;
class QTimer;

namespace qv::meeting::detail {

class StoreReader : public QObject {
 public:
  // `loaded` gets every list read; `changed` is called a moment after the
  // folder changed on disk, for the owner to ask for a read.
  StoreReader(std::function<void(std::vector<store::Meeting>)> loaded, std::function<void()> changed,
              QObject* parent);

  // Reads the store on the pool; a read asked for while one runs follows it.
  void read();
  bool reading() const { return reading_; }

 private:
  struct Result {
    std::vector<store::Meeting> meetings;
    // Folders to watch beside the root: records still being written.
    std::vector<std::string> unsettled;
  };
  static Result read_store();
  void finished(Result result);
  void watch(const std::vector<std::string>& unsettled);

  std::function<void(std::vector<store::Meeting>)> loaded_;
  QFileSystemWatcher* watcher_;
  QTimer* settle_;
  bool reading_ = false;
  bool again_ = false;
};

}  // namespace qv::meeting::detail
