#include "assistant/records/conversation_state_records.h"

#include <gtest/gtest.h>

#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace avno::records {
namespace {

const json::Uuid kSession = *json::Uuid::parse("11111111-1111-4111-8111-111111111111");
const std::string kSessionText = "11111111-1111-4111-8111-111111111111";

// The passages' own acceptance belongs to the grounding code; here a list is acceptable unless
// its first passage has cleaning version 2.
bool acceptable(std::span<const IncludedPassage> passages) {
  return !passages.empty() && passages.front().cleaning_version != 2;
}

std::optional<ConversationStateRecord> decode(std::string_view text) {
  return decode_conversation_state_record(text, kSession, acceptable);
}

std::string passage_json(std::uint32_t cleaning_version = 1) {
  return json::to_text(IncludedPassage{{PackPassageLocator{"simplewiki", std::string(64, 'b'), 3}},
                                       cleaning_version,
                                       {{0, 5, std::string(64, 'c')}}});
}

std::string uuid_text(int n) { return "00000000-0000-4000-8000-00000000000" + std::to_string(n); }

std::string evidence(int n, std::size_t fingerprint = 64, std::uint32_t cleaning_version = 1) {
  return "{\"assistant_message_uuid\":\"" + uuid_text(n) + "\",\"prefix_fingerprint\":\"" +
         std::string(fingerprint, 'a') + "\",\"passages\":[" + passage_json(cleaning_version) + "]}";
}

TEST(ConversationStateRecordTest, WritesInDeclaredOrder) {
  ConversationStateRecord record;
  record.session_uuid = kSession;
  EXPECT_EQ(write_conversation_state_json(record),
            "{\"format_version\":2,\"session_uuid\":\"" + kSessionText + "\",\"summary\":null,\"evidence\":[]}");
  record.summary = Summary{kSession, std::string(64, 'f'), "memo"};
  const auto text = write_conversation_state_json(record);
  auto back = decode(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->summary, record.summary);
  EXPECT_TRUE(decode(text + "\n"));
  EXPECT_FALSE(decode(text + "x"));
}

TEST(ConversationStateRecordTest, AcceptanceRules) {
  const std::string head = "{\"session_uuid\":\"" + kSessionText + "\",";
  for (const char* version : {"1", "3", "2.0", "\"2\""})
    EXPECT_FALSE(decode(head + "\"format_version\":" + version + "}")) << version;
  EXPECT_FALSE(decode(
      "{\"format_version\":2,\"session_uuid\":\"11111111-1111-4111-8111-111111111112\"}"));
  EXPECT_FALSE(decode(
      "{\"format_version\":2,\"session_uuid\":\"11111111-1111-4111-8111-111111111111\"" + std::string(32768, ' ') + "}"));

  auto no_text = decode(
      head + "\"format_version\":2,\"summary\":{\"covered_boundary_message_uuid\":\"" + kSessionText +
          "\",\"covered_prefix_fingerprint\":\"x\"},\"evidence\":[" + evidence(1) + "]}");
  ASSERT_TRUE(no_text);
  EXPECT_FALSE(no_text->summary);
  EXPECT_EQ(no_text->evidence.size(), 1u);

  std::string list;
  for (int i = 1; i <= 9; ++i) list += (i > 1 ? "," : "") + evidence(i);
  EXPECT_TRUE(decode(head + "\"format_version\":2,\"evidence\":[" + list + "]}")
                  ->evidence.empty());
  auto kept = decode(
      head + "\"format_version\":2,\"evidence\":[" + evidence(1) + "," + evidence(1) + "," + evidence(2, 63) + "," +
          evidence(3) + "]}");
  EXPECT_EQ(kept->evidence.size(), 2u);
}

// Each entry is read as AnswerEvidence, in either form, and kept in its object form only when its
// passages are acceptable; a refused entry takes no place and does not hide a later valid entry
// of the same answer.
TEST(ConversationStateRecordTest, EvidenceEntriesAreReadAndCheckedOneByOne) {
  // Kept entries are generic JSON objects, whose members print in byte order of their keys.
  auto stored_form = [](const std::string& text) { return json::write(*json::parse(text)); };
  const std::string head = "{\"format_version\":2,\"session_uuid\":\"" + kSessionText + "\",\"evidence\":[";
  const std::string array_form =
      "[\"" + uuid_text(4) + "\",\"" + std::string(64, 'a') + "\",[" + passage_json() + "]]";
  auto state = decode(head + evidence(1, 64, 2) + "," + evidence(1) + "," + array_form + "," +
                      "{\"assistant_message_uuid\":\"" + uuid_text(5) + "\",\"passages\":[]}," +
                      "[\"" + uuid_text(6) + "\",\"" + std::string(64, 'a') + "\"]," + evidence(7) + "]}");
  ASSERT_TRUE(state);
  ASSERT_EQ(state->evidence.size(), 3u);
  EXPECT_EQ(json::write(state->evidence[0]), stored_form(evidence(1)));
  EXPECT_EQ(json::write(state->evidence[1]), stored_form(evidence(4)));  // written back as an object
  EXPECT_EQ(json::write(state->evidence[2]), stored_form(evidence(7)));
  // An entry whose passages are refused is dropped; the list keeps no trace of it.
  EXPECT_TRUE(decode(head + evidence(2, 64, 2) + "]}")->evidence.empty());
}

TEST(LookupExcerptTest, MembersInByteOrder) {
  const LookupExcerpt e{kSession, "user", 0, 3, "h\xc3\xa9", false};
  EXPECT_EQ(json::write(serialize_transcript_excerpt(e)),
            "{\"end_utf8\":3,\"message_uuid\":\"" + kSessionText +
                "\",\"speaker\":\"user\",\"start_utf8\":0,\"text\":\"h\xc3\xa9\",\"truncated\":false}");
}

}  // namespace
}  // namespace avno::records
