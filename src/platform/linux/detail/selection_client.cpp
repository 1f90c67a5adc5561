/*
 * Reads and serves X11 selections over one xcb connection and one window of its own. A background
 * thread runs the event loop. Callers on other threads send a request and then sleep on cv_ until
 * that thread has recorded the answer under mutex_. Conversions share window_, property_ and
 * reply_, so op_mutex_ lets one run at a time and is taken before mutex_. Contents we own are
 * immutable and shared, so an outgoing transfer keeps its data even after own() has replaced it.
 * The list of outgoing transfers has no lock because the event thread alone touches it.
 */
#include "platform/linux/detail/selection_client.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/linux/detail/xcb_wake.h"

namespace qv::platform::detail {
namespace {

// xcb hands out replies from malloc and leaves freeing them to the caller; a null reply is simply
// not freed.
template <class T>
using XPtr = std::unique_ptr<T, decltype(&std::free)>;

// Items larger than this go out in pieces of this size: a request of a few
// hundred kilobytes is what every server and toolkit handles.
constexpr std::size_t kPieceBytes = 256 * 1024;
// A requestor that takes no piece for this long has gone away.
constexpr auto kStalledTransfer = std::chrono::seconds(30);

// Both accessors lock this before they touch the_client(), so the mutex is constructed first and
// outlives the client at exit.
std::mutex& instance_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::unique_ptr<SelectionClient>& the_client() {
  static std::unique_ptr<SelectionClient> client;
  return client;
}

}  // namespace

// Each wait gets a fresh answer_wait, cut off by the overall deadline: with 1 s per answer and 300
// ms left, the wait lasts 300 ms.
Clock::time_point Limits::next_wait() const { return std::min(deadline, Clock::now() + answer_wait); }

// The lock is held through the whole connection setup, so callers that arrive together get the
// same client. A failed attempt leaves the pointer null, and the next call tries to connect again.
// Ownership stays with the static.
SelectionClient* SelectionClient::instance() {
  std::lock_guard lock(instance_mutex());
  if (!the_client()) the_client() = create();
  return the_client().get();
}

SelectionClient* SelectionClient::existing() {
  std::lock_guard lock(instance_mutex());
  return the_client().get();
}

// The event thread blocks in xcb_wait_for_event(), so a stop_ message to our own window is what
// gets it out. It uses conn_ until it ends, hence the join before the disconnect.
SelectionClient::~SelectionClient() {
  send_wake(conn_, window_, stop_);
  thread_.stop_and_join();
  xcb_disconnect(conn_);
}

std::unique_ptr<SelectionClient> SelectionClient::create() {
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  // xcb_connect() returns an object even when it fails, and that object still has to go through
  // xcb_disconnect().
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return nullptr;
  }
  std::unique_ptr<SelectionClient> c(new SelectionClient);
  c->conn_ = conn;
  c->setup();
  return c;
}

// Creates the atom if the server does not know it yet. Blocks for a round trip; a failed one gives
// XCB_NONE.
std::uint32_t SelectionClient::atom(std::string_view name) {
  XPtr<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(
          conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr),
      &std::free);
  return r ? r->atom : XCB_NONE;
}

