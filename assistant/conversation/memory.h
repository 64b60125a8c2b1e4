// The conversation memory: the summary of the oldest turns that the loaded model writes itself.
// The exact requests it is given (whole history or byte fragments of it), how its answer is
// accepted, when a stored memory is trusted, and the three procedures the preparation loop runs:
// choosing what to fold, one fragment step, and shortening the memory.
// Runs on the preparation's thread; the services block on the inference worker and the store.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "assistant/conversation/preparation_state.h"
#include "libs/json/value.h"

namespace avno::conversation {

inline constexpr std::size_t kMemoryTextMaxBytes = 16384;
inline constexpr const char* kMemoryEchoStop = "{\"fragment_start_byte\":";
inline constexpr const char* kShortenSentence =
    " Shorten the previous memory substantially by removing redundant detail. Keep active constraints and decisions.";

// A memory update in progress.
struct FoldState {
  std::string history_json;
  std::optional<std::string> previous_text;
  std::size_t end_index = 0;   // becomes the covered count
  std::size_t next_start = 0;  // byte offset of the next fragment
};

// What lives for one preparation beside its state.
struct MemoryRun {
  std::optional<FoldState> fold;
  bool retry = false;
  bool echo = false;  // once set, stays set
};

enum class MemoryStep { progress, fall_back };

std::string memory_instructions(bool extended);
json::Array memory_history_entries(std::span<const HistoryMessage> messages, const ToolTurns& tool_turns);
std::vector<records::ChatMessage> memory_update_messages(const std::optional<std::string>& previous,
                                                         std::span<const HistoryMessage> messages,
                                                         const ToolTurns& tool_turns);
std::vector<records::ChatMessage> memory_fragment_messages(bool extended, const FoldState& fold, std::size_t length);
// Greedy, no other settings; the echo stop sequence when the prompt is over twice max_tokens.
Prepared<records::ChatRequest> memory_generation_request(std::vector<records::ChatMessage> messages,
                                                         std::uint64_t max_tokens, std::uint64_t prompt_tokens);
// The memory text (reasoning and to-do blocks removed), or SummaryUnfinished / UnusableMemory.
Prepared<std::string> accept_memory_text(const std::string& text, records::FinishReason reason);
Prepared<StoredMemory> make_memory_record(const json::Uuid& session, std::span<const HistoryMessage> history,
                                          std::size_t covered, std::string text);
// (start, end) of every turn: a user message and what follows it up to the next user message.
std::vector<std::pair<std::size_t, std::size_t>> turn_ranges(std::span<const HistoryMessage> messages);

// The covered count a stored memory gives this history, or none when it is not trusted.
std::optional<std::size_t> trusted_memory_coverage(const StoredMemory& memory, const json::Uuid& session,
                                                   std::span<const HistoryMessage> messages);

// The three procedures of the preparation loop. An error is the preparation's result.
Prepared<MemoryStep> select_fold(PreparationState& state, MemoryRun& run, PreparationServices& services);
Prepared<MemoryStep> fragment_step(PreparationState& state, MemoryRun& run, PreparationServices& services);
Prepared<MemoryStep> shorten_memory(PreparationState& state, PreparationServices& services);

}  // namespace avno::conversation
