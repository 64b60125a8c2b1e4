#include "desktop/commands/chat_db/secure_storage.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <memory>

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

// A failure of the service: unreachable (D-Bus) or refusing the operation.
CommandError service_error(GError* error) {
  const bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
  CommandError out = storage_error(
      std::string(unreachable ? "Couldn't access platform secure storage: " : "Platform secure storage failure: ") +
      error->message);
  g_error_free(error);
  return out;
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
  ItemList found(secret_service_search_sync(nullptr, schema(), attributes, flags, nullptr, &error));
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

}  // namespace

std::expected<std::optional<std::string>, CommandError> secure_storage_get(const std::string& key) {
  if (auto checked = check_key(key); !checked) return std::unexpected(checked.error());
  auto items = find_items(key);
  if (!items) return std::unexpected(items.error());
  if (!*items) return std::optional<std::string>{};
  if ((*items)->next != nullptr) return std::unexpected(ambiguous(items->get()));
  SecretValue* secret = secret_item_get_secret(SECRET_ITEM((*items)->data));
  if (secret == nullptr) return std::unexpected(storage_error("Platform secure storage failure: the entry's secret could not be read"));
  gsize length = 0;
  const gchar* bytes = secret_value_get(secret, &length);
  std::optional<std::string> value;
  if (g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) value = std::string(bytes, length);
  secret_value_unref(secret);
  if (!value) return std::unexpected(storage_error("Data is not UTF-8 encoded"));
  return value;
}

std::expected<void, CommandError> secure_storage_set(const std::string& key, const std::string& value) {
  if (auto checked = check_key(key); !checked) return std::unexpected(checked.error());
  if (auto checked = refuse_nul(value, "password"); !checked) return std::unexpected(checked.error());
  if (utf16_units(value) > kMaxSecretUtf16Units) return std::unexpected(too_long("password", kMaxSecretUtf16Units));
  GError* error = nullptr;
  const std::string label = fmt::format("{} secret for {}", kService, key);
  const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                     nullptr, &error, "service", kService, "user", key.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(service_error(error));
  if (!stored) return std::unexpected(storage_error("Platform secure storage failure: the entry was not stored"));
  return {};
}

std::expected<void, CommandError> secure_storage_delete(const std::string& key) {
  if (auto checked = check_key(key); !checked) return std::unexpected(checked.error());
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", kService, "user", key.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(service_error(error));
  return {};
}

}  // namespace avno::desktop::chat_db
