// Small tool requests shared by the tool tests.
#pragma once

#include "assistant/records/tool_records.h"

namespace avno::llm::testing {

using records::ParameterKind;
using records::ToolParameter;
using records::ToolRequest;
using records::ToolSpec;

inline ToolParameter text_param(std::string name, bool required = true, std::string description = "") {
  return {std::move(name), std::move(description), {ParameterKind::Text{}}, required};
}
inline ToolParameter quote_param(std::string name, bool required = true) {
  return {std::move(name), "", {ParameterKind::Quote{}}, required};
}
inline ToolParameter choice_param(std::string name, std::vector<std::string> values,
                                  bool required = true) {
  return {std::move(name), "", {ParameterKind::Choice{std::move(values)}}, required};
}
inline ToolParameter integer_param(std::string name, std::uint32_t max, bool required = true) {
  return {std::move(name), "", {ParameterKind::Integer{max}}, required};
}

// add_task(title text, priority choice, count integer<=20 optional) and clear_all().
inline ToolRequest todo_request() {
  ToolRequest r;
  r.tools = {
      {"add_task", "Add a task",
       {text_param("title", true, "The title"), choice_param("priority", {"low", "high"}),
        integer_param("count", 20, false)}},
      {"clear_all", "Remove all tasks", {}},
  };
  // Only tools and max_calls are set; the other fields keep the defaults of ToolRequest.
  r.max_calls = 2;
  return r;
}

}  // namespace avno::llm::testing
