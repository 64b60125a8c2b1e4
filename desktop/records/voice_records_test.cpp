/*
 * Pins how the dictation anchor is read, with the exact refusals, and how the voice and model
 * answers are written. The anchor is read from an already parsed value, so its errors carry no
 * line or column.
 */
#include "desktop/records/voice_records.h"

#include <gtest/gtest.h>

#include "desktop/records/model_records.h"
#include "assistant/records/record_test_support.h"

namespace avno::desktop {
namespace {

using records::testing::arg_error;
using records::testing::Case;

TEST(Insertion, ReadsTheAnchor) {
  // An extra array element is refused, while the unknown member "caret" is ignored. A bad value is
  // reported before missing members, and of two bad values the first in the text is named.
  // 4294967296 is 2^32, one more than a u32 can hold.
  const Case cases[] = {
      {R"(["field",3,0,5])", ""},
      {R"(["field",3,0])", "invalid length 3, expected struct Insertion with 4 elements"},
      {R"(["field",3,0,5,6])", "invalid length 5, expected fewer elements in array"},
      {R"({"destination":"f","revision":1,"startUtf16":0})", "missing field `endUtf16`"},
      {R"({"destination":"f","startUtf16":0})", "missing field `revision`"},
      {R"({"revision":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"startUtf16":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"revision":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"destination":5,"revision":"x"})", "invalid type: integer `5`, expected a string"},
      {R"({"destination":"f","revision":1,"startUtf16":0,"endUtf16":2,"caret":9})", ""},
      {R"("f")", "invalid type: string \"f\", expected struct Insertion"},
  };
  for (const Case& c : cases) EXPECT_EQ(arg_error<Insertion>(c.input), c.expected) << c.input;
  auto a = json::from_value<Insertion>(*json::parse(R"(["field",3,0,5])"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->destination, "field");
  EXPECT_EQ(a->revision, 3u);
  EXPECT_EQ(a->end_utf16, 5u);
}

// An absent optional is written as null, both inside a record and as the whole answer.
TEST(VoiceAndModelAnswers, WriteEveryMemberInOrder) {
  EXPECT_EQ(json::to_text(VoiceInsertResult{"hello", 5}), R"({"text":"hello","caretUtf16":5})");
  EXPECT_EQ(json::to_text(VoiceRunResult{"t", true, std::nullopt}), R"({"text":"t","incomplete":true,"warning":null})");
  EXPECT_EQ(json::to_text(ModelStatus{"/a/model.gguf", std::nullopt, false}),
            R"({"modelPath":"/a/model.gguf","mmprojPath":null,"downloaded":false})");
  EXPECT_EQ(json::to_text(std::optional<std::string>{}), "null");
}

}  // namespace
}  // namespace avno::desktop
