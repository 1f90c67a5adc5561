/*
 * Plays both sides of an X clipboard handover. ClipboardOwner answers selection requests from a
 * map of contents; ClipboardManager reacts to SAVE_TARGETS by fetching what the CLIPBOARD owner
 * offers and keeps it for saved(). Both have a connection, a window and a thread of their own: the
 * constructor takes the selection before it starts the thread, and the destructor sends the window
 * a message that ends the event loop. The free functions at the end act as further clients,
 * through a short-lived connection or xclip.
 */
#include "support/x11_clipboard.h"

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace qv::test {
namespace {

// xcb allocates replies with malloc, so they are released with free, not delete.
template <class T>
using XPtr = std::unique_ptr<T, decltype(&std::free)>;

// The 0 lets the server create an unknown name, so XCB_NONE comes back only when the request
// failed.
xcb_atom_t intern(xcb_connection_t* conn, const std::string& name) {
  XPtr<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(
          conn, xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr),
      &std::free);
  return r ? r->atom : XCB_NONE;
}

std::string atom_name(xcb_connection_t* conn, xcb_atom_t atom) {
  XPtr<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(conn, xcb_get_atom_name(conn, atom), nullptr),
                                    &std::free);
  if (!r) return {};
  return std::string(xcb_get_atom_name_name(r.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(r.get())));
}

// The window is never mapped: it only gives events an address and a selection an owner.
xcb_window_t own_window(xcb_connection_t* conn, std::uint32_t event_mask) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  const xcb_window_t win = xcb_generate_id(conn);
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &event_mask);
  return win;
}

