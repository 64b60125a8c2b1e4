// Weighs a reply's to-do tool calls against what the user actually wrote: normalises each call,
// grounds a save's due text in the user's words, and decides whether a completion names its task
// by title or by its position in the last listing, and whether the user's words back that.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/records/todo_records.h"
#include "assistant/records/tool_records.h"
#include "assistant/todo/due_words.h"
#include "assistant/todo/todo_tools.h"

namespace avno::todo {

// A position in a listing (1-based) or the last one.
struct PositionReference {
  bool last = false;
  std::uint64_t position = 0;
  friend bool operator==(const PositionReference&, const PositionReference&) = default;
};

// The position in a listing of `count` to-dos, when valid.
std::optional<std::uint64_t> resolve_position(const PositionReference& reference, std::uint64_t count);

// What one plan knows of the user's words and the open to-dos.
struct RefineContext {
  std::string request_words;            // the user text without the titles the reply saves
  std::vector<std::string> open_titles; // shown (sanitised) titles of the open to-dos
  std::string user_text;
  bool all_titles_found = true;
};

// Per kept call: number-only completions before it, in the reply, and completions in the reply.
struct TodoCallCounts {
  std::size_t number_only_before = 0;
  std::size_t number_only_total = 0;
  std::size_t completions = 0;
};

// Tokens at white space, edge punctuation trimmed, lowercased, possessive dropped, no empties.
std::vector<std::string> request_words(std::string_view text);
// Every content word of `words_of` is mentioned among the words of `text`; false when `text` has none.
bool words_all_mentioned(std::string_view words_of, std::string_view text);

bool is_filler_word(std::optional<std::string_view> word);
bool is_position_word(std::string_view word);

enum class ReferenceNouns { Reference, Task };
struct FoundReference {
  PositionReference reference;
  std::size_t index;  // the word that made it
};
std::optional<FoundReference> find_position_reference(std::span<const std::string> words, ReferenceNouns nouns,
                                                      bool trailing);
std::vector<PositionReference> collect_position_references(std::string_view text);
std::optional<std::uint64_t> first_position_reference(std::string_view text, std::uint64_t count);
std::optional<std::uint64_t> noun_position_reference(std::string_view text, std::uint64_t count);
bool number_is_referenced(std::string_view text, std::uint64_t count, std::int64_t n);
bool is_position_reference(std::string_view text);
bool is_reference_task(std::string_view task, std::string_view user_text, std::span<const std::string> open_titles);
bool task_words_in_text(std::string_view task, std::string_view text);

// The text `title` arguments of the `save_to_do` calls, in order.
std::vector<std::string> todo_tool_titles(std::span<const records::ToolCall> calls);
RefineContext todo_refine_helper(std::span<const records::ToolCall> calls, std::string_view user_text,
                                 std::span<const records::Todo> todos);

// Refines one call; another tool's call answers its name as the error.
std::expected<RefinedTodoCall, std::string> refine_todo_call(const records::ToolCall& call, const RefineContext& context,
                                                             std::uint64_t listing_count,
                                                             std::optional<std::string_view> numbered_title,
                                                             std::optional<LocalDateTime> now,
                                                             const TodoCallCounts& counts);

}  // namespace avno::todo
