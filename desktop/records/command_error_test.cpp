/*
 * Pins the exact JSON text of command errors and the joining of cause texts.
 */
#include "desktop/records/command_error.h"

#include <gtest/gtest.h>

#include "libs/json/writer.h"

namespace avno::desktop {
namespace {

TEST(CommandError, WrittenWithMessageFirstAndNameAlwaysPresent) {
  struct Case {
    CommandError error;
    const char* expected;
  };
  // The inputs hold a quote, a backslash and a newline to check escaping; the raw string literals
  // show the escaped form, so \n in them is two characters.
  const Case cases[] = {
      {CommandError::named("db_thread", "Chat DB task failed"),
       R"({"message":"Chat DB task failed","name":"db_thread"})"},
      {CommandError::unnamed("a\"b"), R"({"message":"a\"b","name":null})"},
      {CommandError::unnamed(""), R"({"message":"","name":null})"},
      {CommandError::named("refused.undo_stale", "back\\slash\nline"),
       R"({"message":"back\\slash\nline","name":"refused.undo_stale"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::write(command_error_to_json(c.error)), c.expected);
  }
}

TEST(CommandError, CausesJoinWithColons) {
  const std::string_view texts[] = {"save failed", "transaction aborted", "disk full"};
  EXPECT_EQ(error_chain_message(texts), "save failed: transaction aborted: disk full");
  // No texts give an empty message, without a stray separator.
  EXPECT_EQ(error_chain_message({}), "");
}

}  // namespace
}  // namespace avno::desktop
