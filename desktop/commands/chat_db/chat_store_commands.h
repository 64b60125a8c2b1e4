// The chat-database commands over the open store: opening (with the legacy store's migration),
// the existing-store check, and the session and message commands. Each asynchronous body is
// called on a command task: it checks its arguments there, then does all database and file
// work in one closure on the blocking pool ("db_thread" "Chat DB task failed" when that closure
// does not run to its end). The ChatDbState lock is held only to take or replace the handle.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assistant/db/chat/chat_messages.h"
#include "assistant/records/chat_records.h"
#include "desktop/commands/chat_db/chat_db_state.h"
#include "desktop/records/chat_db_records.h"
#include "desktop/records/command_error.h"

namespace avno::desktop::chat_db {

template <typename T>
using ChatDbResult = std::expected<T, CommandError>;

// Opens `path` with `key`, proves the key by reading every session title, sets the listener
// that emits "todo-changed" to all windows (while `app` lives; it holds no reference), and
// replaces the state's handle. Logs under "ChatDb". A failure leaves the state as it was.
ChatDbResult<void> install_chat_db(shell::App& app, ChatDbState& state, const std::filesystem::path& path,
                                   core::SecretBytes key);
// The open database: "lock" "Failed to lock chat DB state", or "db" "Chat DB not initialized".
ChatDbResult<std::shared_ptr<db::ChatDb>> clone_open_chat_db(const ChatDbState& state);

// The application data folder, created when missing ("path" when it cannot be resolved, "io"
// when it cannot be created).
ChatDbResult<std::filesystem::path> chat_data_dir(shell::App& app);

// Whether a current or legacy database, or a non-empty attachments folder, exists there.
// Runs on the calling thread (file-system probes only).
ChatDbResult<bool> chat_db_has_existing_store(shell::App& app);
// The blocking work of `chat_db_open`: false when a legacy store was found whose migration
// failed (the current store is opened all the same).
ChatDbResult<bool> open_chat_store(shell::App& app, ChatDbState& state, const ChatDbOpenInput& input);

// The command bodies (run on a command task).
ChatDbResult<bool> chat_db_open(std::shared_ptr<ChatDbState> state, shell::App* app, ChatDbOpenInput input);
ChatDbResult<records::ChatSessionDto> chat_db_create_session(std::shared_ptr<ChatDbState> state, std::string title);
ChatDbResult<std::optional<records::ChatSessionDto>> chat_db_get_session(std::shared_ptr<ChatDbState> state,
                                                                         std::string session_uuid);
ChatDbResult<std::vector<records::ChatSessionDto>> chat_db_list_sessions(std::shared_ptr<ChatDbState> state);
ChatDbResult<std::vector<records::ChatSessionPreviewDto>> chat_db_list_sessions_with_preview(
    std::shared_ptr<ChatDbState> state);
ChatDbResult<records::ChatSessionDto> chat_db_upsert_session(std::shared_ptr<ChatDbState> state,
                                                             ChatSessionUpsertInput input);
ChatDbResult<void> chat_db_update_session_title(std::shared_ptr<ChatDbState> state, std::string session_uuid,
                                                std::string title);
ChatDbResult<std::vector<std::string>> chat_db_delete_session(std::shared_ptr<ChatDbState> state,
                                                              std::string session_uuid);
ChatDbResult<std::vector<records::ChatMessageDto>> chat_db_get_messages(std::shared_ptr<ChatDbState> state,
                                                                        std::string session_uuid);
ChatDbResult<records::ChatMessageDto> chat_db_insert_message(std::shared_ptr<ChatDbState> state,
                                                             ChatMessageInsertInput input);
ChatDbResult<records::ChatMessageDto> chat_db_insert_message_with_uuid(std::shared_ptr<ChatDbState> state,
                                                                       ChatMessageUpsertInput input);

// Input conversions done before the blocking work: "self"/"other"/"assistant" to the stored
// sender ("db_invalid_sender" otherwise), attachment kinds exactly "document" or "image"
// ("db_invalid_attachment_kind" otherwise; the first bad entry ends the conversion).
ChatDbResult<std::string> parse_sender_input(const std::string& sender);
ChatDbResult<std::vector<db::MessageAttachment>> stored_attachments_from_input(
    const std::optional<std::vector<ChatAttachmentInput>>& inputs);

}  // namespace avno::desktop::chat_db
