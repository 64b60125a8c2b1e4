// Grounds the model's due text ("when" of a save) in the user's own message: finds it there,
// widens it to the longest run of the user's words that the due-time parser understands, drops
// phrases that are only partly covered, negated, past or recurring, and picks among several
// places by how well the surrounding clause matches the to-do's title.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "assistant/todo/due_words.h"

namespace avno::todo {

// Parses one due text; none when it is not understood.
using DueTextParser = std::function<std::optional<DueResolution>(std::string_view)>;

struct FoundDuePhrase {
  std::string_view phrase;  // a view into the message
  std::optional<DueResolution> parse;
};

// `model_parse` is the parser's reading of `due_text` itself; only whether it was understood matters.
std::optional<FoundDuePhrase> parse_todo_phrase(std::string_view message, std::string_view due_text,
                                                std::optional<std::string_view> title,
                                                const DueTextParser& parse,
                                                const std::optional<DueResolution>& model_parse);

// The same, parsing with the due-time phrase resolution at `now`.
std::optional<FoundDuePhrase> parse_todo_phrase(std::string_view message, std::string_view due_text,
                                                std::optional<std::string_view> title, const LocalDateTime& now,
                                                const std::optional<DueResolution>& model_parse);

// "utc+2", "gmt", "pst", "america/new_york", "time", ...
bool is_time_zone_word(std::string_view word);

}  // namespace avno::todo
