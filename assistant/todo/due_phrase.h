// Resolution of a whole due-time phrase ("tomorrow at 5pm", "in 2 hours", "next friday
// morning", "march 5th", "eod") against the present local date-time. Strict: every token must
// be understood and no part of the moment may be given twice.
#pragma once

#include <optional>
#include <string_view>

#include "assistant/todo/due_words.h"

namespace avno::todo {

std::optional<DueResolution> resolve_due_phrase(std::string_view phrase, const LocalDateTime& now);

}  // namespace avno::todo
