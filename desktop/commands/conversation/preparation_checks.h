// The checks that tie a prepared conversation to the commands after it: generation reads the
// window's entry and keeps it; finishing the reply takes it out. Both hold the state's mutex for
// their whole run (it is taken before the chat-database state's lock). Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "desktop/commands/chat_db/chat_db_state.h"
#include "desktop/commands/conversation/conversation_state.h"
#include "desktop/commands/conversation/prepared_turn.h"
#include "desktop/records/command_error.h"

namespace avno::desktop::conversation {

// The entry's turn when the token, both epochs, the stored conversation and the open database
// are still the prepared ones. Errors ("conversation" unless said): "Preparation state is
// unavailable", "Conversation or model changed; retry the reply", "Conversation changed; retry
// the reply", "Conversation database changed; retry the reply", the open database's and the
// store's errors.
std::expected<std::shared_ptr<avno::conversation::PreparedTurn>, CommandError> check_preparation_for_generation(
    State& state, const chat_db::ChatDbState& db_state, const std::string& window, const std::string& token,
    std::uint64_t model_state_epoch, std::uint64_t retrieval_epoch);

// Removes and answers the window's entry when the token and the open database match. Errors:
// "Preparation state is unavailable", "Conversation preparation has expired; retry the reply",
// "Conversation database changed; retry the reply" (the entry stays), the open database's.
std::expected<std::shared_ptr<avno::conversation::PreparedConversation>, CommandError> take_prepared_conversation(
    State& state, const chat_db::ChatDbState& db_state, const std::string& window, const std::string& token);

// A closed window's prepared conversation can never be used again: it is dropped so that it
// neither holds a database handle nor counts against the window limit.
void drop_prepared_conversation(State& state, const std::string& window);

}  // namespace avno::desktop::conversation
