#pragma once
// Our own client of the X selections, for the selected-text reader: it saves
// what another client's selection holds, every format and whatever its size,
// and serves contents of its own (the restored clipboard) from its thread for
// as long as it owns them, large ones in pieces (INCR).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/thread.h"

struct xcb_connection_t;
struct xcb_selection_request_event_t;
struct xcb_property_notify_event_t;

namespace qv::platform::detail {

using Clock = std::chrono::steady_clock;

// One format of a selection's contents, as its owner offered it.
struct Item {
  std::uint32_t target = 0;  // atoms
  std::uint32_t type = 0;
  std::uint8_t format = 8;
  std::string data;
};
using Contents = std::vector<Item>;

// How long a transfer may take: an owner silent for `answer_wait` at any step
// (the answer, each piece of a large one) is given up on, and nothing waits
// past `deadline`.
struct Limits {
  Clock::time_point deadline;
  std::chrono::milliseconds answer_wait;
  Clock::time_point next_wait() const;
};

class SelectionClient {
 public:
  // The process's client, made on first use; null without a display.
  static SelectionClient* instance();
  // The client if one was made; never connects.
  static SelectionClient* existing();
  ~SelectionClient();
  SelectionClient(const SelectionClient&) = delete;
  SelectionClient& operator=(const SelectionClient&) = delete;

  xcb_connection_t* conn() const { return conn_; }
  std::uint32_t clipboard() const { return clipboard_; }
  std::uint32_t owner(std::uint32_t selection);

  // Counts the changes of the clipboard's owner to another client.
  std::uint64_t owner_changes();
  // Whether another client took the clipboard after `since` was read, waiting
  // until `deadline` at most.
  bool wait_owner_change(std::uint64_t since, Clock::time_point deadline);

  // Every format `selection` offers, as far as its owner hands them out within
  // `limits`; none when nobody owns it.
  std::optional<Contents> save(std::uint32_t selection, const Limits& limits);
  // The text of `selection`: UTF-8 when offered, else Latin-1 converted.
  std::optional<std::string> text(std::uint32_t selection, const Limits& limits);
  // Takes `selection` and serves `contents` until another client takes it;
  // no contents leave the selection without an owner.
  void own(std::uint32_t selection, Contents contents);

  // While we serve the clipboard, asks the running clipboard manager to save
  // it (and serves its requests meanwhile). True once the manager said it did.
  bool hand_to_manager(Clock::time_point deadline);

 private:
  // A large item going out to one requestor in pieces.
  struct Transfer {
    std::uint32_t requestor = 0, property = 0;
    std::shared_ptr<const Contents> contents;
    std::size_t index = 0, offset = 0;
    Clock::time_point last;
  };

  SelectionClient() = default;
  static std::unique_ptr<SelectionClient> create();
  std::uint32_t atom(std::string_view name);
  void setup();

  // Asks the owner of `selection` for `target` into our property and waits
  // for the answer (with `lock` on mutex_ held): false when it refused or did
  // not answer by `until`.
  bool convert(std::uint32_t selection, std::uint32_t target, Clock::time_point until,
               std::unique_lock<std::mutex>& lock);
  std::optional<Item> fetch(std::uint32_t selection, std::uint32_t target, const Limits& limits);
  std::optional<Item> read_property();

  void run();
  void serve(const xcb_selection_request_event_t& req);
  // Writes `target` of `owned` into the requestor's `property`, in pieces when
  // large; false when we do not have it.
  bool put(std::uint32_t requestor, std::uint32_t property, const std::shared_ptr<const Contents>& owned,
           std::uint32_t target);
  bool put_multiple(std::uint32_t requestor, std::uint32_t property,
                    const std::shared_ptr<const Contents>& owned);
  void start_transfer(std::uint32_t requestor, std::uint32_t property,
                      std::shared_ptr<const Contents> contents, std::size_t index);
  void on_property(const xcb_property_notify_event_t& ev);

  xcb_connection_t* conn_ = nullptr;
  std::uint32_t window_ = 0;
  std::uint32_t clipboard_ = 0, targets_ = 0, utf8_ = 0, incr_ = 0, property_ = 0, stop_ = 0;
  std::uint32_t manager_ = 0, save_targets_ = 0, multiple_ = 0;
  std::vector<std::uint32_t> skipped_;
  std::size_t piece_bytes_ = 0;
  std::uint8_t xfixes_event_ = 0;
  Thread thread_;

  std::mutex op_mutex_;  // one conversion at a time: they share the property
  std::mutex mutex_;     // what the event thread fills in
  std::condition_variable cv_;
  struct Reply {
    std::uint32_t selection, target, property;
  };
  std::optional<Reply> reply_;
  std::uint64_t property_writes_ = 0;
  std::uint64_t owner_changes_ = 0;
  std::map<std::uint32_t, std::shared_ptr<const Contents>> owned_;
  std::vector<Transfer> transfers_;  // the event thread's alone
};

}  // namespace qv::platform::detail
