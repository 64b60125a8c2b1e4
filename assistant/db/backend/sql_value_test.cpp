/*
 * Checks the debug form of each SqlValue variant, the typed row accessors with their error texts,
 * and the conversions for UUIDs and senders. The values are built in memory, so no database is
 * needed.
 */
#include "assistant/db/backend/sql_value.h"

#include <gtest/gtest.h>

namespace avno::db {
namespace {

TEST(SqlValue, DebugForms) {
  EXPECT_EQ(sql_value_debug(SqlNull{}), "Null");
  EXPECT_EQ(sql_value_debug(std::int64_t{42}), "Integer(42)");
  EXPECT_EQ(sql_value_debug(std::int64_t{-1}), "Integer(-1)");
  // The quote and the line break must both come out escaped, which keeps the debug form on one
  // line.
  EXPECT_EQ(sql_value_debug(std::string("a\"b\n")), "Text(\"a\\\"b\\n\")");
  EXPECT_EQ(sql_value_debug(SqlBlob{1, 2, 3}), "Blob([1, 2, 3])");
  EXPECT_EQ(sql_value_debug(SqlBlob{}), "Blob([])");
}

TEST(SqlValue, AccessorsCheckTheColumnAndItsVariant) {
  // One column for each variant, at indexes 0 to 3, so column 4 is the first one missing.
  const SqlRow row = {std::int64_t{1}, std::string("t"), SqlNull{}, SqlBlob{9}};
  EXPECT_EQ(row_integer(row, 0).value(), 1);
  EXPECT_EQ(row_text(row, 1).value(), "t");
  EXPECT_EQ(row_optional_text(row, 1).value(), std::optional<std::string>("t"));
  // Null reads as an empty optional here, while row_text on the same column fails below.
  EXPECT_EQ(row_optional_text(row, 2).value(), std::nullopt);
  EXPECT_EQ(row_blob(row, 3).value(), SqlBlob{9});

  const std::pair<ChatDbError, std::string_view> failures[] = {
      {row_optional_text(row, 0).error(), "row error: expected optional text at column 0, got Integer(1)"},
      {row_integer(row, 1).error(), "row error: expected integer at column 1, got Text(\"t\")"},
      {row_text(row, 2).error(), "row error: expected text at column 2, got Null"},
      {row_blob(row, 0).error(), "row error: expected blob at column 0, got Integer(1)"},
      {row_integer(row, 4).error(), "row error: missing column 4"},
      {row_blob(row, 9).error(), "row error: missing column 9"},
  };
  // A missing column and a wrong type share the code Row, so only the text tells them apart.
  for (const auto& [error, text] : failures) {
    EXPECT_EQ(error.code, ChatDbError::Code::Row);
    EXPECT_EQ(error.text(), text);
  }
}

TEST(SqlValue, UuidTextAndSender) {
  // Parsed from upper case on purpose: the stored text must be lower case whatever the input was.
  const auto uuid = json::Uuid::parse("0F8E5A34-1B2C-4D3E-8F90-A1B2C3D4E5F6").value();
  EXPECT_EQ(optional_uuid_text(uuid), SqlValue(std::string("0f8e5a34-1b2c-4d3e-8f90-a1b2c3d4e5f6")));
  EXPECT_EQ(optional_uuid_text(std::nullopt), SqlValue(SqlNull{}));
  EXPECT_EQ(parse_sender("self").value(), MessageSender::Self);
  EXPECT_EQ(parse_sender("other").value(), MessageSender::Other);
  EXPECT_EQ(parse_sender("Self").error().text(), "invalid sender: Self");
  EXPECT_EQ(parse_sender("assistant").error().code, ChatDbError::Code::InvalidSender);
}

}  // namespace
}  // namespace avno::db