void SelectionClient::setup() {
  const xcb_setup_t* setup = xcb_get_setup(conn_);
  xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  window_ = xcb_generate_id(conn_);
  // Without this mask the server would not report writes to our property, and fetch() would never
  // see the pieces of a large item arrive.
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
  clipboard_ = atom("CLIPBOARD");
  targets_ = atom("TARGETS");
  utf8_ = atom("UTF8_STRING");
  incr_ = atom("INCR");
  property_ = atom("QUORVANE_SELECTION");
  stop_ = atom("QUORVANE_STOP");
  manager_ = atom("CLIPBOARD_MANAGER");
  save_targets_ = atom("SAVE_TARGETS");
  multiple_ = atom("MULTIPLE");
  // Targets that describe the selection or trigger an action instead of naming data; save() must
  // not request them, since converting DELETE, for one, asks the owner to delete the selected
  // content.
  skipped_ = {targets_,
              multiple_,
              atom("TIMESTAMP"),
              save_targets_,
              atom("DELETE"),
              atom("INSERT_SELECTION"),
              atom("INSERT_PROPERTY")};
  // Also turns on big requests, for owners that hand out megabytes at once.
  const std::size_t max_request = static_cast<std::size_t>(xcb_get_maximum_request_length(conn_)) * 4;
  // The server's limit counts 4-byte units. 64 bytes are left for the request's own fields, and
  // rounding down to a multiple of 4 keeps 8, 16 and 32 bit elements whole. A limit of 65535 units
  // is 262140 bytes and gives pieces of 262076.
  piece_bytes_ = std::min(kPieceBytes, (max_request - 64) / 4 * 4);

  // A request of a missing extension would close the connection.
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(conn_, &xcb_xfixes_id);
  if (xfixes && xfixes->present) {
    // XFIXES wants the version negotiated before its other requests; the answer itself is not
    // needed.
    std::free(xcb_xfixes_query_version_reply(conn_, xcb_xfixes_query_version(conn_, 5, 0), nullptr));
    // The server assigns extension event numbers at run time, so run() compares with this stored
    // value and skips the check while it is zero.
    xfixes_event_ = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
    xcb_xfixes_select_selection_input(conn_, window_, clipboard_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
  }
  xcb_flush(conn_);
  // Started last: the thread reads the atoms, the window and the piece size without a lock, so
  // they must be final by now.
  thread_ = Thread("quorvane-select", [this] { run(); });
}

// A round trip to the server. XCB_NONE means no owner, but also that the reply failed.
std::uint32_t SelectionClient::owner(std::uint32_t selection) {
  XPtr<xcb_get_selection_owner_reply_t> r(
      xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, selection), nullptr), &std::free);
  return r ? r->owner : XCB_NONE;
}

std::uint64_t SelectionClient::owner_changes() {
  std::lock_guard lock(mutex_);
  return owner_changes_;
}

// Take `since` from owner_changes() before the action that should change the owner; a change that
// comes before this call then still counts. False means the deadline passed.
bool SelectionClient::wait_owner_change(std::uint64_t since, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return cv_.wait_until(lock, deadline, [&] { return owner_changes_ != since; });
}

// The caller holds op_mutex_ and passes its lock on mutex_, which the wait releases so that the
// event thread can store the reply. False covers both a timeout and an owner that refuses, which
// answers with no property.
bool SelectionClient::convert(std::uint32_t selection, std::uint32_t target, Clock::time_point until,
                              std::unique_lock<std::mutex>& lock) {
  // Cleared, along with the old property, before the request goes out, so that nothing left from
  // an earlier conversion passes for this answer. The match on selection and target below also
  // ignores a late answer for a different target.
  reply_.reset();
  xcb_delete_property(conn_, window_, property_);
  xcb_convert_selection(conn_, window_, selection, target, property_, XCB_CURRENT_TIME);
  xcb_flush(conn_);
  const bool answered = cv_.wait_until(
      lock, until, [&] { return reply_ && reply_->selection == selection && reply_->target == target; });
  return answered && reply_->property != XCB_NONE;
}

