#include "platform/linux/selected_text.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "core/text.h"
#include "core/thread.h"
#include "platform/linux/detail/xcb_wake.h"

// Xlib (through xdo.h) defines macros such as None and Status: include it last.
extern "C" {
#include <xdo.h>
}

namespace qv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// One format of a selection's contents, as its owner offered it.
struct Item {
  xcb_atom_t target = XCB_NONE;
  xcb_atom_t type = XCB_NONE;
  std::uint8_t format = 8;
  std::string data;
};
using Contents = std::vector<Item>;

struct Reply {
  xcb_atom_t selection, target, property;
};

template <class T>
using XPtr = std::unique_ptr<T, decltype(&std::free)>;

// Our own selection client: its own connection and window, and a thread that
// answers the requests of other clients for what we own (the restored
// clipboard) for as long as we own it.
class SelectionClient {
 public:
  static SelectionClient* instance() {
    static std::unique_ptr<SelectionClient> client = create();
    return client.get();
  }

  ~SelectionClient() {
    send_wake(conn_, window_, stop_);
    thread_.stop_and_join();
    xcb_disconnect(conn_);
  }

  xcb_connection_t* conn() const { return conn_; }
  xcb_atom_t clipboard() const { return clipboard_; }

  xcb_window_t owner(xcb_atom_t selection) {
    XPtr<xcb_get_selection_owner_reply_t> r(
        xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, selection), nullptr), &std::free);
    return r ? r->owner : XCB_NONE;
  }

  std::uint64_t owner_changes() {
    std::lock_guard lock(mutex_);
    return owner_changes_;
  }

  // Whether another client took `selection` after `since` was read, waiting
  // until `deadline` at most.
  bool wait_owner_change(std::uint64_t since, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return cv_.wait_until(lock, deadline, [&] { return owner_changes_ != since; });
  }

  // The contents of `selection` as `target`, or none when the owner refuses or
  // does not answer in time.
  std::optional<Item> fetch(xcb_atom_t selection, xcb_atom_t target, Clock::time_point deadline) {
    std::lock_guard op(op_mutex_);
    std::unique_lock lock(mutex_);
    reply_.reset();
    xcb_delete_property(conn_, window_, property_);
    xcb_convert_selection(conn_, window_, selection, target, property_, XCB_CURRENT_TIME);
    xcb_flush(conn_);
    const bool answered = cv_.wait_until(
        lock, deadline, [&] { return reply_ && reply_->selection == selection && reply_->target == target; });
    if (!answered || reply_->property == XCB_NONE) return std::nullopt;
    // The owner wrote the property before it answered, so the change counter
    // already counts that write.
    std::uint64_t seen = property_writes_;
    lock.unlock();

    auto first = read_property();
    if (!first) return std::nullopt;
    if (first->type != incr_) {
      first->target = target;
      return first;
    }
    // Large contents come in pieces: each deletion asks for the next one and an
    // empty piece ends the transfer.
    Item whole{target, XCB_NONE, 8, {}};
    for (;;) {
      lock.lock();
      if (!cv_.wait_until(lock, deadline, [&] { return property_writes_ != seen; })) return std::nullopt;
      seen = property_writes_;
      lock.unlock();
      auto piece = read_property();
      if (!piece) return std::nullopt;
      if (piece->data.empty()) return whole;
      whole.type = piece->type;
      whole.format = piece->format;
      whole.data += piece->data;
    }
  }

  // Every format `selection` offers, as far as its owner hands them out.
  Contents save(xcb_atom_t selection, Clock::time_point deadline) {
    Contents saved;
    if (owner(selection) == XCB_NONE) return saved;
    auto targets = fetch(selection, targets_, deadline);
    if (!targets || targets->format != 32) return saved;
    std::vector<xcb_atom_t> list(targets->data.size() / 4);
    std::memcpy(list.data(), targets->data.data(), list.size() * 4);
    for (xcb_atom_t target : list) {
      if (std::ranges::find(skipped_, target) != skipped_.end()) continue;
      if (auto item = fetch(selection, target, deadline)) {
        if (item->data.size() <= max_item_bytes_) saved.push_back(std::move(*item));
      }
      if (Clock::now() >= deadline) break;
    }
    return saved;
  }

  // Takes `selection` and serves `contents` until another client takes it.
  void own(xcb_atom_t selection, Contents contents) {
    {
      std::lock_guard lock(mutex_);
      owned_[selection] = std::move(contents);
    }
    xcb_set_selection_owner(conn_, window_, selection, XCB_CURRENT_TIME);
    xcb_flush(conn_);
  }

  // The text of `selection`: UTF-8 when offered, else Latin-1 converted.
  std::optional<std::string> text(xcb_atom_t selection, Clock::time_point deadline) {
    if (auto utf8 = fetch(selection, utf8_, deadline)) return utf8->data;
    auto latin1 = fetch(selection, XCB_ATOM_STRING, deadline);
    if (!latin1) return std::nullopt;
    std::string out;
    for (unsigned char c : latin1->data) {
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  }

 private:
  SelectionClient() = default;

  static std::unique_ptr<SelectionClient> create() {
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn)) {
      xcb_disconnect(conn);
      return nullptr;
    }
    std::unique_ptr<SelectionClient> c(new SelectionClient);
    c->conn_ = conn;
    c->setup();
    return c;
  }

  xcb_atom_t atom(std::string_view name) {
    XPtr<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr),
        &std::free);
    return r ? r->atom : XCB_NONE;
  }

  void setup() {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    window_ = xcb_generate_id(conn_);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    utf8_ = atom("UTF8_STRING");
    incr_ = atom("INCR");
    property_ = atom("QUORVANE_SELECTION");
    stop_ = atom("QUORVANE_STOP");
    skipped_ = {targets_,       atom("MULTIPLE"),         atom("TIMESTAMP"),      atom("SAVE_TARGETS"),
                atom("DELETE"), atom("INSERT_SELECTION"), atom("INSERT_PROPERTY")};
    // What we hand out must fit into one request; larger items are not kept.
    max_item_bytes_ = static_cast<std::size_t>(xcb_get_maximum_request_length(conn_)) * 4 - 64;

    // A request of a missing extension would close the connection.
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(conn_, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
      std::free(xcb_xfixes_query_version_reply(conn_, xcb_xfixes_query_version(conn_, 5, 0), nullptr));
      xfixes_event_ = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
      xcb_xfixes_select_selection_input(conn_, window_, clipboard_,
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    }
    xcb_flush(conn_);
    thread_ = Thread("quorvane-select", [this] { run(); });
  }

  std::optional<Item> read_property() {
    XPtr<xcb_get_property_reply_t> r(
        xcb_get_property_reply(
            conn_,
            xcb_get_property(conn_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
            nullptr),
        &std::free);
    if (!r) return std::nullopt;
    Item item;
    item.type = r->type;
    item.format = r->format ? r->format : 8;
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(r.get()));
    item.data.assign(bytes, static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
    return item;
  }

  void run() {
    while (xcb_generic_event_t* ev = xcb_wait_for_event(conn_)) {
      const std::uint8_t type = ev->response_type & 0x7f;
      bool stop = false;
      if (type == XCB_SELECTION_NOTIFY) {
        auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
        std::lock_guard lock(mutex_);
        reply_ = Reply{n->selection, n->target, n->property};
        cv_.notify_all();
      } else if (type == XCB_PROPERTY_NOTIFY) {
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
        if (p->window == window_ && p->atom == property_ && p->state == XCB_PROPERTY_NEW_VALUE) {
          std::lock_guard lock(mutex_);
          ++property_writes_;
          cv_.notify_all();
        }
      } else if (type == XCB_SELECTION_REQUEST) {
        serve(*reinterpret_cast<xcb_selection_request_event_t*>(ev));
      } else if (type == XCB_SELECTION_CLEAR) {
        std::lock_guard lock(mutex_);
        owned_.erase(reinterpret_cast<xcb_selection_clear_event_t*>(ev)->selection);
      } else if (xfixes_event_ && type == xfixes_event_) {
        auto* n = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(ev);
        if (n->owner != window_ && n->owner != XCB_NONE) {
          std::lock_guard lock(mutex_);
          ++owner_changes_;
          cv_.notify_all();
        }
      } else if (type == XCB_CLIENT_MESSAGE) {
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(ev);
        stop = m->window == window_ && m->type == stop_;
      }
      std::free(ev);
      if (stop) return;
    }
  }

  void serve(const xcb_selection_request_event_t& req) {
    // Clients older than ICCCM 2 leave the property out.
    const xcb_atom_t property = req.property == XCB_NONE ? req.target : req.property;
    bool served = false;
    {
      std::lock_guard lock(mutex_);
      auto owned = owned_.find(req.selection);
      if (owned != owned_.end()) {
        if (req.target == targets_) {
          std::vector<xcb_atom_t> list{targets_};
          for (const Item& item : owned->second) list.push_back(item.target);
          xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, req.requestor, property, XCB_ATOM_ATOM, 32,
                              static_cast<std::uint32_t>(list.size()), list.data());
          served = true;
        } else {
          auto item = std::ranges::find(owned->second, req.target, &Item::target);
          if (item != owned->second.end()) {
            const auto units = static_cast<std::uint32_t>(item->data.size() / (item->format / 8));
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, req.requestor, property, item->type,
                                item->format, units, item->data.data());
            served = true;
          }
        }
      }
    }
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = req.time;
    n.requestor = req.requestor;
    n.selection = req.selection;
    n.target = req.target;
    n.property = served ? property : XCB_NONE;
    xcb_send_event(conn_, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    xcb_flush(conn_);
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = 0, targets_ = 0, utf8_ = 0, incr_ = 0, property_ = 0, stop_ = 0;
  std::vector<xcb_atom_t> skipped_;
  std::size_t max_item_bytes_ = 0;
  std::uint8_t xfixes_event_ = 0;
  Thread thread_;

  std::mutex op_mutex_;  // one conversion at a time: they share the property
  std::mutex mutex_;     // what the event thread fills in
  std::condition_variable cv_;
  std::optional<Reply> reply_;
  std::uint64_t property_writes_ = 0;
  std::uint64_t owner_changes_ = 0;
  std::map<xcb_atom_t, Contents> owned_;
};

bool is_terminal_class(std::string_view name) {
  static constexpr std::string_view kTerminals[] = {
      "xterm",     "uxterm", "urxvt",   "rxvt",        "konsole",     "terminator",     "tilix",
      "alacritty", "kitty",  "st",      "st-256color", "wezterm",     "foot",           "termite",
      "sakura",    "guake",  "yakuake", "tilda",       "terminology", "cool-retro-term"};
  const std::string lower = text::ascii_lower(name);
  if (lower.find("terminal") != std::string::npos) return true;  // gnome-, xfce4-, mate-, …
  return std::ranges::find(kTerminals, std::string_view(lower)) != std::end(kTerminals);
}

// The focused window and whether it (or a parent up to its top-level) belongs
// to a terminal emulator, by its WM_CLASS.
std::pair<xcb_window_t, bool> focused_window(xcb_connection_t* conn) {
  XPtr<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr),
                                          &std::free);
  if (!focus || focus->focus <= XCB_INPUT_FOCUS_POINTER_ROOT) return {XCB_NONE, false};
  xcb_window_t w = focus->focus;
  for (int depth = 0; depth < 8 && w != XCB_NONE; ++depth) {
    XPtr<xcb_get_property_reply_t> cls(
        xcb_get_property_reply(conn, xcb_get_property(conn, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                               nullptr),
        &std::free);
    if (cls && xcb_get_property_value_length(cls.get()) > 0) {
      std::string_view value(static_cast<const char*>(xcb_get_property_value(cls.get())),
                             static_cast<std::size_t>(xcb_get_property_value_length(cls.get())));
      // Instance and class, each NUL-terminated.
      const auto nul = value.find('\0');
      const std::string_view instance = value.substr(0, nul);
      const std::string_view klass =
          nul == std::string_view::npos ? std::string_view{} : value.substr(nul + 1);
      return {focus->focus,
              is_terminal_class(instance) || is_terminal_class(klass.substr(0, klass.find('\0')))};
    }
    XPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn, xcb_query_tree(conn, w), nullptr),
                                      &std::free);
    if (!tree || tree->parent == tree->root) break;
    w = tree->parent;
  }
  return {focus->focus, false};
}

