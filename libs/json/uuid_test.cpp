/*
 * Checks UUID parsing from both sides: the accepted spellings must all give the same bytes and
 * text, and refused inputs must give the exact reason. Both tests walk a table and stream the
 * input into the failure message, so a failing row names itself. Reasons are compared word for
 * word, so rewording one in uuid.cpp means changing the table here.
 */
#include "libs/json/uuid.h"

#include <gtest/gtest.h>

namespace avno::json {
namespace {

TEST(Uuid, ReadsFourFormsAndWritesOne) {
  const char* forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "{67E55044-10B1-426F-9247-BB680E5FE0C8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (const char* f : forms) {
    auto u = Uuid::parse(f);
    ASSERT_TRUE(u) << f << ": " << u.error();
    EXPECT_EQ(u->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    // The first and last bytes pin the order: bytes follow the text from left to right.
    EXPECT_EQ(u->bytes[0], 0x67);
    EXPECT_EQ(u->bytes[15], 0xc8);
  }
  EXPECT_TRUE(Uuid{}.is_nil());
  EXPECT_EQ(Uuid{}.to_string(), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, ReasonsForRefusal) {
  struct Case {
    const char* input;
    const char* reason;
  };
  // Positions count from the start of the full input: the `g` at 35 moves to 36 behind a brace and
  // to 44 behind the nine bytes of the urn prefix.
  const Case cases[] = {
      {"", "invalid length: found 0"},
      {"abc", "invalid length: found 3"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: found 31"},
      {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
      {"67e55044-10b1-426f-9247-bb68-0e5fe0c8", "invalid group count: expected 5, found 6"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 4: expected 12, found 11"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cg", "invalid character: found `g` at 35"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0cg}", "invalid character: found `g` at 36"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cg", "invalid character: found `g` at 44"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c\xc3\xa9", "invalid character: found `\xc3\xa9` at 35"},
      // Braces are not allowed around the 32-digit form.
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid length: found 32"},
  };
  for (const Case& c : cases) {
    auto u = Uuid::parse(c.input);
    ASSERT_FALSE(u) << c.input;
    EXPECT_EQ(u.error(), c.reason) << c.input;
  }
}

}  // namespace
}  // namespace avno::json
