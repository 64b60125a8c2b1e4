// Whether a follow-up question carries over the passages of the previous grounded answer: the
// newest answer whose evidence still fits the history is found, and its passages are kept
// unless the question names only sources that the current search already found.
// Pure; any thread.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "assistant/conversation/history_check.h"
#include "assistant/records/grounding_records.h"

namespace avno::conversation {

// `messages` ends with the question's message; `evidence` as stored (oldest first). Empty when
// nothing is carried over.
std::vector<records::IncludedPassage> resolve_followup_sources(std::span<const HistoryMessage> messages,
                                                               std::span<const records::AnswerEvidence> evidence,
                                                               std::string_view question,
                                                               std::span<const records::GroundedExcerpt> excerpts);

}  // namespace avno::conversation