// Lets go of the modifiers the hotkey still holds, so the application sees
// control+C and not control+alt+C, then presses them again.
Result<void> send_copy_keys() {
  xdo_t* xdo = xdo_new(nullptr);
  if (!xdo) return fail("无法连接 X 显示");
  charcodemap_t* held = nullptr;
  int count = 0;
  xdo_get_active_modifiers(xdo, &held, &count);
  if (count > 0) xdo_clear_active_modifiers(xdo, CURRENTWINDOW, held, count);
  // XTest hands the events to the focused client in order; a long pause between
  // them (12 ms each was measured) only delays the card.
  const int sent = xdo_send_keysequence_window(xdo, CURRENTWINDOW, "ctrl+c", 1000);
  if (count > 0) xdo_set_active_modifiers(xdo, CURRENTWINDOW, held, count);
  std::free(held);
  xdo_free(xdo);
  if (sent != 0) return fail("无法发送复制按键");
  return {};
}

}  // namespace

Result<std::string> read_selected_text(std::chrono::milliseconds copy_wait) {
  SelectionClient* client = SelectionClient::instance();
  if (!client) return fail("无法连接 X 显示");
  // Two quick presses: the second read must save the clipboard the first one put
  // back, not the selection the first one copied.
  static std::mutex one_read;
  std::lock_guard lock(one_read);
  const auto answer_wait = std::chrono::milliseconds(1000);

  auto [focus, terminal] = focused_window(client->conn());
  if (terminal) {
    // Only a selection the terminal itself holds is the user's selection here;
    // the ids of one client's windows share the bits above the resource mask.
    const std::uint32_t mask = xcb_get_setup(client->conn())->resource_id_mask;
    const xcb_window_t owner = client->owner(XCB_ATOM_PRIMARY);
    if (owner == XCB_NONE || (owner & ~mask) != (focus & ~mask)) return std::string();
    return client->text(XCB_ATOM_PRIMARY, Clock::now() + answer_wait).value_or(std::string());
  }

  Contents saved = client->save(client->clipboard(), Clock::now() + answer_wait);
  const std::uint64_t since = client->owner_changes();
  if (auto sent = send_copy_keys(); !sent) return fail(sent.error());
  if (!client->wait_owner_change(since, Clock::now() + copy_wait)) return std::string();
  auto text = client->text(client->clipboard(), Clock::now() + answer_wait);
  client->own(client->clipboard(), std::move(saved));
  if (!text) return fail("读取剪贴板失败");
  return *text;
}

}  // namespace qv::platform
