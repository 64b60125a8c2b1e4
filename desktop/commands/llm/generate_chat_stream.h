// The streamed chat generation command: one generation job on the inference worker whose text
// goes out as "llm-event" batches and a closing "done" event; the answer is the job's summary.
// Blocking; run on the blocking pool. Holds the permit of `llm::State` for its whole run, so an
// `llm_cancel` that waits for the permit answers after the generation has ended.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "assistant/llm/chat_generation.h"
#include "assistant/records/generation_records.h"
#include "assistant/records/llm_records.h"
#include "desktop/commands/conversation/prepared_turn.h"
#include "desktop/commands/llm/llm_state.h"
#include "shell/task.h"

namespace avno::desktop::llm {

// The prepared turn a preparation token names, checked against the current model-state and
// retrieval epochs; its errors are the command's answer. Supplied by the conversation commands.
using PreparationCheck = std::function<std::expected<std::shared_ptr<avno::conversation::PreparedTurn>, CommandError>(
    uint64_t model_state_epoch, uint64_t retrieval_epoch)>;

// The output allowance of a reply when the request sets none.
inline constexpr int32_t kDefaultOutputAllowance = 8192;

// What is left of the output allowance (`max_tokens`, else 8192) after a first pass that
// generated `generated` tokens, compared as signed 32-bit numbers and saturating; none when
// nothing is left or the count is unknown, and then no second pass runs. Pure.
std::optional<int32_t> second_pass_allowance(std::optional<int32_t> max_tokens, std::optional<int32_t> generated);

// Whether a second pass whose prompt has `prompt_tokens` tokens may generate `allowance` more
// within the context. Pure.
bool second_pass_fits(uint64_t prompt_tokens, int32_t allowance, uint32_t context_size);

// The summary of a reply generated in two passes: `second` with its tool outcome joined to the
// first's (calls in order, abstained if either did, steps summed, the smaller known call
// probability when the second pass called), and the token counts summed (absent unless both are
// present). Pure.
records::GenerationSummary merge_partial_results(records::GenerationSummary first,
                                                 records::GenerationSummary second);

// Generates one reply for `request`, handing every stream item to `sink` (an empty text item with
// the job id first, the summary last). With a preparation token the turn is first checked with
// `check` (under the permit); the turn's own tools replace the request's, and the reply text is
// kept in the turn for saving: every piece streamed, of both passes when a second pass runs after a
// to-do listing (see second_pass_allowance and second_pass_fits); a failed pass leaves it empty.
// The generation itself runs on the blocking pool. Errors: the check's, "lock" "Failed to lock
// LLM context store", "llm_not_ready" "Model context not loaded", the engine's errors (of either
// pass or of measuring the second prompt), "cancelled" "Generation cancelled" (prepared turn
// cancelled after a pass or before the second), "llm" "Generation panicked: <text>" (logged
// under "Panic") when the work panicked outside the engine's own guard, "llm" "LLM task failed"
// when the blocking task did not run to its end.
// A task: it waits for the permit in arrival order without holding a thread.
shell::Task<std::expected<records::GenerationSummary, CommandError>> llm_generate_chat_stream(
    State& state, PreparationCheck check, records::ChatRequest request, std::optional<std::string> preparation_token,
    engine::StreamSink sink);

}  // namespace avno::desktop::llm
