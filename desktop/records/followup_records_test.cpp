/*
 * Checks the three inputs against exact refusal texts, in object and in array form. Cases for
 * single values leave out the other members, since a bad value is reported ahead of a missing one.
 * The follow-up test also reads whole requests and compares the UUIDs they hold.
 */
#include "desktop/records/followup_records.h"

#include <gtest/gtest.h>

#include "assistant/records/record_test_support.h"

namespace avno::desktop {
namespace {

using records::testing::arg_error;
using records::testing::Case;

TEST(RetrieveAndFinishInputs, ReadByTheCommonRules) {
  // 4294967296 is 2^32, one past the uint32_t maximum of 4294967295. A number written as 1.0 is
  // refused even though it is whole, because the way it is written decides its type.
  const Case retrieve[] = {
      {R"({"query":"q","enabledStableIds":[],"enabledNoteCollectionIds":[],"maxContextUtf8Bytes":6000,"retrievalEpoch":0})", ""},
      {R"({"query":"q","enabledStableIds":[],"enabledNoteCollectionIds":[],"retrievalEpoch":0})",
       "missing field `maxContextUtf8Bytes`"},
      {R"({"maxContextUtf8Bytes":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"maxContextUtf8Bytes":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"retrievalEpoch":-1})", "invalid value: integer `-1`, expected u64"},
      {R"(["q",[],[],1])", "invalid length 4, expected struct RetrieveRequest with 5 elements"},
      {R"(["q",[],[],1,2,3])", "invalid length 6, expected fewer elements in array"},
  };
  for (const Case& c : retrieve) EXPECT_EQ(arg_error<RetrieveRequest>(c.input), c.expected) << c.input;

  // An empty text is accepted at this layer; a missing one is refused.
  const Case finish[] = {
      {R"({"preparationToken":"t"})", "missing field `text`"},
      {R"({"text":"x"})", "missing field `preparationToken`"},
      {R"({"preparationToken":"t","text":""})", ""},
      {R"(["t"])", "invalid length 1, expected struct FinishReplyInput with 2 elements"},
  };
  for (const Case& c : finish) EXPECT_EQ(arg_error<FinishReplyInput>(c.input), c.expected) << c.input;
}

TEST(FollowupRequest, CandidatesOptionalAndUuidForms) {
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // Left without its closing brace so that each case can add "candidates" before closing the
  // object.
  const std::string base = R"({"token":"t","sessionUuid":")" + id +
                           R"(","path":[],"question":"q","enabledStableIds":[],"enabledNoteCollectionIds":[],"cancellationEpoch":1)";
  // Leaving "candidates" out and giving null are both accepted in an object, but an array without
  // its last element is refused, having seven of eight.
  const Case cases[] = {
      {base + "}", ""},
      {base + R"(,"candidates":null})", ""},
      {base + R"(,"candidates":{"referenced":[],"searched":[],"maxUtf8Bytes":1}})", ""},
      {R"({"token":"t","sessionUuid":")" + id + R"(","path":[],"question":"q","enabledStableIds":[],"enabledNoteCollectionIds":[]})",
       "missing field `cancellationEpoch`"},
      {R"(["t",")" + id + R"(",[],"q",[],[],1])", "invalid length 7, expected struct Request with 8 elements"},
      {R"({"sessionUuid":12})", "invalid type: integer `12`, expected a formatted UUID string"},
  };
  for (const Case& c : cases) EXPECT_EQ(arg_error<followup::Request>(c.input), c.expected) << c.input;

  // Upper case, braces, a URN prefix and missing hyphens are all spellings of the same UUID, so
  // each must compare equal to the value parsed from id.
  const std::string forms[] = {"67E55044-10B1-426F-9247-BB680E5FE0C8", "{" + id + "}", "URN:UUID:" + id,
                               "67e5504410b1426f9247bb680e5fe0c8"};
  const auto expected = json::Uuid::parse(id).value();
  for (const auto& f : forms) {
    auto r = json::from_value<followup::Request>(*json::parse(
        R"({"token":"t","sessionUuid":")" + f +
        R"(","path":[],"question":"q","enabledStableIds":[],"enabledNoteCollectionIds":[],"cancellationEpoch":1})"));
    ASSERT_TRUE(r) << f << ": " << r.error().message;
    EXPECT_EQ(r->session_uuid, expected) << f;
    EXPECT_FALSE(r->candidates);
  }
  // The last group has 11 digits instead of 12, which shows that the elements of "path" are parsed
  // as UUIDs too.
  auto bad = arg_error<followup::Request>(R"({"path":["67e55044-10b1-426f-9247-bb680e5fe0c"]})");
  EXPECT_EQ(bad.rfind("UUID parsing failed: ", 0), 0u) << bad;
}

}  // namespace
}  // namespace avno::desktop
