#pragma once
// Other programs' sides of the CLIPBOARD: an owner that answers with its
// formats, as slowly as it is told to; a clipboard manager that saves the
// clipboard when its owner asks before quitting; and a look at the clipboard
// as a third program sees it (through xclip).

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct xcb_connection_t;

namespace qv::test {

// Target name -> bytes. Each target is offered with a type of the same name.
using ClipContents = std::map<std::string, std::string>;

class ClipboardOwner {
 public:
  // Takes CLIPBOARD with `contents`; each answer (the target list too) comes
  // `delay` after its request, or never when `delay` is none.
  explicit ClipboardOwner(ClipContents contents,
                          std::optional<std::chrono::milliseconds> delay = std::chrono::milliseconds(0));
  ~ClipboardOwner();
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

 private:
  void serve();

  xcb_connection_t* conn_;
  std::uint32_t window_ = 0;
  ClipContents contents_;
  std::optional<std::chrono::milliseconds> delay_;
  std::thread thread_;
};

class ClipboardManager {
 public:
  // Takes CLIPBOARD_MANAGER. It fetches the clipboard as the managers of the
  // common desktops do: the target list, then every target at once (MULTIPLE).
  ClipboardManager();
  ~ClipboardManager();
  ClipboardManager(const ClipboardManager&) = delete;
  ClipboardManager& operator=(const ClipboardManager&) = delete;

  // What the clipboard held when its owner last asked for it to be saved
  // (answered by then); none before any request.
  std::optional<ClipContents> saved() const;

 private:
  void serve();

  xcb_connection_t* conn_;
  std::uint32_t window_ = 0;
  mutable std::mutex mutex_;
  std::optional<ClipContents> saved_;
  std::thread thread_;
};

// The owner window of the selection `name`, 0 for none.
std::uint32_t selection_owner(const std::string& name);

// Leaves CLIPBOARD without an owner.
void clear_clipboard();

// Every target the CLIPBOARD offers (TARGETS itself and the ICCCM bookkeeping
// targets left out) with its bytes, read by another program.
ClipContents read_clipboard();

}  // namespace qv::test
