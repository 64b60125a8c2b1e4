#include "assistant/llm/tools/tool_validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "assistant/llm/tools/tool_test_fixtures.h"

namespace avno::llm {
namespace {

using namespace testing;

TEST(ValidateToolRequest, AcceptsASoundRequestAndTheProbabilityBounds) {
  for (float p : {0.0f, 1.0f, 0.5f}) {
    auto r = todo_request();
    r.min_call_probability = p;
    EXPECT_TRUE(validate_tool_request(r).has_value()) << p;
  }
  auto r = todo_request();
  r.allowed = std::vector<std::string>{};  // present and empty passes
  EXPECT_TRUE(validate_tool_request(r).has_value());
  r.tools[1].parameters = {text_param("title")};  // same parameter name in another tool
  // The è is the bytes C3 A8, which are neither ASCII controls nor a C2 pair, and '>' is allowed
  // where '<' is not.
  r.tools[0].parameters[1] = choice_param("priority", {"très haut", "a > b"});
  EXPECT_TRUE(validate_tool_request(r).has_value());
}

TEST(ValidateToolRequest, RefusesTheFirstFaultWithItsMessage) {
  // `change` edits a valid request in place, and `name` labels the row in failure output.
  struct Case {
    const char* name;
    std::function<void(ToolRequest&)> change;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no tools checked before probability",
       [](ToolRequest& r) { r.tools.clear(); r.min_call_probability = 2.0f; },
       "A tool request needs at least one tool"},
      {"probability above 1", [](ToolRequest& r) { r.min_call_probability = 1.0001f; },
       "Tool call probability must be between 0 and 1"},
      {"probability below 0", [](ToolRequest& r) { r.min_call_probability = -0.1f; },
       "Tool call probability must be between 0 and 1"},
      {"probability NaN", [](ToolRequest& r) { r.min_call_probability = std::nanf(""); },
       "Tool call probability must be between 0 and 1"},
      {"tool name with digit", [](ToolRequest& r) { r.tools[0].name = "add_task2"; },
       "Tool names must be unique lowercase identifiers"},
      {"tool name with capital", [](ToolRequest& r) { r.tools[0].name = "Add"; },
       "Tool names must be unique lowercase identifiers"},
      {"empty tool name", [](ToolRequest& r) { r.tools[1].name = ""; },
       "Tool names must be unique lowercase identifiers"},
      {"duplicate tool name", [](ToolRequest& r) { r.tools[1].name = "add_task"; },
       "Tool names must be unique lowercase identifiers"},
      {"parameter with hyphen", [](ToolRequest& r) { r.tools[0].parameters[0].name = "a-b"; },
       "Tool parameter names must be unique lowercase identifiers"},
      {"duplicate parameter",
       [](ToolRequest& r) { r.tools[0].parameters[2].name = "title"; },
       "Tool parameter names must be unique lowercase identifiers"},
      {"no choices", [](ToolRequest& r) { r.tools[0].parameters[1] = choice_param("priority", {}); },
       "Tool choices must be non-empty plain text"},
      {"empty choice",
       [](ToolRequest& r) { r.tools[0].parameters[1] = choice_param("priority", {"a", ""}); },
       "Tool choices must be non-empty plain text"},
      {"choice with line feed",
       [](ToolRequest& r) { r.tools[0].parameters[1] = choice_param("priority", {"a\nb"}); },
       "Tool choices must be non-empty plain text"},
      {"choice with tab",
       [](ToolRequest& r) { r.tools[0].parameters[1] = choice_param("priority", {"a\tb"}); },
       "Tool choices must be non-empty plain text"},
      {"choice with less-than",
       [](ToolRequest& r) { r.tools[0].parameters[1] = choice_param("priority", {"<b"}); },
       "Tool choices must be non-empty plain text"},
      {"choice with C1 control",
       [](ToolRequest& r) { r.tools[0].parameters[1] = choice_param("priority", {"a\xC2\x85"}); },
       "Tool choices must be non-empty plain text"},
      {"integer max 0", [](ToolRequest& r) { r.tools[0].parameters[2] = integer_param("count", 0); },
       "Tool integers must allow at least 1"},
      {"allowed names an undeclared tool",
       [](ToolRequest& r) { r.allowed = std::vector<std::string>{"add_task", "nope"}; },
       "Allowed tools must be declared"},
  };
  for (const auto& c : cases) {
    // A new request for each row, so the changes do not add up.
    auto r = todo_request();
    c.change(r);
    auto result = validate_tool_request(r);
    // This must be an ASSERT: error() may not be read from a result that holds success.
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), GenerationError::InvalidInput(c.message)) << c.name;
  }
}

}  // namespace
}  // namespace avno::llm
