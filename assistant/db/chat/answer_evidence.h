// Keeping the evidence of a saved grounded answer in its session's conversation state, so that
// a follow-up question can offer the same passages again. Runs after the answer was saved, on
// the caller's (blocking) thread.
#pragma once

#include <vector>

#include "assistant/db/chat/conversation_state.h"
#include "assistant/records/grounding_records.h"

namespace avno::db {

// True when the evidence was stored. False, with nothing written, when the passages are
// invalid, the conversation changed since `history` was captured, the saved answer has no
// sources or a passage belongs to none of them, or the evidence does not fit its limits.
// Errors: the capture's, unsupported "Missing saved answer", the state encoding's, the write's.
DbResult<bool> retain_answer_evidence(ChatDb& db, const CapturedHistory& history, const json::Uuid& answer,
                                      std::vector<records::IncludedPassage> passages);

}  // namespace avno::db
