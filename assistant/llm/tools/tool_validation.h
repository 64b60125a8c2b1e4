// Checks a tool request before a prompt, a grammar or a parser is built from it.
#pragma once

#include <expected>

#include "assistant/llm/generation_error.h"
#include "assistant/records/tool_records.h"

namespace avno::llm {

// Success, or `invalid_input` with the first failure found (empty tool list, call probability
// outside 0..1, names that are not unique lowercase identifiers, unusable choices or integers,
// allowed names that are not declared). Pure; the request is not changed.
std::expected<void, GenerationError> validate_tool_request(const records::ToolRequest& request);

// True for a non-empty text made only of 'a'..'z' and '_': the names the grammar can write
// and the parser can read back.
bool is_tool_identifier(std::string_view text);

}  // namespace avno::llm
