#include "platform/linux/keyring.h"

#include <libsecret/secret.h>

#include <memory>

#include <fmt/format.h>

namespace qv::platform::keyring {
namespace {

const SecretSchema* schema() {
  // Matched by attributes only, so entries are found whatever schema name wrote them.
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "org.quorvane.QuorVane.Password";
    v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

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
  Cancellable cancel(g_cancellable_new(), g_object_unref);
  auto r = bounded_call<std::expected<T, Failure>>([fn = std::move(fn), cancel] { return fn(cancel.get()); },
                                                   options.call_timeout);
  if (!r) {
    g_cancellable_cancel(cancel.get());
    return std::unexpected(timed_out());
  }
  return std::move(*r);
}

Failure no_entry() { return Failure{Failure::Kind::NoEntry, "no matching entry found in the keyring"}; }

// The item's password, unlocking its collection first where it is locked. The
// unlock is asked for here rather than inside a lookup, which reports a prompt
// the user turned down as "no such item": the next read would prompt again.
std::expected<std::string, Failure> read_password(const std::string& service, const std::string& user,
                                                  GCancellable* cancel) {
  GError* error = nullptr;
  std::unique_ptr<SecretService, decltype(&g_object_unref)> svc(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, &error), &g_object_unref);
  if (!svc) return std::unexpected(take_error(error));
  std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> attributes(
      secret_attributes_build(schema(), "service", service.c_str(), "username", user.c_str(), nullptr),
      &g_hash_table_unref);
  GList* found = secret_service_search_sync(svc.get(), schema(), attributes.get(), SECRET_SEARCH_LOAD_SECRETS,
                                            cancel, &error);
  std::unique_ptr<GList, void (*)(GList*)> items(found,
                                                 [](GList* l) { g_list_free_full(l, g_object_unref); });
  if (error) return std::unexpected(take_error(error));
  if (!items) return std::unexpected(no_entry());
  auto* item = static_cast<SecretItem*>(items->data);
  if (secret_item_get_locked(item)) {
    GList one{item, nullptr, nullptr};
    const gint unlocked = secret_service_unlock_sync(svc.get(), &one, cancel, nullptr, &error);
    if (error) return std::unexpected(take_error(error));
    if (unlocked == 0)
      return std::unexpected(Failure{Failure::Kind::Unavailable, "the keyring stayed locked"});
    if (!secret_item_load_secret_sync(item, cancel, &error)) return std::unexpected(take_error(error));
  }
  std::unique_ptr<SecretValue, decltype(&secret_value_unref)> value(secret_item_get_secret(item),
                                                                    &secret_value_unref);
  const gchar* text = value ? secret_value_get_text(value.get()) : nullptr;
  if (!text) return std::unexpected(no_entry());
  return std::string(text);
}

}  // namespace

std::expected<Entry, Failure> open(std::string service, std::string user, Options options) {
  auto connected = bounded<bool>(
      [](GCancellable* cancel) -> std::expected<bool, Failure> {
        GError* error = nullptr;
        SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, cancel, &error);
        if (!svc) {
          Failure f = take_error(error);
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

std::expected<void, Failure> set_password(const Entry& entry, std::string_view password) {
  auto r = bounded<bool>(
      [service = entry.service(), user = entry.user(),
       pw = std::string(password)](GCancellable* cancel) -> std::expected<bool, Failure> {
        GError* error = nullptr;
        std::string label = fmt::format("{} ({})", service, user);
        gboolean ok =
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), pw.c_str(), cancel,
                                       &error, "service", service.c_str(), "username", user.c_str(), nullptr);
        if (!ok) return std::unexpected(take_error(error));
        return true;
      },
      entry.options());
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, Failure> delete_password(const Entry& entry) {
  auto r = bounded<bool>(
      [service = entry.service(), user = entry.user()](GCancellable* cancel) -> std::expected<bool, Failure> {
        GError* error = nullptr;
        gboolean removed = secret_password_clear_sync(schema(), cancel, &error, "service", service.c_str(),
                                                      "username", user.c_str(), nullptr);
        if (error) return std::unexpected(take_error(error));
        if (!removed)
          return std::unexpected(Failure{Failure::Kind::NoEntry, "no matching entry found in the keyring"});
        return true;
      },
      entry.options());
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace qv::platform::keyring
