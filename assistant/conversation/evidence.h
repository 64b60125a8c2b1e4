// The evidence of grounded answers: the passages each saved answer was given, kept in the
// session's conversation state (oldest first, at most 8 answers and 12288 bytes of JSON) so that
// later turns can offer them again. The chat store records it inside its save of an answer.
// Pure functions; any thread.
#pragma once

#include <span>
#include <vector>

#include "assistant/conversation/history_check.h"
#include "assistant/records/conversation_state_records.h"
#include "assistant/records/grounding_records.h"

namespace avno::conversation {

inline constexpr std::size_t kMaxAnswerPassages = 7;
inline constexpr std::size_t kMaxAnswerPassagesBytes = 12288;

// 1 to 7 passages, each well formed, their compact JSON array at most 12288 bytes.
bool validate_included_passages(std::span<const records::IncludedPassage> passages);

// Removes every entry of the answer, keeping the order of the rest.
void remove_answer_evidence(records::ConversationStateRecord& state, const json::Uuid& answer);

// Records the passages as the evidence of the last message of `history` (the whole session,
// ending with the saved answer). Nothing changes unless there are at least two messages, the
// last is the assistant's and of the state's session, and passages and history are valid. An
// earlier entry of the same answer is replaced; the oldest entries go while the list is over its
// limits. True when the new entry survived, at the end of the list.
bool build_answer_evidence(records::ConversationStateRecord& state, std::span<const HistoryMessage> history,
                           std::vector<records::IncludedPassage> passages);

}  // namespace avno::conversation
