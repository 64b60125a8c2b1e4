/*
 * Checks the conversation request against exact refusal texts and the answer against its exact
 * JSON. The request helper supplies a complete object that cases can extend, while many refusal
 * cases give only the member under test. That works because a bad value is reported before any
 * missing member.
 */
#include "desktop/records/conversation_records.h"

#include <gtest/gtest.h>

#include "assistant/records/record_test_support.h"

namespace avno::desktop::conversation {
namespace {

using records::testing::arg_error;
using records::testing::Case;

const std::string kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The eight required members, with `patch` spliced in before the closing brace.
std::string request(const std::string& patch = "") {
  // A patch must start with a comma, as in ,"historyQuery":null, because it directly follows the
  // last member.
  return R"({"sessionUuid":")" + kId + R"(","path":[")" + kId +
         R"("],"system":"s","current":"c","expectedUserText":"c","maxTokens":512,"preparationToken":"t","cancellationEpoch":0)" +
         patch + "}";
}

TEST(ConversationRequest, ReadsTheElevenMembers) {
  // Unknown keys are skipped in the request itself, as "extra" shows, but refused inside
  // "groundingCandidates", as "x" shows. The array form needs exactly eleven elements: ten and
  // twelve are both refused.
  const Case cases[] = {
      {request(), ""},
      {request(R"(,"historyQuery":null,"groundingCandidates":null,"resolutionToken":null,"extra":[1])"), ""},
      {R"({})", "missing field `sessionUuid`"},
      {R"({"sessionUuid":")" + kId + R"(","path":[],"system":"s","current":"c","expectedUserText":"c","maxTokens":1,"preparationToken":"t"})",
       "missing field `cancellationEpoch`"},
      {R"({"sessionUuid":7})", "invalid type: integer `7`, expected a formatted UUID string"},
      {R"({"path":[5]})", "invalid type: integer `5`, expected a formatted UUID string"},
      {R"({"maxTokens":null})", "invalid type: null, expected usize"},
      {R"({"system":null})", "invalid type: null, expected a string"},
      {R"({"groundingCandidates":"x"})", "invalid type: string \"x\", expected struct GroundingCandidates"},
      {R"({"groundingCandidates":{"referenced":[],"searched":[],"maxUtf8Bytes":1,"x":0}})",
       "unknown field `x`, expected one of `referenced`, `searched`, `maxUtf8Bytes`"},
      // Keys are examined in byte order: "cancellationEpoch" before "sessionUuid".
      {R"({"sessionUuid":7,"cancellationEpoch":-1})", "invalid value: integer `-1`, expected u64"},
      {R"([")" + kId + R"(",[],"s","c","c",null,null,5,"t",0])", "invalid length 10, expected struct Request with 11 elements"},
      // A bad element is reported before a missing one.
      {R"([1,2,3,4,5,6,7,8,9,10])", "invalid type: integer `1`, expected a formatted UUID string"},
      {R"([")" + kId + R"(",[],"s","c","c",null,null,5,"t",0,null,12])", "invalid length 12, expected fewer elements in array"},
      {R"([")" + kId + R"(",[],"s","c","c",null,null,5,"t",0,null])", ""},
      {R"("x")", "invalid type: string \"x\", expected struct Request"},
  };
  for (const Case& c : cases) EXPECT_EQ(arg_error<Request>(c.input), c.expected) << c.input;
  // Only the start is compared, which leaves the rest of the UUID parser's message free to change.
  auto bad_uuid = arg_error<Request>(R"({"sessionUuid":"x"})");
  EXPECT_EQ(bad_uuid.rfind("UUID parsing failed: ", 0), 0u) << bad_uuid;

  auto r = json::from_value<Request>(*json::parse(request()));
  ASSERT_TRUE(r);
  // Optional members that are absent are read as empty optionals, not as empty strings or records.
  EXPECT_FALSE(r->history_query || r->grounding_candidates || r->resolution_token);
  EXPECT_EQ(r->max_tokens, 512u);
}

TEST(PreparedConversation, WritesTokenThenMessages) {
  // The third member of each message is empty and must not appear in the text. The token comes
  // first although "messages" sorts before it, so the record is written in schema order.
  PreparedConversation p{"tok", {records::ChatMessage{"system", "s", {}}, records::ChatMessage{"user", "u", {}}}};
  EXPECT_EQ(json::to_text(p),
            R"({"preparationToken":"tok","messages":[{"role":"system","content":"s"},{"role":"user","content":"u"}]})");
}

}  // namespace
}  // namespace avno::desktop::conversation
