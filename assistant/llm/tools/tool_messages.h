// Rewrites a conversation with tool calls into plain messages in the prompt's tool format: the
// tool list goes into the system message, assistant calls into their text, tool results are
// wrapped. Every text the model did not write itself passes through the neutraliser.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/llm/tools/tool_format.h"
#include "assistant/records/llm_records.h"

namespace avno::llm {

// Returns `text` unchanged or with every special text broken.
using Neutraliser = std::function<std::string(std::string_view)>;

// The new message list (no tool calls left; at most one message more than `messages`). With no
// format the tool list is left out and tool results become assistant messages. Cannot fail.
std::vector<records::ChatMessage> prepare_tool_messages(
    std::optional<ToolFormat> format, const std::vector<records::ChatMessage>& messages,
    const std::optional<records::ToolRequest>& tools, const VocabLookup& vocab,
    const Neutraliser& neutralise);

}  // namespace avno::llm
