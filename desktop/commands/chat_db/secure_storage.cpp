#include "desktop/commands/chat_db/secure_storage.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "libs/log/backend_log.h"

namespace avno::desktop::chat_db {
namespace {

constexpr const char* kService = "io.orvi.avno";

const SecretSchema* schema() {
  static const SecretSchema s = {"io.orvi.avno.SecureStorage",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

CommandError storage_error(std::string message) { return CommandError::named("secure_storage", std::move(message)); }

CommandError too_long(const char* attribute, std::size_t limit) {
  return storage_error(fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit));
}

// Why the store could not serve a call. The page receives the store's text; the log line names
// the cause, since a page that only learns "Couldn't access platform secure storage" cannot tell
// a person whether to start a keyring or to unlock one.
enum class Fault { no_bus, no_service, locked, failure };

Fault classify(const GError* error) {
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return Fault::locked;
  // A remote error that GDBus has no code for arrives as G_IO_ERROR_DBUS_ERROR: the bus answered.
  if (error->domain == G_IO_ERROR) return error->code == G_IO_ERROR_DBUS_ERROR ? Fault::failure : Fault::no_bus;
  if (error->domain != G_DBUS_ERROR) return Fault::failure;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY: return Fault::no_service;
    default: return Fault::failure;
  }
}

std::string cause_text(Fault fault, std::string_view detail) {
  switch (fault) {
    case Fault::no_bus: return fmt::format("the session bus could not be reached, so no keyring can be asked error={}", detail);
    case Fault::no_service: return fmt::format("no Secret Service (keyring) on the session bus error={}", detail);
    case Fault::locked: return fmt::format("the keyring is locked ({})", detail);
    case Fault::failure: break;
  }
  return fmt::format("the keyring failed error={}", detail);
}

// The cause last logged, so that each is written once and not at every call the page repeats;
// a call that succeeds ends it, and a keyring locked again later is logged again. Commands run
// on several threads.
std::mutex logged_mutex;
std::optional<Fault> logged_fault;  // guarded by logged_mutex

void log_fault(Fault fault, std::string_view detail) {
  std::lock_guard lock(logged_mutex);
  if (logged_fault == fault) return;
  log::write_backend_log("SecureStorage", "secure storage unavailable: " + cause_text(fault, detail));
  logged_fault = fault;
}

void log_recovered() {
  std::lock_guard lock(logged_mutex);
  if (!logged_fault) return;
  logged_fault.reset();
  log::write_backend_log("SecureStorage", "secure storage available again");
}

// A failure of the service: unreachable (D-Bus), locked, or refusing the operation.
CommandError service_error(GError* error) {
  const Fault fault = classify(error);
  log_fault(fault, error->message);
  const bool unreachable = fault != Fault::failure || error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
  CommandError out = storage_error(
      std::string(unreachable ? "Couldn't access platform secure storage: " : "Platform secure storage failure: ") +
      error->message);
  g_error_free(error);
  return out;
}

// Runs `call`, a libsecret call that reports through `error`; when the service it reached is not
// there, once more on a fresh connection: libsecret keeps its connection to the keyring daemon it
// first met, and after that daemon was replaced (restarted, or started unlocked) every call would
// go to the one that is gone until the program restarts.
template <typename Call>
auto call_service(Call call, GError** error) {
  auto result = call(error);
  if (*error != nullptr && classify(*error) == Fault::no_service) {
    g_clear_error(error);
    secret_service_disconnect();
    result = call(error);
  }
  return result;
}

// A locked collection: its items cannot be read, and a search does not even list them when the
// keyring was locked from the start. "No entry" would then be a guess, and a wrong one makes the
// page take existing chat data for data without a key.
CommandError locked_error(std::string_view collection) {
  log_fault(Fault::locked, fmt::format("collection {}", collection));
  return storage_error(fmt::format("Couldn't access platform secure storage: the keyring collection {} is locked", collection));
}

// libsecret takes C strings: a NUL would cut the text there, so a key would address another
// entry and a value would be stored short while the call succeeds.
std::expected<void, CommandError> refuse_nul(const std::string& text, const char* attribute) {
  if (text.find('\0') == std::string::npos) return {};
  return std::unexpected(storage_error(fmt::format("Attribute {} is invalid: it contains a NUL character", attribute)));
}

// Entries are held to the limits of the strictest credential store the front end runs on, so
// that every platform accepts the same entries.
std::expected<void, CommandError> check_key(const std::string& key) {
  if (auto checked = refuse_nul(key, "username"); !checked) return checked;
  if (key.size() > kMaxSecretKeyBytes) return std::unexpected(too_long("username", kMaxSecretKeyBytes));
  return {};
}

std::size_t utf16_units(const std::string& text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

// The service's items of one entry, unlocked and with their secrets loaded.
struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

std::expected<ItemList, CommandError> find_items(const std::string& key) {
  GHashTable* attributes = secret_attributes_build(schema(), "service", kService, "user", key.c_str(), nullptr);
  GError* error = nullptr;
  const auto flags =
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  ItemList found(call_service(
      [&](GError** e) { return secret_service_search_sync(nullptr, schema(), attributes, flags, nullptr, e); }, &error));
  g_hash_table_unref(attributes);
  if (error != nullptr) return std::unexpected(service_error(error));
  return found;
}

// Several entries for one key (in another collection, or written by another program): none of
// them is the answer, since which one a read took would be chance.
CommandError ambiguous(const GList* items) {
  std::string paths;
  for (const GList* at = items; at != nullptr; at = at->next) {
    if (!paths.empty()) paths += ", ";
    paths += g_dbus_proxy_get_object_path(G_DBUS_PROXY(at->data));
  }
  return storage_error(fmt::format("Entry is matched by {} credentials: {}", g_list_length(const_cast<GList*>(items)), paths));
}

// The collection holding `item`, named by its object path.
std::string collection_of(const GList* item) {
  const std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item->data));
  return path.substr(0, path.rfind('/'));
}

// The locked collections a search could not see into, by object path: the default one, and
// another one (the entry may be kept in one that was the default when it was written, before the
// person chose another).
struct LockedCollections {
  std::optional<std::string> preferred;
  std::optional<std::string> other;
};

std::expected<LockedCollections, CommandError> locked_collections() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  if (error != nullptr) return std::unexpected(service_error(error));
  SecretCollection* preferred =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (error != nullptr) {
    g_object_unref(service);
    return std::unexpected(service_error(error));
  }
  LockedCollections locked;
  if (preferred != nullptr && secret_collection_get_locked(preferred))
    locked.preferred = g_dbus_proxy_get_object_path(G_DBUS_PROXY(preferred));
  if (preferred != nullptr) g_object_unref(preferred);
  GList* collections = secret_service_get_collections(service);
  for (const GList* at = collections; at != nullptr && !locked.other; at = at->next) {
    const std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(at->data));
    if (secret_collection_get_locked(SECRET_COLLECTION(at->data)) && path != locked.preferred) locked.other = path;
  }
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
  return locked;
}

}  // namespace

