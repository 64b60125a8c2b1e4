/*
 * Pins the exact JSON text of generation summaries, tool outcomes and finish reasons. The
 * comparisons are on whole strings, so a change in key order, spacing, null handling or number
 * format fails here.
 */
#include "assistant/records/generation_records.h"

#include <gtest/gtest.h>

#include <cmath>

namespace avno::records {
namespace {

TEST(GenerationSummary, WritesEveryKeyWithNullForAbsentValues) {
  // The token counts, time and tools are left unset, to show that an empty optional is written as
  // null and its key is kept.
  GenerationSummary s;
  s.job_id = 3;
  s.finish_reason = FinishReason::eog;
  EXPECT_EQ(json::to_text(s),
            R"({"job_id":3,"prompt_tokens":null,"generated_tokens":null,"total_time_ms":null,)"
            R"("finish_reason":"eog","tools":null})");
}

TEST(GenerationSummary, WritesToolOutcomes) {
  // The time of 9000000000 does not fit in 32 bits, so this also guards the 64-bit width of
  // `total_time_ms`. Zero generated tokens must print as 0, distinct from null.
  GenerationSummary s{.job_id = -1,
                      .prompt_tokens = 12,
                      .generated_tokens = 0,
                      .total_time_ms = 9000000000,
                      .finish_reason = FinishReason::stop_sequence,
                      .tools = ToolOutcome{}};
  // "title" is given before "n", yet the expected text has "n" first: arguments are written in
  // name order.
  s.tools->calls.push_back(ToolCall{"add", {{"title", ToolValue{std::string("milk")}}, {"n", ToolValue{2}}}});
  s.tools->abstained = true;
  s.tools->rejected_steps = 4;
  EXPECT_EQ(json::to_text(s),
            R"({"job_id":-1,"prompt_tokens":12,"generated_tokens":0,"total_time_ms":9000000000,)"
            R"("finish_reason":"stop_sequence","tools":{"calls":[{"name":"add","arguments":{"n":2,"title":"milk"}}],)"
            R"("call_probability":null,"abstained":true,"rejected_steps":4}})");
}

TEST(ToolOutcome, CallProbabilityAsShortestFloatOrNull) {
  struct Case {
    std::optional<float> p;
    const char* expected;
  };
  // 0.1f must print as 0.1, not as the longer digits of its value widened to double. NaN and
  // infinity have no JSON number, so they share null with the absent value.
  const Case cases[] = {{0.5f, "0.5"}, {1.0f, "1.0"}, {0.1f, "0.1"}, {std::nanf(""), "null"},
                        {INFINITY, "null"}, {std::nullopt, "null"}};
  for (const Case& c : cases) {
    ToolOutcome o;
    o.call_probability = c.p;
    EXPECT_EQ(json::to_text(o), std::string(R"({"calls":[],"call_probability":)") + c.expected +
                                    R"(,"abstained":false,"rejected_steps":0})");
  }
}

TEST(FinishReason, WritesEachName) {
  const std::pair<FinishReason, const char*> cases[] = {
      {FinishReason::eog, "\"eog\""},
      {FinishReason::stop_sequence, "\"stop_sequence\""},
      {FinishReason::output_limit, "\"output_limit\""},
      {FinishReason::context_limit, "\"context_limit\""},
      {FinishReason::unknown, "\"unknown\""}};
  for (const auto& [reason, text] : cases) EXPECT_EQ(json::to_text(reason), text);
}

}  // namespace
}  // namespace avno::records
