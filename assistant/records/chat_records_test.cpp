/*
 * Pins the JSON text of the chat records from both sides. The StoredAttachments tests cover which
 * inputs are accepted, the start of each refusal message and the exact stored output; the
 * ChatViews test covers the keys, nulls and empty lists of the views. Expected texts are compared
 * literally, so a renamed or reordered field fails here.
 */
#include "assistant/records/chat_records.h"

#include <gtest/gtest.h>

#include "assistant/records/record_test_support.h"

namespace avno::records {
namespace {

using List = std::vector<StoredAttachment>;

// Gives an empty string when the text is accepted. The expected beginnings below are not empty, so
// an input that wrongly parses fails its case.
std::string read_error(const std::string& text) {
  auto r = parse_stored_attachments(text);
  return r ? "" : r.error().message;
}

TEST(StoredAttachments, ReadsBothFormsAndAnyKeyOrder) {
  auto empty = parse_stored_attachments(" [] ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Keys may come in any order, and the unknown key "extra" is skipped instead of failing the
  // read.
  auto free_order = parse_stored_attachments(R"([{"kind":"image","id":"a","encrypted_name":"x","size":5,"extra":1}])");
  ASSERT_TRUE(free_order) << free_order.error().text();
  EXPECT_EQ(*free_order, (List{{"a", AttachmentKind::Image, 5, "x"}}));

  // One list may mix both forms: the first element gives its values by position, the second by key
  // with the kind as an object. The size of -1 shows that reading sets no lower bound of zero.
  auto array_form = parse_stored_attachments(R"([["a","document",-1,"x"],{"id":"b","kind":{"image":null},"size":0,"encrypted_name":"y"}])");
  ASSERT_TRUE(array_form) << array_form.error().text();
  EXPECT_EQ(*array_form, (List{{"a", AttachmentKind::Document, -1, "x"}, {"b", AttachmentKind::Image, 0, "y"}}));
}

TEST(StoredAttachments, RefusesBadElementsAsAWhole) {
  struct Case {
    std::string input;
    std::string starts_with;
  };
  // The size 9223372036854775808 is one more than the largest signed 64-bit value, so it must be
  // refused and not wrapped.
  const Case cases[] = {
      {R"([{"id":"a","kind":"pdf","size":5,"encrypted_name":"x"}])", "unknown variant `pdf`, expected `image` or `document`"},
      {R"([{"id":"a","kind":"image","encrypted_name":"x"}])", "missing field `size`"},
      {R"([{"id":"a","kind":"image","size":1,"size":2,"encrypted_name":"x"}])", "duplicate field `size`"},
      {R"([{"id":"a","kind":"image","size":9223372036854775808,"encrypted_name":"x"}])", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"([{"id":"a","kind":"image","size":1.5,"encrypted_name":"x"}])", "invalid type: floating point `1.5`"},
      {R"([["a","image",5]])", "invalid length 3, expected struct StoredAttachment with 4 elements"},
      {R"([["a","image",5,"x","y"]])", "trailing characters"},
      {R"(["a"])", "invalid type: string \"a\", expected struct StoredAttachment"},
      {R"([{"id":"a","kind":5,"size":1,"encrypted_name":"x"}])", "invalid type"},
      {R"([] x)", "trailing characters"},
  };
  for (const Case& c : cases) {
    const std::string error = read_error(c.input);
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test; some messages go on after the expected part.
    EXPECT_EQ(error.rfind(c.starts_with, 0), 0u) << c.input << " -> " << error;
  }
}

TEST(StoredAttachments, WritesCompactInFieldOrder) {
  const List two{{"a", AttachmentKind::Image, 5, "enc:v1:x"}, {"b", AttachmentKind::Document, 7, "enc:v1:y"}};
  EXPECT_EQ(write_stored_attachments(two),
            R"([{"id":"a","kind":"image","size":5,"encrypted_name":"enc:v1:x"},{"id":"b","kind":"document","size":7,"encrypted_name":"enc:v1:y"}])");
}

TEST(ChatViews, WriteAbsentValuesAsNullAndEmptyLists) {
  EXPECT_EQ(json::to_text(ChatSessionPreviewDto{"s", "t", 1, 2, std::nullopt}),
            R"({"sessionUuid":"s","title":"t","createdAt":1,"updatedAt":2,"lastMessagePreview":null})");
  ChatMessageDto message{"m", "s", std::nullopt, "self", "hi", 3, {{"a", "image", 5, "enc:v1:x"}}, {}};
  EXPECT_EQ(json::to_text(message),
            R"({"messageUuid":"m","sessionUuid":"s","parentMessageUuid":null,"sender":"self","text":"hi","createdAt":3,)"
            R"("attachments":[{"id":"a","kind":"image","size":5,"name":"enc:v1:x"}],"sources":[]})");
  // The nested message must be written exactly as it is on its own, so the expected text is built
  // from the same call.
  const std::string reply = json::to_text(FinishReplyDto{message, std::nullopt});
  EXPECT_EQ(reply, R"({"message":)" + json::to_text(message) + R"(,"toolTurn":null})");
  const std::string offered = json::to_text(FinishReplyDto{message, ToolTurnView{ToolTurnUndo::available, ToolTurnConfirm::offered, false}});
  EXPECT_NE(offered.find(R"("toolTurn":{"undo":"available","confirm":"offered","canRetry":false})"), std::string::npos) << offered;
}

}  // namespace
}  // namespace avno::records
