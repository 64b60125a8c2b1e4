#include "desktop/commands/chat_db/secure_storage.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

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
std::expected<void, CommandError> refuse_nul(const std::string& text, const char* what) {
  if (text.find('\0') == std::string::npos) return {};
  return std::unexpected(CommandError::named("invalid_input", fmt::format("Secure storage {} must not contain a NUL character", what)));
}

// Entries are held to the limits of the strictest credential store the front end runs on, so
// that every platform accepts the same entries.
std::expected<void, CommandError> check_key(const std::string& key) {
  if (auto checked = refuse_nul(key, "key"); !checked) return checked;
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

}  // namespace

std::expected<std::optional<std::string>, CommandError> secure_storage_get(const std::string& key) {
  if (auto checked = check_key(key); !checked) return std::unexpected(checked.error());
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", kService, "user", key.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(service_error(error));
  if (found == nullptr) return std::optional<std::string>{};
  std::optional<std::string> value;
  if (g_utf8_validate(found, -1, nullptr)) value = std::string(found);
  secret_password_free(found);
  if (!value) return std::unexpected(storage_error("Data is not UTF-8 encoded"));
  return value;
}

std::expected<void, CommandError> secure_storage_set(const std::string& key, const std::string& value) {
  if (auto checked = check_key(key); !checked) return std::unexpected(checked.error());
  if (auto checked = refuse_nul(value, "value"); !checked) return std::unexpected(checked.error());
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