std::optional<Item> SelectionClient::fetch(std::uint32_t selection, std::uint32_t target,
                                           const Limits& limits) {
  // Held through all pieces of a large item, since another conversion would delete and reuse the
  // same property.
  std::lock_guard op(op_mutex_);
  std::unique_lock lock(mutex_);
  if (!convert(selection, target, limits.next_wait(), lock)) return std::nullopt;
  // The owner wrote the property before it answered, so the change counter
  // already counts that write.
  std::uint64_t seen = property_writes_;
  // read_property() waits for the server; meanwhile the event thread needs mutex_ to go on
  // recording events.
  lock.unlock();

  auto first = read_property();
  if (!first) return std::nullopt;
  if (first->type != incr_) {
    first->target = target;
    return first;
  }
  // Large contents come in pieces: each deletion asks for the next one and an
  // empty piece ends the transfer. The owner may take its time for each.
  Item whole{target, XCB_NONE, 8, {}};
  for (;;) {
    lock.lock();
    // The wait is renewed for each piece, so a long transfer goes on while pieces keep coming, up
    // to the overall deadline.
    if (!cv_.wait_until(lock, limits.next_wait(), [&] { return property_writes_ != seen; }))
      return std::nullopt;
    // Updated before read_property(), whose deletion asks for the next piece: a write that follows
    // at once still differs from `seen`.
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

// nullopt means the selection has no owner. Empty contents mean there is one, but nothing could be
// fetched from it.
std::optional<Contents> SelectionClient::save(std::uint32_t selection, const Limits& limits) {
  const std::uint32_t current = owner(selection);
  if (current == XCB_NONE) return std::nullopt;
  if (current == window_) {
    // What we serve ourselves: asking our own thread would only copy it twice.
    std::lock_guard lock(mutex_);
    auto owned = owned_.find(selection);
    return owned != owned_.end() ? *owned->second : Contents{};
  }
  Contents saved;
  auto targets = fetch(selection, targets_, limits);
  // The list is an array of 32 bit atoms: 20 bytes of data are 5 targets. Any other format cannot
  // be read as one.
  if (!targets || targets->format != 32) return saved;
  std::vector<std::uint32_t> list(targets->data.size() / 4);
  std::memcpy(list.data(), targets->data.data(), list.size() * 4);
  for (std::uint32_t target : list) {
    // Past the deadline, what has been fetched so far is returned; a target that fails on its own
    // is just left out.
    if (Clock::now() >= limits.deadline) break;
    if (std::ranges::find(skipped_, target) != skipped_.end()) continue;
    if (std::ranges::find(saved, target, &Item::target) != saved.end()) continue;
    if (auto item = fetch(selection, target, limits)) saved.push_back(std::move(*item));
  }
  return saved;
}

// Tries UTF-8 first. XCB_ATOM_STRING is Latin-1, whose upper half becomes two bytes each: 0xE9
// turns into 0xC3 0xA9.
std::optional<std::string> SelectionClient::text(std::uint32_t selection, const Limits& limits) {
  if (auto utf8 = fetch(selection, utf8_, limits)) return utf8->data;
  auto latin1 = fetch(selection, XCB_ATOM_STRING, limits);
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

void SelectionClient::own(std::uint32_t selection, Contents contents) {
  // Without contents there is nothing to offer: the selection goes back to
  // having no owner, as it was, rather than to us offering nothing.
  const bool any = !contents.empty();
  {
    // The contents are stored before ownership is claimed, so that a request arriving right after
    // the claim finds them.
    std::lock_guard lock(mutex_);
    if (any) {
      owned_[selection] = std::make_shared<const Contents>(std::move(contents));
    } else {
      owned_.erase(selection);
    }
  }
  xcb_set_selection_owner(conn_, any ? window_ : XCB_NONE, selection, XCB_CURRENT_TIME);
  xcb_flush(conn_);
}

// Asks the clipboard manager to take over our contents. While convert() waits, the manager
// requests the items from us and the event thread serves them, so that thread must be running.
// False also when we own nothing or there is no manager.
bool SelectionClient::hand_to_manager(Clock::time_point deadline) {
  {
    std::lock_guard lock(mutex_);
    if (!owned_.contains(clipboard_)) return false;
  }
  if (owner(manager_) == XCB_NONE) return false;
  std::lock_guard op(op_mutex_);
  std::unique_lock lock(mutex_);
  // No list of targets in our property: the manager saves every one.
  return convert(manager_, save_targets_, deadline, lock);
}

// Reads and deletes in one request; during a piecewise transfer that deletion asks the owner for
// more. The length counts 4-byte units, so UINT32_MAX / 4 asks for the whole value.
std::optional<Item> SelectionClient::read_property() {
  XPtr<xcb_get_property_reply_t> r(
      xcb_get_property_reply(
          conn_, xcb_get_property(conn_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
          nullptr),
      &std::free);
  if (!r) return std::nullopt;
  Item item;
  item.type = r->type;
  // A missing property has format 0. It becomes 8 because the serving code divides by format / 8.
  item.format = r->format ? r->format : 8;
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(r.get()));
  item.data.assign(bytes, static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
  return item;
}

void SelectionClient::run() {
  // Returns null once the connection is broken, which ends the thread too.
  while (xcb_generic_event_t* ev = xcb_wait_for_event(conn_)) {
    // The top bit marks events sent by another client, as selection answers are; without the mask
    // they would match no type.
    const std::uint8_t type = ev->response_type & 0x7f;
    bool stop = false;
    if (type == XCB_SELECTION_NOTIFY) {
      auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
      std::lock_guard lock(mutex_);
      reply_ = Reply{n->selection, n->target, n->property};
      cv_.notify_all();
    } else if (type == XCB_PROPERTY_NOTIFY) {
      on_property(*reinterpret_cast<xcb_property_notify_event_t*>(ev));
    } else if (type == XCB_SELECTION_REQUEST) {
      serve(*reinterpret_cast<xcb_selection_request_event_t*>(ev));
    } else if (type == XCB_SELECTION_CLEAR) {
      // Another client took the selection. A transfer still under way has its own reference to the
      // contents.
      std::lock_guard lock(mutex_);
      owned_.erase(reinterpret_cast<xcb_selection_clear_event_t*>(ev)->selection);
    } else if (xfixes_event_ && type == xfixes_event_) {
      auto* n = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(ev);
      // Our own claims, and a selection left without an owner, do not count as a change.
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

void SelectionClient::on_property(const xcb_property_notify_event_t& ev) {
  // Incoming side: the deletions we cause ourselves have another state and are not counted, so the
  // counter moves with writes alone.
  if (ev.window == window_ && ev.atom == property_ && ev.state == XCB_PROPERTY_NEW_VALUE) {
    std::lock_guard lock(mutex_);
    ++property_writes_;
    cv_.notify_all();
    return;
  }
  if (ev.state != XCB_PROPERTY_DELETE) return;
  // The requestor took a piece of a large item: the next one, and after the
  // last an empty one, which ends the transfer.
  auto t = std::ranges::find_if(
      transfers_, [&](const Transfer& t) { return t.requestor == ev.window && t.property == ev.atom; });
  if (t == transfers_.end()) return;
  const Item& item = (*t->contents)[t->index];
  // With pieces of 262144 bytes, an item of 600000 goes out as 262144, 262144, 75712 and finally
  // 0, the empty write that ends and forgets the transfer.
  const std::size_t size = std::min(piece_bytes_, item.data.size() - t->offset);
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, t->requestor, t->property, item.type, item.format,
                      static_cast<std::uint32_t>(size / (item.format / 8)), item.data.data() + t->offset);
  t->offset += size;
  t->last = Clock::now();
  if (size == 0) transfers_.erase(t);
  xcb_flush(conn_);
}

void SelectionClient::start_transfer(std::uint32_t requestor, std::uint32_t property,
                                     std::shared_ptr<const Contents> contents, std::size_t index) {
  // Stalled transfers are dropped here, when a new one begins; until then they keep their contents
  // alive.
  std::erase_if(transfers_, [](const Transfer& t) { return Clock::now() - t.last > kStalledTransfer; });
  // The requestor's deletions of the property ask for the pieces.
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Must come before the INCR write, or the requestor's first deletion could go unnoticed. Event
  // masks are kept per client, so the requestor's own stays as it is.
  xcb_change_window_attributes(conn_, requestor, XCB_CW_EVENT_MASK, &events);
  const auto size =
      static_cast<std::uint32_t>(std::min<std::size_t>((*contents)[index].data.size(), UINT32_MAX));
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
  transfers_.push_back({requestor, property, std::move(contents), index, 0, Clock::now()});
}

// Writes one target's data into the requestor's property, or starts a piecewise transfer. False
// means we do not hold that target, and the caller reports the refusal.
bool SelectionClient::put(std::uint32_t requestor, std::uint32_t property,
                          const std::shared_ptr<const Contents>& owned, std::uint32_t target) {
  if (target == targets_) {
    // These two are answered by code and are not among the items, so they are added by hand.
    std::vector<std::uint32_t> list{targets_, multiple_};
    for (const Item& item : *owned) list.push_back(item.target);
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(list.size()), list.data());
    return true;
  }
  auto item = std::ranges::find(*owned, target, &Item::target);
  if (item == owned->end()) return false;
  if (item->data.size() > piece_bytes_) {
    start_transfer(requestor, property, owned, static_cast<std::size_t>(item - owned->begin()));
  } else {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, item->type, item->format,
                        static_cast<std::uint32_t>(item->data.size() / (item->format / 8)),
                        item->data.data());
  }
  return true;
}

bool SelectionClient::put_multiple(std::uint32_t requestor, std::uint32_t property,
                                   const std::shared_ptr<const Contents>& owned) {
  // The requestor's property lists (target, property) pairs; a pair we cannot
  // serve gets None for its target, and the list goes back.
  XPtr<xcb_get_property_reply_t> r(
      xcb_get_property_reply(
          conn_,
          xcb_get_property(conn_, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
          nullptr),
      &std::free);
  if (!r || r->format != 32) return false;
  std::vector<std::uint32_t> pairs(static_cast<std::size_t>(xcb_get_property_value_length(r.get())) / 4);
  std::memcpy(pairs.data(), xcb_get_property_value(r.get()), pairs.size() * 4);
  // An odd atom at the end has no partner and goes back unchanged: 5 atoms are treated as 2 pairs.
  // A MULTIPLE inside the list is refused.
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (pairs[i] == multiple_ || !put(requestor, pairs[i + 1], owned, pairs[i])) pairs[i] = XCB_NONE;
  }
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, r->type, 32,
                      static_cast<std::uint32_t>(pairs.size()), pairs.data());
  return true;
}

void SelectionClient::serve(const xcb_selection_request_event_t& req) {
  // Clients older than ICCCM 2 leave the property out.
  const std::uint32_t property = req.property == XCB_NONE ? req.target : req.property;
  std::shared_ptr<const Contents> owned;
  {
    // Only the pointer is taken under the lock; the round trips to the server that may follow then
    // do not block callers.
    std::lock_guard lock(mutex_);
    if (auto it = owned_.find(req.selection); it != owned_.end()) owned = it->second;
  }
  bool served = false;
  if (owned && req.target == multiple_) {
    // Clipboard managers fetch every target at once this way.
    served = req.property != XCB_NONE && put_multiple(req.requestor, req.property, owned);
  } else if (owned) {
    served = put(req.requestor, property, owned, req.target);
  }
  xcb_selection_notify_event_t n{};
  n.response_type = XCB_SELECTION_NOTIFY;
  n.time = req.time;
  n.requestor = req.requestor;
  n.selection = req.selection;
  n.target = req.target;
  n.property = served ? property : XCB_NONE;
  // Sent after the property was written, because the requestor reads it as soon as this arrives.
  // XCB_NONE as the property tells it the request was refused. With an empty event mask the event
  // goes to the client that created the requestor window.
  xcb_send_event(conn_, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
  xcb_flush(conn_);
}

}  // namespace qv::platform::detail
