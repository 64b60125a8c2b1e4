// The secure-storage commands: small secrets of the front end kept in the desktop's secret
// service (through libsecret), one entry per (service "io.orvi.avno", key). Nothing is cached,
// logged or written anywhere else; there is no fallback store.
//
// Each call blocks on the secret service and is safe from any thread. Every failure answers the
// code "secure_storage" with the store's text; a key or value holding a NUL character is refused
// before the store is asked, and a read that finds several entries for one key answers none. A
// locked keyring is a failure, never "no entry". backend.log names the cause of a failure (no
// session bus, no Secret Service on it, the keyring locked) once, until a call succeeds.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "desktop/records/command_error.h"

namespace avno::desktop::chat_db {

inline constexpr std::size_t kMaxSecretKeyBytes = 513;
inline constexpr std::size_t kMaxSecretUtf16Units = 1280;

// The stored value, or none when the entry does not exist (in a keyring that is unlocked). A
// locked keyring that is not the default one counts as locked only while `chat_data_exists`
// (without it, always).
std::expected<std::optional<std::string>, CommandError> secure_storage_get(
    const std::string& key, const std::function<bool()>& chat_data_exists = [] { return true; });
// Creates or replaces the entry.
std::expected<void, CommandError> secure_storage_set(const std::string& key, const std::string& value);
// Removes the entry; a missing entry is no error.
std::expected<void, CommandError> secure_storage_delete(const std::string& key);

}  // namespace avno::desktop::chat_db
