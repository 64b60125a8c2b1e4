/*
 * Checks a tool request in a fixed order and returns at the first failure: tool list, call
 * probability, each tool with its parameters, then the allowed names. The allowed names come last
 * because they are looked up in the set that the tool loop fills. Every refusal goes through
 * refuse, which wraps a fixed text in an InvalidInput error.
 */
#include "assistant/llm/tools/tool_validation.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>


namespace avno::llm {
namespace {

std::unexpected<GenerationError> refuse(const char* text) {
  return std::unexpected(GenerationError::InvalidInput(text));
}

// Choice values end up verbatim in the prompt, the grammar and the parser's input, so they
// must be one line of text that cannot open a marker.
bool is_plain_choice(std::string_view value) {
  if (value.empty()) return false;
  // Read as unsigned: where char is signed, bytes from 0x80 up would be negative and fail c <
  // 0x20, so "très" would be refused.
  const auto* p = reinterpret_cast<const unsigned char*>(value.data());
  std::size_t n = value.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c == '<' || c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F are written as C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F) return false;
    ++i;
  }
  return true;
}

}  // namespace

bool is_tool_identifier(std::string_view text) {
  // all_of is true for an empty range, so emptiness needs its own test.
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

std::expected<void, GenerationError> validate_tool_request(const records::ToolRequest& request) {
  if (request.tools.empty()) return refuse("A tool request needs at least one tool");
  const float p = request.min_call_probability;
  // NaN compares false with both bounds, so the range test alone would let it through.
  if (std::isnan(p) || p < 0.0f || p > 1.0f) {
    return refuse("Tool call probability must be between 0 and 1");
  }
  std::set<std::string, std::less<>> tool_names;
  for (const auto& tool : request.tools) {
    if (!is_tool_identifier(tool.name) || !tool_names.insert(tool.name).second) {
      return refuse("Tool names must be unique lowercase identifiers");
    }
    // A new set for each tool, so two tools may share a parameter name.
    std::set<std::string, std::less<>> parameter_names;
    for (const auto& parameter : tool.parameters) {
      if (!is_tool_identifier(parameter.name) ||
          !parameter_names.insert(parameter.name).second) {
        return refuse("Tool parameter names must be unique lowercase identifiers");
      }
      if (const auto* choice = std::get_if<records::ParameterKind::Choice>(&parameter.kind.kind)) {
        if (choice->values.empty() ||
            !std::all_of(choice->values.begin(), choice->values.end(), is_plain_choice)) {
          return refuse("Tool choices must be non-empty plain text");
        }
      }
      if (const auto* integer =
              std::get_if<records::ParameterKind::Integer>(&parameter.kind.kind)) {
        if (integer->max == 0) return refuse("Tool integers must allow at least 1");
      }
    }
  }
  // An absent list skips this check, and an empty one passes because there is no name to look up.
  if (request.allowed) {
    for (const auto& name : *request.allowed) {
      if (!tool_names.contains(name)) return refuse("Allowed tools must be declared");
    }
  }
  return {};
}

}  // namespace avno::llm
