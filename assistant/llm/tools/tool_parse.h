// Reads the model's tool calls back from generated text written in a tool format. The
// structure, names, value kinds and limits are checked again here: the grammar is not trusted.
// Pure and thread-safe.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "assistant/llm/generation_error.h"
#include "assistant/llm/tools/tool_format.h"
#include "assistant/records/tool_records.h"

namespace avno::llm {

// All calls of `text` (markers spelled out), or the invalid tool-call error on any defect.
std::expected<std::vector<records::ToolCall>, GenerationError> parse_tool_calls(
    ToolFormat format, std::string_view text, const records::ToolRequest& request);

// Decodes `bytes` (invalid UTF-8 becomes U+FFFD) and parses them; a defect is the invalid
// tool-call error when the model ended by itself (`ended_at_eog`), the unfinished one otherwise.
std::expected<std::vector<records::ToolCall>, GenerationError> parse_generated_tool_calls(
    ToolFormat format, std::string_view bytes, const records::ToolRequest& request,
    bool ended_at_eog);

// The calls completed and checked before the first defect of the longest valid UTF-8 prefix of
// `bytes`; never fails, may be empty.
std::vector<records::ToolCall> parse_tool_calls_prefix(ToolFormat format, std::string_view bytes,
                                                       const records::ToolRequest& request);

// The call limit of a request: 0 counts as 1, anything above 4 as 4.
unsigned tool_call_limit(const records::ToolRequest& request);

}  // namespace avno::llm