std::expected<std::optional<std::string>, CommandError> secure_storage_get(
    const std::string& key, const std::function<bool()>& chat_data_exists) {
  if (auto checked = check_key(key); !checked) return std::unexpected(checked.error());
  auto items = find_items(key);
  if (!items) return std::unexpected(items.error());
  if (!*items) {
    auto locked = locked_collections();
    if (!locked) return std::unexpected(locked.error());
    if (locked->preferred) return std::unexpected(locked_error(*locked->preferred));
    // Another locked keyring may hold the key of chat data that exists; with no chat data yet,
    // a keyring the person keeps locked for something else must not stop a first start.
    if (locked->other && chat_data_exists()) return std::unexpected(locked_error(*locked->other));
    log_recovered();
    return std::optional<std::string>{};
  }
  for (const GList* at = items->get(); at != nullptr; at = at->next) {
    if (secret_item_get_locked(SECRET_ITEM(at->data))) return std::unexpected(locked_error(collection_of(at)));
  }
  if ((*items)->next != nullptr) return std::unexpected(ambiguous(items->get()));
  SecretValue* secret = secret_item_get_secret(SECRET_ITEM((*items)->data));
  if (secret == nullptr) return std::unexpected(storage_error("Platform secure storage failure: the entry's secret could not be read"));
  gsize length = 0;
  const gchar* bytes = secret_value_get(secret, &length);
  std::optional<std::string> value;
  if (g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) value = std::string(bytes, length);
  secret_value_unref(secret);
  if (!value) return std::unexpected(storage_error("Data is not UTF-8 encoded"));
  log_recovered();
  return value;
}

std::expected<void, CommandError> secure_storage_set(const std::string& key, const std::string& value) {
  if (auto checked = check_key(key); !checked) return std::unexpected(checked.error());
  if (auto checked = refuse_nul(value, "password"); !checked) return std::unexpected(checked.error());
  if (utf16_units(value) > kMaxSecretUtf16Units) return std::unexpected(too_long("password", kMaxSecretUtf16Units));
  GError* error = nullptr;
  const std::string label = fmt::format("{} secret for {}", kService, key);
  const gboolean stored = call_service(
      [&](GError** e) {
        return secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, e,
                                          "service", kService, "user", key.c_str(), nullptr);
      },
      &error);
  if (error != nullptr) return std::unexpected(service_error(error));
  if (!stored) return std::unexpected(storage_error("Platform secure storage failure: the entry was not stored"));
  log_recovered();
  return {};
}

std::expected<void, CommandError> secure_storage_delete(const std::string& key) {
  if (auto checked = check_key(key); !checked) return std::unexpected(checked.error());
  GError* error = nullptr;
  call_service(
      [&](GError** e) { return secret_password_clear_sync(schema(), nullptr, e, "service", kService, "user", key.c_str(), nullptr); },
      &error);
  if (error != nullptr) return std::unexpected(service_error(error));
  log_recovered();
  return {};
}

}  // namespace avno::desktop::chat_db