// Ends a client's event thread: a message to its own window.
void wake(xcb_connection_t* conn, xcb_window_t window) {
  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = window;
  m.type = XCB_ATOM_NONE;
  // With an empty event mask the server delivers to the client that created the window, so this
  // arrives although the window selects no events.
  xcb_send_event(conn, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
  // Unflushed, the message could stay in the output buffer while the destructor waits in join.
  xcb_flush(conn);
}

// Tells the requestor how its request ended: `property` names where the data lies, or is XCB_NONE
// for a refusal. Call it after writing the property, since the requestor may read as soon as this
// arrives.
void notify(xcb_connection_t* conn, const xcb_selection_request_event_t& req, xcb_atom_t property) {
  xcb_selection_notify_event_t n{};
  n.response_type = XCB_SELECTION_NOTIFY;
  n.time = req.time;
  n.requestor = req.requestor;
  n.selection = req.selection;
  n.target = req.target;
  n.property = property;
  xcb_send_event(conn, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
  xcb_flush(conn);
}

// Events made by xcb_send_event carry the top bit, so it is masked off: 0xa1 & 0x7f is 33, a
// client message.
bool is_wake(const xcb_generic_event_t* ev, xcb_window_t window) {
  return (ev->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
         reinterpret_cast<const xcb_client_message_event_t*>(ev)->window == window;
}

// The 1 deletes the property once it is read, so a later fetch cannot pick up old data. The length
// is asked for in 4-byte units, hence the division. A property that does not exist gives an empty
// string; nullopt means that the request failed.
std::optional<std::string> read_property(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t property) {
  XPtr<xcb_get_property_reply_t> r(
      xcb_get_property_reply(
          conn, xcb_get_property(conn, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
          nullptr),
      &std::free);
  if (!r) return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
}

// A clipboard manager's fetch: waits for the answer, then reads the property.
// Small contents only: no INCR.
std::optional<std::string> convert(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t selection,
                                   xcb_atom_t target, xcb_atom_t property) {
  xcb_convert_selection(conn, window, selection, target, property, XCB_CURRENT_TIME);
  xcb_flush(conn);
  while (xcb_generic_event_t* ev = xcb_wait_for_event(conn)) {
    const bool answer = (ev->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
    const bool refused = answer && reinterpret_cast<xcb_selection_notify_event_t*>(ev)->property == XCB_NONE;
    std::free(ev);
    if (!answer) continue;
    if (refused) return std::nullopt;
    return read_property(conn, window, property);
  }
  // Reached only when the connection broke, as xcb_wait_for_event returns null then.
  return std::nullopt;
}

// These targets steer the exchange or have side effects instead of carrying contents, so both the
// manager and read_clipboard leave them out.
bool bookkeeping(const std::string& target) {
  for (const char* name :
       {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"})
    if (target == name) return true;
  return false;
}

// Standard output of `command`, every byte.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[65536];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

}  // namespace

ClipboardOwner::ClipboardOwner(ClipContents contents, std::optional<std::chrono::milliseconds> delay)
    : conn_(xcb_connect(nullptr, nullptr)), contents_(std::move(contents)), delay_(delay) {
  // Contents of several megabytes go out in one big request.
  xcb_get_maximum_request_length(conn_);
  window_ = own_window(conn_, 0);
  const xcb_atom_t clipboard = intern(conn_, "CLIPBOARD");
  // Waiting for the check means that the clipboard is owned when the constructor returns, so a
  // test can paste at once.
  std::free(
      xcb_request_check(conn_, xcb_set_selection_owner_checked(conn_, window_, clipboard, XCB_CURRENT_TIME)));
  thread_ = std::thread([this] { serve(); });
}

ClipboardOwner::~ClipboardOwner() {
  // The thread sleeps in xcb_wait_for_event, so it must be woken before the join, and it must be
  // gone before the connection is freed.
  wake(conn_, window_);
  thread_.join();
  xcb_disconnect(conn_);
}

void ClipboardOwner::serve() {
  const xcb_atom_t targets = intern(conn_, "TARGETS");
  // The pointers lead into contents_, which must therefore stay unchanged while the thread runs.
  std::map<xcb_atom_t, const std::string*> by_atom;
  for (const auto& [name, data] : contents_) by_atom[intern(conn_, name)] = &data;
  while (xcb_generic_event_t* ev = xcb_wait_for_event(conn_)) {
    if (is_wake(ev, window_)) {
      std::free(ev);
      return;
    }
    // Without a delay_ a request gets no answer at all, as from an owner that hangs; a delay of
    // zero answers at once.
    if ((ev->response_type & 0x7f) == XCB_SELECTION_REQUEST && delay_) {
      const auto req = *reinterpret_cast<xcb_selection_request_event_t*>(ev);
      std::this_thread::sleep_for(*delay_);  // the owner's own slowness
      // Older clients may name no property; the convention is then to use the target's atom.
      const xcb_atom_t property = req.property == XCB_NONE ? req.target : req.property;
      auto item = by_atom.find(req.target);
      if (req.target == targets) {
        // TARGETS lists itself too, so two contents give three atoms.
        std::vector<xcb_atom_t> list{targets};
        for (const auto& [atom, data] : by_atom) list.push_back(atom);
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, req.requestor, property, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(list.size()), list.data());
        notify(conn_, req, property);
      } else if (item != by_atom.end()) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, req.requestor, property, req.target, 8,
                            static_cast<std::uint32_t>(item->second->size()), item->second->data());
        notify(conn_, req, property);
      } else {
        // A target outside contents_ is refused, so that the requestor does not wait in vain.
        notify(conn_, req, XCB_NONE);
      }
    }
    std::free(ev);
  }
}

ClipboardManager::ClipboardManager() : conn_(xcb_connect(nullptr, nullptr)) {
  window_ = own_window(conn_, 0);
  std::free(xcb_request_check(
      conn_,
      xcb_set_selection_owner_checked(conn_, window_, intern(conn_, "CLIPBOARD_MANAGER"), XCB_CURRENT_TIME)));
  thread_ = std::thread([this] { serve(); });
}

ClipboardManager::~ClipboardManager() {
  wake(conn_, window_);
  thread_.join();
  xcb_disconnect(conn_);
}

std::optional<ClipContents> ClipboardManager::saved() const {
  // The serving thread writes saved_ under the same lock; the caller gets a copy.
  std::lock_guard lock(mutex_);
  return saved_;
}

void ClipboardManager::serve() {
  const xcb_atom_t clipboard = intern(conn_, "CLIPBOARD");
  const xcb_atom_t save_targets = intern(conn_, "SAVE_TARGETS");
  const xcb_atom_t targets = intern(conn_, "TARGETS");
  const xcb_atom_t property = intern(conn_, "QV_TEST_MANAGER");
  const xcb_atom_t multiple = intern(conn_, "MULTIPLE");
  const xcb_atom_t atom_pair = intern(conn_, "ATOM_PAIR");
  while (xcb_generic_event_t* ev = xcb_wait_for_event(conn_)) {
    if (is_wake(ev, window_)) {
      std::free(ev);
      return;
    }
    if ((ev->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
      const auto req = *reinterpret_cast<xcb_selection_request_event_t*>(ev);
      if (req.target != save_targets) {
        notify(conn_, req, XCB_NONE);
      } else {
        // Saves every target the owner lists, as a manager does when no list
        // of targets comes with the request: all at once through MULTIPLE,
        // each target into the property of its own name, as the managers of
        // the common desktops do.
        ClipContents contents;
        // The program that asked must keep answering CLIPBOARD requests meanwhile, because its
        // SAVE_TARGETS answer comes only after these fetches. If the list cannot be fetched, an
        // empty map is saved.
        if (auto list = convert(conn_, window_, clipboard, targets, property)) {
          std::vector<xcb_atom_t> pairs;
          // The list arrives as raw bytes, 4 for each atom: 12 bytes give i = 0, 4 and 8, and a
          // shorter rest is ignored.
          for (std::size_t i = 0; i + 4 <= list->size(); i += 4) {
            xcb_atom_t atom = 0;
            std::memcpy(&atom, list->data() + i, 4);
            if (bookkeeping(atom_name(conn_, atom))) continue;
            // MULTIPLE takes pairs of target and property; the same atom twice puts UTF8_STRING
            // into a property called UTF8_STRING.
            pairs.push_back(atom);
            pairs.push_back(atom);
          }
          // The pairs must be on the window before the request goes out, because the owner reads
          // them from there.
          xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, multiple, atom_pair, 32,
                              static_cast<std::uint32_t>(pairs.size()), pairs.data());
          if (auto answered = convert(conn_, window_, clipboard, multiple, multiple)) {
            std::vector<xcb_atom_t> done(answered->size() / 4);
            std::memcpy(done.data(), answered->data(), done.size() * 4);
            // Even places hold targets, odd ones the properties with their data: two targets make
            // four atoms, read at i = 0 and 2.
            for (std::size_t i = 0; i + 1 < done.size(); i += 2) {
              if (done[i] == XCB_NONE) continue;  // refused
              if (auto data = read_property(conn_, window_, done[i + 1]))
                contents[atom_name(conn_, done[i])] = *data;
            }
          }
        }
        {
          // Locked only for the store, so saved() never waits for a slow owner. It comes before
          // the notify, so a requestor that has its answer finds the contents saved.
          std::lock_guard lock(mutex_);
          saved_ = std::move(contents);
        }
        notify(conn_, req, req.property);
      }
    }
    std::free(ev);
  }
}

std::uint32_t selection_owner(const std::string& name) {
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  XPtr<xcb_get_selection_owner_reply_t> r(
      xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, intern(conn, name)), nullptr),
      &std::free);
  // 0 stands both for a selection without an owner and for a failed lookup.
  const std::uint32_t owner = r ? r->owner : 0;
  xcb_disconnect(conn);
  return owner;
}

void clear_clipboard() {
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  // Setting the owner to XCB_NONE takes the clipboard from whichever client holds it; the check
  // waits until that is done.
  std::free(xcb_request_check(
      conn, xcb_set_selection_owner_checked(conn, XCB_NONE, intern(conn, "CLIPBOARD"), XCB_CURRENT_TIME)));
  xcb_disconnect(conn);
}

ClipContents read_clipboard() {
  ClipContents contents;
  // Without an owner xclip prints no names, and the result is an empty map.
  std::istringstream names(output_of("xclip -o -selection clipboard -t TARGETS 2>/dev/null"));
  for (std::string name; std::getline(names, name);) {
    if (name.empty() || bookkeeping(name)) continue;
    // The quotes keep a name such as text/plain;charset=utf-8 in one piece, as the shell would end
    // the command at the semicolon.
    contents[name] = output_of("xclip -o -selection clipboard -t '" + name + "' 2>/dev/null");
  }
  return contents;
}

}  // namespace qv::test
