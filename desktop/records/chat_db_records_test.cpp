/*
 * Checks how the chat records are read from JSON objects and arrays, and the exact text of
 * refusals and answers. arg_error gives the refusal text for an input, or an empty string when the
 * record is read, so each table pairs an input with the text it must yield. The texts are compared
 * whole, so renaming a record or changing its member count shows up here.
 */
#include "desktop/records/chat_db_records.h"

#include <gtest/gtest.h>

#include "assistant/records/record_test_support.h"

namespace avno::desktop {
namespace {

using records::testing::arg_error;
using records::testing::Case;

TEST(ChatDbRecords, InputsReadByTheCommonRules) {
  // With two bad members the refusal names 7, not 5, because keys are examined in byte order and
  // "keyB64" sorts before "value".
  const Case field_cases[] = {
      {R"({})", "missing field `value`"},
      {R"({"value":"v","keyB64":"k","other":[1]})", ""},
      {R"({"value":5,"keyB64":7})", "invalid type: integer `7`, expected a string"},
      {R"({"value":null,"keyB64":"k"})", "invalid type: null, expected a string"},
      {R"(5)", "invalid type: integer `5`, expected struct FieldInput"},
      {R"([])", "invalid length 0, expected struct FieldInput with 2 elements"},
      {R"(["v"])", "invalid length 1, expected struct FieldInput with 2 elements"},
      {R"(["v","k","x"])", "invalid length 3, expected fewer elements in array"},
  };
  for (const Case& c : field_cases) EXPECT_EQ(arg_error<FieldInput>(c.input), c.expected) << c.input;
  EXPECT_EQ(arg_error<PayloadEncryptInput>(R"(["v"])"),
            "invalid length 1, expected struct PayloadEncryptInput with 2 elements");
  EXPECT_EQ(arg_error<PayloadDecryptInput>(R"(["c","h"])"),
            "invalid length 2, expected struct PayloadDecryptInput with 3 elements");

  // An attachment size is a signed whole number: 1.5 is refused for its type, while -4 passes at
  // this layer.
  const Case message_cases[] = {
      {R"({"sessionUuid":"s","sender":"self","text":"t"})", ""},
      {R"(["s","self","t",null,null,null])", ""},
      {R"(["s","self","t"])", "invalid length 3, expected struct ChatMessageInsertInput with 6 elements"},
      {R"({"sessionUuid":"s","sender":"self","text":"t","attachments":[{"id":"a","kind":"image","size":1.5,"name":"n"}]})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"sessionUuid":"s","sender":"self","text":"t","attachments":["a"]})",
       "invalid type: string \"a\", expected struct ChatAttachmentInput"},
      {R"({"sessionUuid":"s","sender":"self","text":"t","attachments":[{"id":"a","kind":"image","size":-4,"name":"n"}]})", ""},
      {R"({"sessionUuid":"s","sender":"self","text":"t","sources":[5]})",
       "invalid type: integer `5`, expected internally tagged enum GroundedSourceDto"},
  };
  for (const Case& c : message_cases) EXPECT_EQ(arg_error<ChatMessageInsertInput>(c.input), c.expected) << c.input;
  // 2^63 is one more than the largest int64_t, 9223372036854775807, so it must be refused rather
  // than wrapped.
  EXPECT_EQ(arg_error<ChatSessionUpsertInput>(R"({"sessionUuid":"s","title":"t","createdAt":9223372036854775808,"updatedAt":1})"),
            "invalid value: integer `9223372036854775808`, expected i64");
  // The absent "parentMessageUuid" and "attachments" are optional and draw no refusal; the missing
  // time does, despite its default of 0 in the struct.
  EXPECT_EQ(arg_error<ChatMessageUpsertInput>(R"({"messageUuid":"m","sessionUuid":"s","sender":"self","text":"t"})"),
            "missing field `createdAt`");

  auto open = json::from_value<ChatDbOpenInput>(*json::parse(R"({"keyB64":"k","recoveryKeysB64":["a","b"]})"));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->key_b64.view(), "k");
  ASSERT_EQ(open->recovery_keys_b64.size(), 2u);
  EXPECT_EQ(open->recovery_keys_b64[1].view(), "b");
  // The list is required even when there are no earlier keys to give.
  EXPECT_EQ(arg_error<ChatDbOpenInput>(R"({"keyB64":"k"})"), "missing field `recoveryKeysB64`");
}

TEST(ChatDbRecords, Answers) {
  EXPECT_EQ(json::to_text(EncryptedPayloadDto{"ZGF0YQ==", "aGVhZA=="}), R"({"encryptedData":"ZGF0YQ==","header":"aGVhZA=="})");
  const std::uint8_t bytes[] = {0, 255, 7};
  EXPECT_EQ(byte_array_answer(bytes), "[0,255,7]");
  EXPECT_EQ(byte_array_answer({}), "[]");
}

}  // namespace
}  // namespace avno::desktop
