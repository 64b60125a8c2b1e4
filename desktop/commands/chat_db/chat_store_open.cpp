// Opening the store: the state's handle, the existing-store check and `chat_db_open`.
#include <fmt/format.h>

#include "assistant/db/chat/chat_sessions.h"
#include "assistant/db/chat/legacy_migration.h"
#include "desktop/commands/chat_db/chat_db_task.h"
#include "desktop/commands/chat_db/chat_store_commands.h"
#include "libs/core/base64.h"
#include "libs/log/backend_log.h"
#include "shell/runtime.h"

namespace avno::desktop::chat_db {
namespace {

void log_chat_db(std::string_view message) { log::write_backend_log("ChatDb", message); }

CommandError io_command_error(const std::error_code& error) { return CommandError::named("io", error.message()); }

// True when `dir` exists and holds at least one entry.
ChatDbResult<bool> has_entries(const std::filesystem::path& dir) {
  // The error_code overloads report through error instead of throwing. A missing directory is not
  // an error here: exists answers false and leaves error clear.
  std::error_code error;
  const bool exists = std::filesystem::exists(dir, error);
  if (error) return std::unexpected(io_command_error(error));
  if (!exists) return false;
  std::filesystem::directory_iterator it(dir, error);
  if (error) return std::unexpected(io_command_error(error));
  // An iterator that already equals the end iterator means the directory is empty. If dir is a
  // regular file, constructing the iterator sets error and the caller gets an "io" failure.
  return it != std::filesystem::directory_iterator();
}

// A missing path is the plain answer false; an error comes back only when the system cannot tell,
// for example when access to a parent directory is denied.
ChatDbResult<bool> file_exists(const std::filesystem::path& path) {
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  if (error) return std::unexpected(io_command_error(error));
  return exists;
}

// Removes the legacy files once nothing is left to migrate; the first failure ends it quietly.
void remove_legacy_store(const std::filesystem::path& dir) {
  // The database goes first and the attachments folder last, so a database that cannot be removed
  // also leaves its attachments in place.
  if (!db::remove_db_with_companions(dir / db::kLegacyChatDbFile)) return;
  if (!db::remove_db_with_companions(dir / db::kSyncLeftoverFile)) return;
  std::error_code error;
  if (std::filesystem::exists(dir / db::kLegacyAttachmentsDir, error) && !error)
    std::filesystem::remove_all(dir / db::kLegacyAttachmentsDir, error);
}

// Turns one specific failure, a crypto error whose detail is StreamPullFailed, into wrong_key.
// Every other error passes through unchanged, so an I/O or schema problem is not reported as a bad
// key.
db::ChatDbError read_test_error(db::ChatDbError error) {
  const auto* crypto = std::get_if<core::CryptoError>(&error.detail);
  if (error.code == db::ChatDbError::Code::Crypto && crypto != nullptr &&
      crypto->code == core::CryptoError::Code::StreamPullFailed)
    return db::ChatDbError::wrong_key();
  return error;
}

}  // namespace

// Opens the database, proves the key with a read, attaches the change listener, and only then
// publishes the handle in the state. A failure at any step returns before the assignment, so
// whatever handle the state held before stays there.
ChatDbResult<void> install_chat_db(shell::App& app, ChatDbState& state, const std::filesystem::path& path,
                                   core::SecretBytes key) {
  log_chat_db(fmt::format("opening chat DB db={}", path.string()));
  auto db = db::open_chat_db(path, std::move(key));
  if (!db) {
    log_chat_db(fmt::format("failed to open chat DB error={}", db.error().text()));
    return std::unexpected(to_command_error(std::move(db.error())));
  }
  // The read test: every session title opens with the key. A title that fails its
  // authentication says only "Stream pull failed"; here that means the key is not this store's.
  if (auto read = db::list_sessions(**db); !read) return std::unexpected(to_command_error(read_test_error(std::move(read.error()))));
  // A clone of the handle can outlive the application (a task that ends after the exit), so
  // the listener reaches the application only while it lives.
  (*db)->set_change_listener([app = app.weak_from_this()] {
    if (auto live = app.lock()) live->emit("todo-changed", "null");
  });
  {
    // The lock covers only the swap of the handle; opening and reading the database happen before
    // it, so other users of the state do not wait for them.
    auto guard = state.db->lock();
    if (!guard) return std::unexpected(CommandError::named("lock", "Failed to lock chat DB state"));
    **guard = std::move(*db);
  }
  log_chat_db("chat DB opened");
  return {};
}

// Hands out a shared owner of the open database, copied under the lock. The caller can go on using
// it after the lock is released, even if the state later receives another handle.
ChatDbResult<std::shared_ptr<db::ChatDb>> clone_open_chat_db(const ChatDbState& state) {
  auto guard = state.db->lock();
  if (!guard) return std::unexpected(CommandError::named("lock", "Failed to lock chat DB state"));
  // The lock guards a pointer that stays null until install_chat_db has succeeded, so a command
  // that runs before the open gets the "db" error.
  if (!**guard) return std::unexpected(CommandError::named("db", "Chat DB not initialized"));
  return **guard;
}

ChatDbResult<std::filesystem::path> chat_data_dir(shell::App& app) {
  auto dir = app.paths().app_data_dir();
  if (!dir) return std::unexpected(CommandError::named("path", dir.error()));
  std::error_code error;
  // An existing directory is not an error for create_directories, so this can run on every call.
  // Callers may therefore rely on the returned directory being there.
  std::filesystem::create_directories(*dir, error);
  if (error) return std::unexpected(io_command_error(error));
  return *dir;
}

// Looks for the current and the legacy database file first, then for attachments without a
// database. The first hit or the first error ends the search, and false means that all four places
// were checked.
ChatDbResult<bool> chat_db_has_existing_store(shell::App& app) {
  auto dir = chat_data_dir(app);
  if (!dir) return std::unexpected(std::move(dir.error()));
  for (const char* file : {db::kChatDbFile, db::kLegacyChatDbFile}) {
    auto exists = file_exists(*dir / file);
    // Returns in two cases, a failed check or a file that was found; only a clean "not there"
    // moves on to the next name.
    if (!exists || *exists) return exists;
  }
  // Folders count only when they hold something. open_chat_store creates the attachments folder
  // before it decodes the key, so an open that fails there can leave an empty folder that is no
  // sign of a store.
  for (const char* folder : {db::kLegacyAttachmentsDir, db::kAttachmentsDir}) {
    auto found = has_entries(*dir / folder);
    if (!found || *found) return found;
  }
  return false;
}

// Migrates a legacy store if there is one, then opens the current database. True means no legacy
// file was present or its migration succeeded; false means the migration failed but the current
// database opened all the same.
ChatDbResult<bool> open_chat_store(shell::App& app, ChatDbState& state, const ChatDbOpenInput& input) {
  auto dir = chat_data_dir(app);
  if (!dir) return std::unexpected(std::move(dir.error()));
  std::error_code error;
  std::filesystem::create_directories(*dir / db::kAttachmentsDir, error);
  if (error) return std::unexpected(io_command_error(error));
  auto key = core::base64_decode_secret(input.key_b64.view());
  if (!key) return std::unexpected(CommandError::named("base64_decode", key.error().text()));
  std::vector<core::SecretBytes> recovery;
  for (const SecretText& text : input.recovery_keys_b64) {
    // A recovery key that does not decode is skipped, unlike the main key, whose decoding failure
    // ends the open.
    if (auto decoded = core::base64_decode_secret(text.view())) recovery.push_back(std::move(*decoded));
  }
  auto legacy = file_exists(*dir / db::kLegacyChatDbFile);
  if (!legacy) return std::unexpected(std::move(legacy.error()));
  bool migrated = true;
  if (*legacy) {
    const db::LegacyStorePaths paths{*dir / db::kLegacyChatDbFile, *dir / db::kChatDbFile,
                                     *dir / db::kLegacyAttachmentsDir, *dir / db::kAttachmentsDir};
    // The migration borrows the key, so it has to run before install_chat_db takes the key by
    // move. Its error is reduced to false and does not stop the open.
    migrated = db::migrate_legacy_chat_store(paths, *key, recovery).has_value();
  }
  // After a failed migration the legacy files stay on disk, so the next open finds them and tries
  // again.
  if (migrated) remove_legacy_store(*dir);
  if (auto installed = install_chat_db(app, state, *dir / db::kChatDbFile, std::move(*key)); !installed)
    return std::unexpected(std::move(installed.error()));
  return migrated;
}

ChatDbResult<bool> chat_db_open(std::shared_ptr<ChatDbState> state, shell::App* app, ChatDbOpenInput input) {
  // The task owns the state and the input, but holds the application as a bare pointer, so the
  // application must outlive the task.
  auto done = shell::Runtime::global().run_blocking(
      [state = std::move(state), app, input = std::move(input)] { return open_chat_store(*app, *state, input); });
  // There are two layers of result: the outer one fails when the task itself did not complete, the
  // inner one carries the answer of open_chat_store.
  if (!done) return std::unexpected(CommandError::named("db_thread", "Chat DB task failed"));
  return std::move(*done);
}

}  // namespace avno::desktop::chat_db
