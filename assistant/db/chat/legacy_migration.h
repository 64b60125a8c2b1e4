// Moving the sessions, messages and attachment files of the legacy store into the current one.
// Runs on the caller's (blocking-pool) thread on connections of its own.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "assistant/db/chat/chat_db.h"

namespace avno::db {

inline constexpr std::string_view kNoLegacyKey = "No stored key could decrypt the old chat database";

struct LegacyStorePaths {
  std::filesystem::path legacy_db;
  std::filesystem::path current_db;
  std::filesystem::path legacy_attachments;
  std::filesystem::path current_attachments;
};

// Finds the recovery key that opens and decrypts the legacy store (keys of the wrong length or
// that do not decrypt its titles are skipped), then copies every session (merged by
// upsert_session) and message (kept when its identifier exists) into the current store, and
// each attachment file that exists in the legacy folder and not yet in the current one.
// Fails when no key fits (`UnsupportedOperation` kNoLegacyKey) or a database step fails; what
// was written before stays. A file copy that fails is skipped.
DbResult<void> migrate_legacy_chat_store(const LegacyStorePaths& paths, const core::SecretBytes& current_key,
                                         const std::vector<core::SecretBytes>& recovery_keys);

// True when `id` is one plain path component: not empty, not "." or "..", no "/" and no NUL.
bool is_plain_attachment_id(std::string_view id);

// Copies legacy/<id> to current/<id> through "<id>.migrating" (flushed, then renamed) unless
// the source is missing or the destination exists. An id that is not a plain file name is
// skipped with a log line. Failures are ignored.
void copy_attachment_file(const std::filesystem::path& legacy_dir, const std::filesystem::path& current_dir,
                          const std::string& id);

}  // namespace avno::db
