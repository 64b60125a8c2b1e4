/*
 * Ties a window's later commands to the conversation prepared for it. Both lookups lock the
 * prepared map, match the window's entry by token and compare the open database with the entry's
 * by pointer. Generation also compares two epochs and the stored history, and leaves the entry for
 * the finish, which moves it out once its own checks pass.
 */
#include "desktop/commands/conversation/preparation_checks.h"

#include "desktop/commands/chat_db/chat_db_task.h"
#include "desktop/commands/chat_db/chat_store_commands.h"

namespace avno::desktop::conversation {

namespace {

CommandError conversation_error(std::string message) { return CommandError{std::move(message), "conversation"}; }

}  // namespace

std::expected<std::shared_ptr<avno::conversation::PreparedTurn>, CommandError> check_preparation_for_generation(
    State& state, const chat_db::ChatDbState& db_state, const std::string& window, const std::string& token,
    std::uint64_t model_state_epoch, std::uint64_t retrieval_epoch) {
  auto prepared = state.prepared.lock();
  if (!prepared) return std::unexpected(conversation_error("Preparation state is unavailable"));
  auto it = (*prepared)->find(window);
  // The end test comes first because the other tests dereference the iterator. Epochs must be
  // equal, not merely recent: an entry prepared at retrieval epoch 4 is refused when the caller
  // passes 5.
  if (it == (*prepared)->end() || it->second->preparation_token != token ||
      it->second->model_state_epoch != model_state_epoch || it->second->cancellation_epoch != retrieval_epoch)
    return std::unexpected(conversation_error("Conversation or model changed; retry the reply"));
  const auto& entry = *it->second;
  auto unchanged = db::verify_conversation_unchanged(*entry.chat_db, entry.history);
  // Two layers are unpacked here: a missing value is a store failure, while a stored false means
  // the conversation differs from the captured one.
  if (!unchanged) return std::unexpected(chat_db::to_command_error(std::move(unchanged.error())));
  if (!*unchanged) return std::unexpected(conversation_error("Conversation changed; retry the reply"));
  auto open = chat_db::clone_open_chat_db(db_state);
  if (!open) return std::unexpected(std::move(open.error()));
  if (*open != entry.chat_db) return std::unexpected(conversation_error("Conversation database changed; retry the reply"));
  // The caller gets shared ownership, so the turn outlives its entry if the window is dropped
  // during generation.
  return entry.turn;
}

std::expected<std::shared_ptr<avno::conversation::PreparedConversation>, CommandError> take_prepared_conversation(
    State& state, const chat_db::ChatDbState& db_state, const std::string& window, const std::string& token) {
  auto prepared = state.prepared.lock();
  if (!prepared) return std::unexpected(conversation_error("Preparation state is unavailable"));
  auto it = (*prepared)->find(window);
  if (it == (*prepared)->end() || it->second->preparation_token != token)
    return std::unexpected(conversation_error("Conversation preparation has expired; retry the reply"));
  auto open = chat_db::clone_open_chat_db(db_state);
  if (!open) return std::unexpected(std::move(open.error()));
  if (*open != it->second->chat_db)
    return std::unexpected(conversation_error("Conversation database changed; retry the reply"));
  // The pointer leaves the node before erase destroys it.
  auto entry = std::move(it->second);
  (*prepared)->erase(it);
  return entry;
}

void drop_prepared_conversation(State& state, const std::string& window) {
  // Poison is ignored so that a closed window's entry goes even after another holder failed.
  // Erasing an absent window does nothing.
  auto prepared = state.prepared.lock_ignoring_poison();
  prepared->erase(window);
}

}  // namespace avno::desktop::conversation
