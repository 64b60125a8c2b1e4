// Conversation preparation: fits one chat turn into the model's prompt budget. The newest
// history stays verbatim, older turns are represented by the session's memory (folded and
// shortened through the services as needed), excerpts of earlier messages the question asks
// about are added, and as a last resort the oldest whole turns are dropped without a memory.
// Calling order: prompt_budget, build_preparation_input, the setters, prepare_conversation_history.
// Start here for the conversation folder; runs on one blocking thread that owns the state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assistant/conversation/memory.h"
#include "assistant/conversation/preparation_state.h"

namespace avno::conversation {

inline constexpr std::uint64_t kPromptOverhead = 256;

struct PromptBudget {
  std::uint64_t context_size = 0;
  std::uint64_t reply_reserve = 0;
  std::uint64_t prompt_budget = 0;
};

// NoPromptRoom for a context outside 258..2147483647 or a reserve that leaves 256 or fewer.
// Without a request the reserve is min(context / 4, 2048).
Prepared<PromptBudget> prompt_budget(std::uint64_t context_size, std::optional<std::uint64_t> reply_tokens);

Prepared<PreparationState> build_preparation_input(const json::Uuid& session, std::vector<HistoryMessage> history,
                                                   std::string system, std::string current,
                                                   std::uint64_t context_size, std::uint64_t reply_reserve,
                                                   std::optional<StoredMemory> memory);

void set_lookup_question(PreparationState& state, std::optional<std::string> question);
void set_tools_and_tool_turns(PreparationState& state, std::optional<records::ToolRequest> tools, ToolTurns turns);
void set_grounded_context(PreparationState& state, std::optional<GroundedContext> context);

Prepared<PreparationResult> prepare_conversation_history(PreparationState& state, PreparationServices& services);
Prepared<PreparationResult> trim_history_to_budget(PreparationState& state, PreparationServices& services);
PreparationResult build_preparation_result(const PreparationState& state, std::vector<records::ChatMessage> messages,
                                           std::uint64_t tokens, std::span<const HistoryMessage> kept);

}  // namespace avno::conversation
