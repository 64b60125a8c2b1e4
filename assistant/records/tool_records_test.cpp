/*
 * Checks how tool records are read from JSON and how calls are written back, with tables of
 * literal inputs and expected messages. Reading has two routes, from an already parsed value and
 * straight from text, and error_of lets a test choose one. The call table runs through both and
 * expects equal results; separate tests hold the cases where the route matters or where repeated
 * keys are read from text.
 */
#include "assistant/records/tool_records.h"

#include <gtest/gtest.h>

namespace avno::records {
namespace {

// Reads `text` as T, from the parsed value when `as_value`, else straight from the text;
// answers the error message, or "" on success.
template <class T>
std::string error_of(const char* text, bool as_value) {
  // The value route parses the whole text into a tree before any member is matched, while the text
  // route matches as it reads. This is why the two can word the same mistake differently.
  if (as_value) {
    auto v = json::parse(text);
    // The prefix marks a syntax error in the test's own input, so that it cannot pass for one of
    // the expected reading errors.
    if (!v) return "parse: " + v.error().text();
    auto r = json::from_value<T>(*v);
    // Only the bare message is taken, so the expected texts carry no line and column.
    return r ? "" : r.error().message;
  }
  auto r = json::from_text<T>(text);
  return r ? "" : r.error().message;
}

// The tag may stand anywhere in an object but must come first in an array, and there it is not
// counted: ["choice"] has length 0 and ["choice",["a"],["b"]] has length 2. For the bound,
// 4294967296 is one more than an unsigned 32-bit integer can hold, and 1.5 fails by type rather
// than by range.
TEST(ParameterKind, ReadsEveryFormFromArguments) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"max":5,"type":"integer"})", ""},
      {R"({"type":"integer"})", "missing field `max`"},
      {R"({"type":"integer","max":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"integer","max":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"integer","max":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"type":"text","values":["a"]})", ""},
      {R"({"type":"quote"})", ""},
      {R"(["choice",["a","b"]])", ""},
      {R"(["choice"])", "invalid length 0, expected struct variant ParameterKind::Choice with 1 element"},
      {R"(["choice",["a"],["b"]])", "invalid length 2, expected 1 element in sequence"},
      {R"(["integer"])", "invalid length 0, expected struct variant ParameterKind::Integer with 1 element"},
      {R"({"type":"choice","values":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"type":"float"})", "unknown variant `float`, expected one of `text`, `quote`, `choice`, `integer`"},
      {R"({"values":[]})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"(7)", "invalid type: integer `7`, expected internally tagged enum ParameterKind"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of<ParameterKind>(c.input, true), c.expected) << c.input;

  // The table proves only that reading succeeds; from here on the chosen alternative and its
  // contents are checked too.
  auto kind = json::from_value<ParameterKind>(*json::parse(R"(["choice",["a","b"]])"));
  ASSERT_TRUE(kind);
  ASSERT_TRUE(std::holds_alternative<ParameterKind::Choice>(kind->kind));
  EXPECT_EQ(std::get<ParameterKind::Choice>(kind->kind).values, (std::vector<std::string>{"a", "b"}));
  auto bound = json::from_value<ParameterKind>(*json::parse(R"({"max":5,"type":"integer"})"));
  EXPECT_EQ(std::get<ParameterKind::Integer>(bound->kind).max, 5u);
}

// Read straight from text, a second copy of a member is an error, and that includes the tag
// itself. This is stricter than the arguments of a call, where a repeated name replaces the
// earlier value.
TEST(ParameterKind, RepeatedMembersInTextAreRefused) {
  EXPECT_EQ(error_of<ParameterKind>(R"({"type":"choice","values":[],"values":[]})", false),
            "duplicate field `values`");
  EXPECT_EQ(error_of<ParameterKind>(R"({"type":"text","type":"text"})", false), "duplicate field `type`");
}

// Rows that succeed are compared after writing, which shows the normal form: names sorted, unknown
// members gone, and an empty arguments object where none was given. The integer edges are covered
// as well: -9223372036854775808 is the lowest signed 64-bit value and reads, while
// 9223372036854775808 is one above the highest and matches neither alternative. 3.0 is refused
// although it is a whole number.
TEST(ToolCall, ReadsAndWritesArguments) {
  struct Case {
    const char* input;
    const char* expected;  // re-written text, or the error message
  };
  const Case cases[] = {
      {R"({"name":"t","arguments":{"b":1,"a":"x"}})", R"({"name":"t","arguments":{"a":"x","b":1}})"},
      {R"({"name":"n","arguments":{"when":1,"title":"x"}})", R"({"name":"n","arguments":{"title":"x","when":1}})"},
      {R"({"name":"t","arguments":{"a":3.0}})", "data did not match any variant of untagged enum ToolValue"},
      {R"({"name":"t","arguments":null})", "invalid type: null, expected a map"},
      {R"({"name":"t","arguments":[]})", "invalid type: sequence, expected a map"},
      {R"({"name":"t"})", R"({"name":"t","arguments":{}})"},
      {R"({"name":"t","arguments":{"n":7,"s":"7"}})", R"({"name":"t","arguments":{"n":7,"s":"7"}})"},
      {R"({"name":"t","arguments":{"a":1,"a":2}})", R"({"name":"t","arguments":{"a":2}})"},
      {R"({"name":"t","extra":true})", R"({"name":"t","arguments":{}})"},
      {R"(["t",{"a":-9223372036854775808}])", R"({"name":"t","arguments":{"a":-9223372036854775808}})"},
      {R"(["t"])", R"({"name":"t","arguments":{}})"},
      {R"([])", "invalid length 0, expected struct ToolCall with 2 elements"},
      {R"({"name":"t","arguments":{"a":2.5}})", "data did not match any variant of untagged enum ToolValue"},
      {R"({"name":"t","arguments":{"a":true}})", "data did not match any variant of untagged enum ToolValue"},
      {R"({"name":"t","arguments":{"a":null}})", "data did not match any variant of untagged enum ToolValue"},
      {R"({"name":"t","arguments":{"a":9223372036854775808}})",
       "data did not match any variant of untagged enum ToolValue"},
      {R"({"arguments":{}})", "missing field `name`"},
  };
  for (const Case& c : cases) {
    // Every row must give the same answer by either route, including the repeated argument name,
    // where 2 replaces 1.
    for (bool as_value : {true, false}) {
      std::string got;
      if (as_value) {
        auto r = json::from_value<ToolCall>(*json::parse(c.input));
        got = r ? json::to_text(*r) : r.error().message;
      } else {
        auto r = json::from_text<ToolCall>(c.input);
        got = r ? json::to_text(*r) : r.error().message;
      }
      EXPECT_EQ(got, c.expected) << c.input << (as_value ? " (value)" : " (text)");
    }
  }
}

