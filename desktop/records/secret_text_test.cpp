/*
 * Checks that key text stays out of refusals and that a SecretText is empty once moved from or
 * wiped. The refusal cases go through Confidential<FieldInput>, so both the refusal for the whole
 * record and those for its members are covered.
 */
#include "desktop/records/secret_text.h"

#include <gtest/gtest.h>

#include "desktop/records/chat_db_records.h"

namespace avno::desktop {
namespace {

// Gives "" when the record is read, else the refusal. The parse result is used unchecked, so the
// text must be valid JSON.
std::string arg_error_of_confidential(const std::string& text) {
  auto v = json::parse(text);
  auto r = json::from_value<Confidential<FieldInput>>(*v);
  return r ? "" : r.error().message;
}

TEST(SecretText, RefusalsNeverShowTheKeyText) {
  const std::string key = "c2VjcmV0LWtleS1ieXRlcw==";
  const std::string cases[] = {
      "\"" + key + "\"",                                  // the whole input as a string
      R"({"value":5,"keyB64":")" + key + "\"}",            // another member fails
      R"({"keyB64":")" + key + "\"}",                      // a missing member
      R"([")" + key + "\"]",                               // too short an array
  };
  for (const auto& c : cases) {
    const std::string error = arg_error_of_confidential(c);
    EXPECT_FALSE(error.empty()) << c;
    EXPECT_EQ(error.find(key), std::string::npos) << error;
  }
  EXPECT_EQ(arg_error_of_confidential("\"" + key + "\""), "invalid type: string, expected struct FieldInput");
  // Other shapes keep the usual texts.
  EXPECT_EQ(arg_error_of_confidential("5"), "invalid type: integer `5`, expected struct FieldInput");
  EXPECT_EQ(arg_error_of_confidential(R"({"value":"v","keyB64":7})"), "invalid type: integer `7`, expected a string");
}

// The short text may sit inside the string object and the 100-character one on the heap, so
// construction and assignment by move are tried with different storage. Copying instead leaves the
// source as it was.
TEST(SecretText, MovedFromAndWipedTextsHoldNoBytes) {
  SecretText a("short-key");
  SecretText b(std::move(a));
  EXPECT_EQ(b.view(), "short-key");
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): a moved-from secret is empty
  SecretText c;
  c = b;
  EXPECT_EQ(c.view(), "short-key");
  c.wipe();
  EXPECT_TRUE(c.empty());
  const std::string long_text(100, 'k');
  SecretText d(long_text);
  SecretText e;
  e = std::move(d);
  EXPECT_EQ(e.view(), long_text);
  EXPECT_TRUE(d.empty());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace avno::desktop
