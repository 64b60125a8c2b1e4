// The three native tool-call formats and every text written in them: the tool list of the
// system message, calls, tool responses, a tool's JSON schema and the turn-marker declaration.
// The format index is the template family index. All functions are pure and thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <llama.h>

#include "assistant/llm/chat_template.h"
#include "assistant/records/tool_records.h"
#include "libs/json/value.h"

namespace avno::llm {

using ToolFormat = TemplateFamily;

// Answers whether a text is exactly one token of the loaded model and, if so, which.
using VocabLookup = std::function<std::optional<llama_token>(std::string_view)>;

enum class QuoteMode { JsonString, QuoteToken, Raw };

struct ListMarkers {
  std::string_view open, separator, close;
};

struct ToolFormatSpec {
  QuoteMode quote_mode;
  std::optional<std::string_view> quote_marker;
  std::string_view start_marker, end_marker, wrap_separator, name_prefix, args_open, args_close,
      param_prefix, value_separator, param_suffix, param_separator;
  std::optional<ListMarkers> list_markers;
};

// The constant record of `format`.
const ToolFormatSpec& tool_format_spec(ToolFormat format);

// start and end marker, and for the turn-marker format its quote marker.
std::vector<std::string> tool_format_markers(ToolFormat format);

// The calls written in the format; arguments in ascending name order.
std::string render_tool_calls(ToolFormat format, const std::vector<records::ToolCall>& calls);

// The content of one tool turn.
std::string render_tool_response(ToolFormat format, std::string_view tool_name,
                                 std::string_view content, const VocabLookup& vocab);

// {"description","name","parameters":{"properties","required","type":"object"}}.
json::Value tool_json_schema(const records::ToolSpec& spec);

// The declaration of one tool in the turn-marker format.
std::string render_turn_tool_declaration(const records::ToolSpec& spec);

// The whole tool block that goes into the system message: tool list, calling instruction with
// an example call, and the worked examples.
std::string render_tool_list(ToolFormat format, const std::vector<records::ToolSpec>& specs,
                             const std::vector<records::ToolExample>& examples,
                             const VocabLookup& vocab);

}  // namespace avno::llm