// The value route knows the length of the array and reports 3. The text route has filled both
// members when it meets a further element where the closing bracket should be, so it reports
// trailing characters without a count.
TEST(ToolCall, ArrayTooLongDependsOnTheSource) {
  EXPECT_EQ(error_of<ToolCall>(R"(["t",{},1])", true), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(error_of<ToolCall>(R"(["t",{},1])", false), "trailing characters");
}

TEST(ToolRequest, ReadsDefaultsArrayLengthsAndTypes) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"tools":[],"max_calls":1,"min_call_probability":0.5})", ""},
      {R"({"tools":[],"max_calls":1})", "missing field `min_call_probability`"},
      {R"({"tools":[]})", "missing field `max_calls`"},
      {R"({"tools":[],"max_calls":256,"min_call_probability":0})", "invalid value: integer `256`, expected u8"},
      {R"({"tools":[],"max_calls":-1,"min_call_probability":0})", "invalid value: integer `-1`, expected u8"},
      {R"({"tools":[],"max_calls":2.0,"min_call_probability":0})", "invalid type: floating point `2.0`, expected u8"},
      {R"({"tools":[],"max_calls":1,"min_call_probability":"x"})", "invalid type: string \"x\", expected f32"},
      {R"({"tools":[],"max_calls":1,"min_call_probability":0,"allowed":[1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"tools":[],"max_calls":1,"min_call_probability":0,"quote_source":null})",
       "invalid type: null, expected a string"},
      {R"({"tools":[],"max_calls":1,"min_call_probability":0,"examples":null})",
       "invalid type: null, expected a sequence"},
      {R"([[]])", "invalid length 3, expected struct ToolRequest with 6 elements"},
      {R"([[],null,""])", "invalid length 3, expected struct ToolRequest with 6 elements"},
      {R"([[],null,"",1])", "invalid length 4, expected struct ToolRequest with 6 elements"},
      {R"([])", "invalid length 0, expected struct ToolRequest with 6 elements"},
      {R"([[],null,"",1,0.5])", ""},
      {R"([[],null,"",1,0.5,[]])", ""},
      {R"([[],null,"",1,0.5,[],1])", "invalid length 7, expected fewer elements in array"},
      // Nested records: a parameter needs all four members, an example only its user text.
      {R"({"tools":[{"name":"t","description":"d","parameters":[{"name":"p","description":"d","kind":{"type":"text"}}]}],"max_calls":1,"min_call_probability":0})",
       "missing field `required`"},
      {R"({"tools":[{"name":"t","description":"d","parameters":[{"name":"p","description":"d","kind":{"type":"text"},"required":"yes"}]}],"max_calls":1,"min_call_probability":0})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"tools":[["t","d"]],"max_calls":1,"min_call_probability":0})",
       "invalid length 2, expected struct ToolSpec with 3 elements"},
      {R"({"tools":[],"max_calls":1,"min_call_probability":0,"examples":[{"user":"u"},["v"],["w",[],"r"]]})", ""},
  };
  // Only the value route is used here, so the message for seven elements is the one that carries a
  // length.
  for (const Case& c : cases) EXPECT_EQ(error_of<ToolRequest>(c.input, true), c.expected) << c.input;

  // For allowed, null means the same as leaving it out. It must not turn into an empty list, which
  // would forbid every tool instead of permitting all of them.
  auto absent = json::from_value<ToolRequest>(*json::parse(R"({"tools":[],"max_calls":1,"min_call_probability":1,"allowed":null})"));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->allowed);
  // An integer in the JSON becomes a float; 1 is exactly representable, so plain equality holds.
  EXPECT_EQ(absent->min_call_probability, 1.0f);
  EXPECT_EQ(absent->quote_source, "");
  auto empty = json::from_value<ToolRequest>(*json::parse(R"({"tools":[],"max_calls":1,"min_call_probability":1,"allowed":[]})"));
  // The outer test is for the read, the inner one for the optional: the list has to be present and
  // yet hold nothing.
  ASSERT_TRUE(empty && empty->allowed);
  EXPECT_TRUE(empty->allowed->empty());
  // The members left out must come back as empty values, not merely be accepted.
  auto example = json::from_value<ToolExample>(*json::parse(R"({"user":"u"})"));
  ASSERT_TRUE(example);
  EXPECT_TRUE(example->calls.empty());
  EXPECT_EQ(example->reply, "");
}

}  // namespace
}  // namespace avno::records
