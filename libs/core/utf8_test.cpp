/*
 * Pins the checker to hand-picked byte strings written in hex, one test for accepted input and one
 * for the exact fault message, which covers both the index and the length reported.
 */
#include "libs/core/utf8.h"

#include <gtest/gtest.h>

#include "libs/core/hex_text.h"

namespace avno::core {
namespace {

// Includes the edges of the allowed ranges: f48fbfbf is U+10FFFF, the last code point, and ed9fbf
// is U+D7FF, the last before the surrogates. Empty input counts as well-formed.
TEST(Utf8, AcceptsWellFormedText) {
  for (std::string_view hex : {"", "41", "c3a9", "e282ac", "f09f9880", "f48fbfbf", "ed9fbf"}) {
    EXPECT_TRUE(check_utf8(testing::from_hex(hex))) << hex;
  }
}

TEST(Utf8, ReportsTheValidPrefixAndTheIllFormedPart) {
  struct Case {
    std::string_view hex;
    std::string_view message;
  };
  const Case cases[] = {
      {"4180", "invalid utf-8 sequence of 1 bytes from index 1"},      // lone continuation
      {"c0af", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong lead
      {"f5808080", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"e08080", "invalid utf-8 sequence of 1 bytes from index 0"},    // overlong 3-byte
      {"eda080", "invalid utf-8 sequence of 1 bytes from index 0"},    // surrogate
      {"f4908080", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"41e28241", "invalid utf-8 sequence of 2 bytes from index 1"},  // cut by an ASCII byte
      {"f09f9841", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"41c3", "incomplete utf-8 byte sequence from index 1"},         // cut at the end
      {"f09f98", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    auto result = check_utf8(testing::from_hex(c.hex));
    // Must be an ASSERT, because calling error() on a result that holds a value is undefined.
    ASSERT_FALSE(result) << c.hex;
    EXPECT_EQ(result.error().text(), c.message) << c.hex;
  }
}

}  // namespace
}  // namespace avno::core
