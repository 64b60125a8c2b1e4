#include "assistant/records/conversation_state_records.h"

#include <gtest/gtest.h>

namespace avno::records {
namespace {

const json::Uuid kSession = *json::Uuid::parse("11111111-1111-4111-8111-111111111111");
const std::string kSessionText = "11111111-1111-4111-8111-111111111111";

std::string evidence(int n, std::size_t fingerprint = 64) {
  return "{\"assistant_message_uuid\":\"00000000-0000-4000-8000-00000000000" + std::to_string(n) +
         "\",\"prefix_fingerprint\":\"" + std::string(fingerprint, 'a') + "\",\"passages\":[{}]}";
}

TEST(ConversationStateRecordTest, WritesInDeclaredOrder) {
  ConversationStateRecord record;
  record.session_uuid = kSession;
  EXPECT_EQ(write_conversation_state_json(record),
            "{\"format_version\":2,\"session_uuid\":\"" + kSessionText + "\",\"summary\":null,\"evidence\":[]}");
  record.summary = Summary{kSession, std::string(64, 'f'), "memo"};
  const auto text = write_conversation_state_json(record);
  auto back = decode_conversation_state_record(text, kSession);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->summary, record.summary);
  EXPECT_TRUE(decode_conversation_state_record(text + "\n", kSession));
  EXPECT_FALSE(decode_conversation_state_record(text + "x", kSession));
}

TEST(ConversationStateRecordTest, AcceptanceRules) {
  const std::string head = "{\"session_uuid\":\"" + kSessionText + "\",";
  for (const char* version : {"1", "3", "2.0", "\"2\""})
    EXPECT_FALSE(decode_conversation_state_record(head + "\"format_version\":" + version + "}", kSession)) << version;
  EXPECT_FALSE(decode_conversation_state_record(
      "{\"format_version\":2,\"session_uuid\":\"11111111-1111-4111-8111-111111111112\"}", kSession));
  EXPECT_FALSE(decode_conversation_state_record(
      "{\"format_version\":2,\"session_uuid\":\"11111111-1111-4111-8111-111111111111\"" + std::string(32768, ' ') + "}",
      kSession));

  auto no_text = decode_conversation_state_record(
      head + "\"format_version\":2,\"summary\":{\"covered_boundary_message_uuid\":\"" + kSessionText +
          "\",\"covered_prefix_fingerprint\":\"x\"},\"evidence\":[" + evidence(1) + "]}",
      kSession);
  ASSERT_TRUE(no_text);
  EXPECT_FALSE(no_text->summary);
  EXPECT_EQ(no_text->evidence.size(), 1u);

  std::string list;
  for (int i = 1; i <= 9; ++i) list += (i > 1 ? "," : "") + evidence(i);
  EXPECT_TRUE(decode_conversation_state_record(head + "\"format_version\":2,\"evidence\":[" + list + "]}", kSession)
                  ->evidence.empty());
  auto kept = decode_conversation_state_record(
      head + "\"format_version\":2,\"evidence\":[" + evidence(1) + "," + evidence(1) + "," + evidence(2, 63) + "," +
          evidence(3) + "]}",
      kSession);
  EXPECT_EQ(kept->evidence.size(), 2u);
}

TEST(LookupExcerptTest, MembersInByteOrder) {
  const LookupExcerpt e{kSession, "user", 0, 3, "h\xc3\xa9", false};
  EXPECT_EQ(json::write(serialize_transcript_excerpt(e)),
            "{\"end_utf8\":3,\"message_uuid\":\"" + kSessionText +
                "\",\"speaker\":\"user\",\"start_utf8\":0,\"text\":\"h\xc3\xa9\",\"truncated\":false}");
}

}  // namespace
}  // namespace avno::records
