// The to-do word vocabulary: how texts are cut into words, which words are too generic to
// count, when two words are the same word, how titles are shown to the model, and the lookup
// of named tasks among candidate to-dos. Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/records/todo_records.h"

namespace avno::todo {

bool is_todo_stop_word(std::string_view word);
bool is_common_stop_word(std::string_view word);

// Maximal runs of Unicode Alphabetic or Numeric characters, in order. No lowercasing.
std::vector<std::string> collect_words(std::string_view text);
// The lowercased words without to-do and common stop words.
std::vector<std::string> significant_words(std::string_view text);
// The significant words of each text, paired with the 0-based position of its text.
std::vector<std::pair<std::string, std::size_t>> indexed_significant_words(std::span<const std::string> texts);
// `text` without leading and trailing punctuation (quotes, brackets, ! , . : ; ?).
std::string_view trim_punctuation(std::string_view text);
// White-space tokens, trimmed of punctuation, lowercased, without one trailing possessive
// "'s"; a token that trims to nothing stays as an empty word.
std::vector<std::string> refine_words(std::string_view text);
// White-space tokens, trimmed of punctuation and lowercased, longer than two characters.
std::vector<std::string> phrase_words(std::string_view text);
// White-space tokens without trailing periods; empty ones dropped. Views into `text`.
std::vector<std::string_view> due_tokens(std::string_view text);
// A title as the model sees it: "<" shown as "‹", control characters dropped, at most 60
// characters, trimmed; none when nothing is left.
std::optional<std::string> sanitize_tool_text(std::string_view text);

// Equal words, or words sharing at least four leading characters that fall at most three
// characters short of the longer one ("call"/"called").
bool words_match(std::string_view a, std::string_view b);
// Every non-stop word of the title matches some word of the text.
bool text_names_title_words(std::string_view title, std::string_view text);

// The text names nothing beyond the list itself ("the tasks", "to-dos", "").
bool is_generic_list_request(std::string_view text);
// The text only asks to try again ("please retry", "again").
bool is_retry_request(std::string_view text);

// The candidates a task name means, in candidate order: exact shown title, then the same
// words, then word prefixes.
std::vector<const records::Todo*> match_todos_by_words(std::span<const records::Todo* const> candidates,
                                                       std::string_view name);

}  // namespace avno::todo
