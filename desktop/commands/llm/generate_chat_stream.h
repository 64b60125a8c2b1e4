// The streamed chat generation command: one generation job on the inference worker whose text
// goes out as "llm-event" batches and a closing "done" event; the answer is the job's summary.
// Blocking; run on the blocking pool. Holds the permit of `llm::State` for its whole run, so an
// `llm_cancel` that waits for the permit answers after the generation has ended.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "assistant/llm/chat_generation.h"
#include "assistant/records/generation_records.h"
#include "assistant/records/llm_records.h"
#include "desktop/commands/conversation/conversation_state.h"
#include "desktop/commands/llm/llm_state.h"

namespace avno::desktop::llm {

// Checks a preparation token against the prepared conversations of `window_label`. Conversation
// preparation is not built yet, so no token can name a prepared conversation: a present token is
// refused ("conversation" "Conversation or model changed; retry the reply"), or "conversation"
// "Preparation state is unavailable" when the map's lock is broken.
std::expected<void, CommandError> check_preparation_token(conversation::State& conversations,
                                                          const std::string& window_label,
                                                          const std::string& token);

// The summary of a reply generated in two passes: `second` with its tool outcome joined to the
// first's (calls in order, abstained if either did, steps summed, the smaller known call
// probability when the second pass called), and the token counts summed (absent unless both are
// present). Pure.
records::GenerationSummary merge_partial_results(records::GenerationSummary first,
                                                 records::GenerationSummary second);

// Generates one reply for `request`, handing every stream item to `sink` (an empty text item with
// the job id first, the summary last). Errors: the token check's, "lock" "Failed to lock LLM
// context store", "llm_not_ready" "Model context not loaded", the engine's errors, "llm"
// "Generation panicked: <text>" (logged under "Panic") when the work panicked outside the
// engine's own guard, for instance in the sink on the closing item.
std::expected<records::GenerationSummary, CommandError> llm_generate_chat_stream(
    State& state, conversation::State& conversations, const std::string& window_label,
    records::ChatRequest request, const std::optional<std::string>& preparation_token,
    const engine::StreamSink& sink);

}  // namespace avno::desktop::llm
