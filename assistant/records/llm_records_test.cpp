/*
 * Feeds JSON literals to the argument records and compares the resulting message, or "" for
 * success. The tables cover object and array forms, missing members, nulls and number ranges.
 * Separate checks then look at the values that were read and at how a message is written back.
 */
#include "assistant/records/llm_records.h"

#include <gtest/gtest.h>

namespace avno::records {
namespace {

// The error message of reading `text` as a command argument of type T, or "" on success.
template <class T>
std::string arg_error(const char* text) {
  // Two steps: text to a generic value, then value to record. The "parse: " prefix keeps a
  // malformed literal from passing as a refusal by the record. The second step compares only
  // `message`, so these expectations carry no line or column.
  auto v = json::parse(text);
  if (!v) return "parse: " + v.error().text();
  auto r = json::from_value<T>(*v);
  return r ? "" : r.error().message;
}

struct LiteralCase {
  const char* input;
  const char* expected;
};

TEST(ModelLoadAndContextParams, ReadObjectAndArrayForms) {
  // 3000000000 is a whole number but above the i32 maximum of 2147483647, so it is an invalid
  // value, whereas 1.5 is an invalid type. Null fills an optional place in an array; leaving the
  // place out does not.
  const LiteralCase load[] = {
      {R"({"model_path":"model.gguf"})", ""},
      {R"({"n_gpu_layers":2})", "missing field `model_path`"},
      {R"({"model_path":"m","n_gpu_layers":1.5})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"model_path":"m","n_gpu_layers":3000000000})", "invalid value: integer `3000000000`, expected i32"},
      {R"(["model.gguf",null,null,null])", ""},
      {R"(["model.gguf",null,null])", "invalid length 3, expected struct ModelLoadParams with 4 elements"},
      {R"({"model_path":"m","use_mmap":"yes"})", "invalid type: string \"yes\", expected a boolean"},
  };
  for (const LiteralCase& c : load) EXPECT_EQ(arg_error<ModelLoadParams>(c.input), c.expected) << c.input;

  // An empty object is valid because all four members are optional.
  const LiteralCase context[] = {
      {R"({})", ""},
      {R"([1,2,3,4])", ""},
      // The third member may be missing, the fourth may not: the missing member's position.
      {R"([1,2])", "invalid length 3, expected struct ContextParams with 4 elements"},
      {R"([1,2,3])", "invalid length 3, expected struct ContextParams with 4 elements"},
      {R"([1,2,3,4,5])", "invalid length 5, expected fewer elements in array"},
  };
  for (const LiteralCase& c : context) EXPECT_EQ(arg_error<ContextParams>(c.input), c.expected) << c.input;

  auto p = json::from_value<ModelLoadParams>(*json::parse(R"({"model_path":"model.gguf"})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->model_path, "model.gguf");
  // This tests presence, not value: an optional holding `false` or 0 would also count as set and
  // fail the check.
  EXPECT_FALSE(p->n_gpu_layers || p->use_mmap || p->use_mlock);
}

TEST(ChatRequest, ReadsMembersDefaultsAndRefusals) {
  // An integer is accepted for a float member, but `1.0` is refused for the integer `seed`. Where
  // several members are missing, the first in schema order is named, so `[{}]` reports `role`.
  // Null is fine for `tools`, an optional, but not for `messages` or `tool_calls`, which are plain
  // lists.
  const LiteralCase cases[] = {
      {R"({"messages":[]})", ""},
      {R"({"messages":null})", "invalid type: null, expected a sequence"},
      {R"({})", "missing field `messages`"},
      {R"({"messages":[],"temperature":1,"seed":-5})", ""},
      {R"({"messages":[],"seed":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"messages":[5]})", "invalid type: integer `5`, expected struct ChatMessage"},
      {R"({"messages":[{"content":"x"}]})", "missing field `role`"},
      {R"({"messages":[{}]})", "missing field `role`"},
      {R"({"messages":[{"role":"user"}]})", "missing field `content`"},
      {R"({"messages":[["user"]]})", "invalid length 1, expected struct ChatMessage with 3 elements"},
      {R"({"messages":[{"role":"u","content":"c","tool_calls":null}]})", "invalid type: null, expected a sequence"},
      {R"({"messages":[],"tools":null})", ""},
      {R"({"messages":[],"tools":"x"})", "invalid type: string \"x\", expected struct ToolRequest"},
      {R"({"messages":[],"image_paths":null,"stop_sequences":["a"]})", ""},
      // 16 elements: no tools; 15: the grammar is missing.
      {R"([[],null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])", ""},
      {R"([[],null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 15, expected struct ChatRequest with 17 elements"},
      {R"([[],null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,1])",
       "invalid length 18, expected fewer elements in array"},
  };
  for (const LiteralCase& c : cases) EXPECT_EQ(arg_error<ChatRequest>(c.input), c.expected) << c.input;

  // The message is a two-element array, so `tool_calls` takes its default, an empty list.
  auto r = json::from_value<ChatRequest>(*json::parse(R"({"messages":[["user","Hi"]],"temperature":1})"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->messages.size(), 1u);
  EXPECT_TRUE(r->messages[0].tool_calls.empty());
  // Comparing an optional with a plain value is false when it is empty, so this also proves that
  // the member was set.
  EXPECT_EQ(r->temperature, 1.0f);
  EXPECT_FALSE(r->tools);
}

TEST(ChatMessage, WritesToolCallsOnlyWhenThereAreSome) {
  // The list is present but empty on input; the text written from it must drop the key.
  auto m = json::from_value<ChatMessage>(*json::parse(R"({"role":"user","content":"Hi","tool_calls":[]})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(json::to_text(*m), R"({"role":"user","content":"Hi"})");
  // `b` is added before `a`, yet the expected text has `a` first: arguments are written in key
  // order, not in the order given.
  m->tool_calls.push_back(ToolCall{"n", {{"b", ToolValue{2}}, {"a", ToolValue{std::string("x")}}}});
  EXPECT_EQ(json::to_text(*m), R"({"role":"user","content":"Hi","tool_calls":[{"name":"n","arguments":{"a":"x","b":2}}]})");
}

}  // namespace
}  // namespace avno::records
