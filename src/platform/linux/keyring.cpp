/*
 * Reads, writes and deletes one password per service and user through libsecret. The public
 * functions wrap their work in a lambda and hand it to bounded(), which runs it on a helper thread
 * and reports Unavailable when the wait ends without a result. Reading and deleting both go
 * through unlocked_items(), which searches by attributes and asks for the unlock itself; storing
 * goes straight to libsecret. An abandoned helper can outlive its caller, so the lambdas capture
 * copies of the strings, never the entry.
 */
#include "platform/linux/keyring.h"

#include <libsecret/secret.h>

#include <memory>

#include <fmt/format.h>

namespace qv::platform::keyring {
namespace {

const SecretSchema* schema() {
  // Matched by attributes only, so entries are found whatever schema name wrote them.
  static const SecretSchema s = [] {
    // Zeroing matters: libsecret reads the attribute list up to the first entry without a name.
    SecretSchema v{};
    v.name = "org.quorvane.QuorVane.Password";
    v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

// Takes ownership of `error` and frees it, so the caller must not touch it afterwards. Null is
// accepted and gives a general text.
Failure take_error(GError* error) {
  Failure f{Failure::Kind::Other, error ? error->message : "unknown keyring error"};
  // The service's own word that the item (or the object holding it) is not there.
  if (error && (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)))
    f.kind = Failure::Kind::NoEntry;
  if (error) g_error_free(error);
  return f;
}

Failure timed_out() { return Failure{Failure::Kind::Unavailable, "the keyring did not answer in time"}; }

using Cancellable = std::shared_ptr<GCancellable>;

// Runs `fn` within the bound. A call given up on is cancelled too: a prompt it
// still waits for (a new keyring's password, an unlock) would stay on screen
// holding the keyboard, and libsecret dismisses the prompt of a cancelled call.
template <class T>
std::expected<T, Failure> bounded(std::function<std::expected<T, Failure>(GCancellable*)> fn,
                                  const Options& options) {
  // Shared with the lambda, so the object outlives this function when the helper thread is
  // abandoned in mid-call.
  Cancellable cancel(g_cancellable_new(), g_object_unref);
  auto r = bounded_call<std::expected<T, Failure>>([fn = std::move(fn), cancel] { return fn(cancel.get()); },
                                                   options.call_timeout);
  // Empty when the bound passed, but also when no thread could be started; cancelling then has
  // nothing to stop.
  if (!r) {
    g_cancellable_cancel(cancel.get());
    return std::unexpected(timed_out());
  }
  // The outer optional only tells whether an answer came in time; the expected inside still
  // carries libsecret's own failure.
  return std::move(*r);
}

Failure no_entry() { return Failure{Failure::Kind::NoEntry, "no matching entry found in the keyring"}; }

using ServicePtr = std::unique_ptr<SecretService, decltype(&g_object_unref)>;
using ItemList = std::unique_ptr<GList, void (*)(GList*)>;

// Drops one reference per item along with the list nodes.
void free_items(GList* items) { g_list_free_full(items, g_object_unref); }

// The entry's items, their collections unlocked. The unlock is asked for here
// rather than inside libsecret's lookup or clear, which take a prompt the user
// turned down for "no such item": the next call would prompt again.
std::expected<ItemList, Failure> unlocked_items(SecretService* svc, const std::string& service,
                                                const std::string& user, GCancellable* cancel) {
  GError* error = nullptr;
  std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> attributes(
      secret_attributes_build(schema(), "service", service.c_str(), "username", user.c_str(), nullptr),
      &g_hash_table_unref);
  // Without SECRET_SEARCH_ALL only one match would come back. No unlock flag is given, so locked
  // items are returned as they are and handled below.
  ItemList items(
      secret_service_search_sync(
          svc, schema(), attributes.get(),
          static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancel, &error),
      &free_items);
  // GLib's empty list is a null pointer, so null alone cannot tell a failed search from one
  // without matches. The error has to be tested first.
  if (error) return std::unexpected(take_error(error));
  if (!items) return std::unexpected(no_entry());
  // Borrows the item pointers; `items` keeps the references. That is why only the nodes are freed
  // below.
  GList* locked = nullptr;
  for (GList* l = items.get(); l; l = l->next)
    if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) locked = g_list_append(locked, l->data);
  if (locked) {
    const gint unlocked = secret_service_unlock_sync(svc, locked, cancel, nullptr, &error);
    const guint wanted = g_list_length(locked);
    g_list_free(locked);
    if (error) return std::unexpected(take_error(error));
    // All or nothing: with two locked items and one unlocked, 1 < 2 reports Unavailable.
    if (unlocked < static_cast<gint>(wanted))
      return std::unexpected(Failure{Failure::Kind::Unavailable, "the keyring stayed locked"});
  }
  return items;
}

// Opens a session as well, which the service needs to transfer secrets. On failure the pointer is
// null and `error` is set.
ServicePtr service_of(GCancellable* cancel, GError** error) {
  return ServicePtr(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, error), &g_object_unref);
}

std::expected<std::string, Failure> read_password(const std::string& service, const std::string& user,
                                                  GCancellable* cancel) {
  GError* error = nullptr;
  ServicePtr svc = service_of(cancel, &error);
  if (!svc) return std::unexpected(take_error(error));
  auto items = unlocked_items(svc.get(), service, user, cancel);
  if (!items) return std::unexpected(items.error());
  // unlocked_items() never succeeds with an empty list, so there is a first item. If several
  // match, that one is read.
  auto* item = static_cast<SecretItem*>((*items)->data);
  std::unique_ptr<SecretValue, decltype(&secret_value_unref)> value(secret_item_get_secret(item),
                                                                    &secret_value_unref);
  if (!value) {
    // Unlocked just now: the search could not load its secret.
    if (!secret_item_load_secret_sync(item, cancel, &error)) return std::unexpected(take_error(error));
    value.reset(secret_item_get_secret(item));
  }
  // Null also when the stored value is not text; that is reported as NoEntry.
  const gchar* text = value ? secret_value_get_text(value.get()) : nullptr;
  if (!text) return std::unexpected(no_entry());
  return std::string(text);
}

// Deletes each match, not just the first. A failure stops the loop, and items deleted before it
// stay deleted.
std::expected<bool, Failure> clear_password(const std::string& service, const std::string& user,
                                            GCancellable* cancel) {
  GError* error = nullptr;
  ServicePtr svc = service_of(cancel, &error);
  if (!svc) return std::unexpected(take_error(error));
  auto items = unlocked_items(svc.get(), service, user, cancel);
  if (!items) return std::unexpected(items.error());
  for (GList* l = items->get(); l; l = l->next)
    if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), cancel, &error))
      return std::unexpected(take_error(error));
  return true;
}

}  // namespace

// Connects only to learn whether the service answers. The entry keeps no connection, so each later
// call fetches the service again.
std::expected<Entry, Failure> open(std::string service, std::string user, Options options) {
  auto connected = bounded<bool>(
      [](GCancellable* cancel) -> std::expected<bool, Failure> {
        GError* error = nullptr;
        SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, cancel, &error);
        if (!svc) {
          Failure f = take_error(error);
          // Whatever went wrong, the keyring cannot be used; a "not found" error here must not
          // pass for NoEntry.
          f.kind = Failure::Kind::Unavailable;
          return std::unexpected(f);
        }
        g_object_unref(svc);
        return true;
      },
      options);
  if (!connected) return std::unexpected(connected.error());
  return Entry(std::move(service), std::move(user), options);
}

std::expected<std::string, Failure> get_password(const Entry& entry) {
  return bounded<std::string>(
      [service = entry.service(), user = entry.user()](GCancellable* cancel)
          -> std::expected<std::string, Failure> { return read_password(service, user, cancel); },
      entry.options());
}

// Copies the password before the call starts, as the view may not outlive an abandoned helper.
std::expected<void, Failure> set_password(const Entry& entry, std::string_view password) {
  auto r = bounded<bool>(
      [service = entry.service(), user = entry.user(),
       pw = std::string(password)](GCancellable* cancel) -> std::expected<bool, Failure> {
        GError* error = nullptr;
        // For display only, such as "mail (u1)"; lookups use the attributes.
        std::string label = fmt::format("{} ({})", service, user);
        gboolean ok =
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), pw.c_str(), cancel,
                                       &error, "service", service.c_str(), "username", user.c_str(), nullptr);
        if (!ok) return std::unexpected(take_error(error));
        return true;
      },
      entry.options());
  // The bool only gives bounded() a value to carry; it is dropped here.
  if (!r) return std::unexpected(r.error());
  return {};
}

// An entry that does not exist is a NoEntry failure, not a success.
std::expected<void, Failure> delete_password(const Entry& entry) {
  auto r = bounded<bool>(
      [service = entry.service(), user = entry.user()](GCancellable* cancel) -> std::expected<bool, Failure> {
        return clear_password(service, user, cancel);
      },
      entry.options());
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace qv::platform::keyring
