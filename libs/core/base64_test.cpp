/*
 * Pins the encoder and both decoders to fixed texts, to exact refusal messages and to libsodium's
 * decoder. The fixed cases show which refusal wins when a text is malformed, while the random run
 * compares acceptance and decoded bytes over many short texts.
 */
#include "libs/core/base64.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>

#include "libs/core/hex_text.h"

namespace avno::core {
namespace {

using testing::bytes_of;

TEST(Base64, EncodesAndDecodesRfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), text);
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
  // The 24 bits split into 62, 63, 62, 63, which reaches the last two symbols of the alphabet; the
  // texts above use neither.
  const std::vector<std::uint8_t> all_high = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64_encode(all_high), "+/+/");
}

TEST(Base64, RefusesNonCanonicalTextWithTheDecodersMessage) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Zg=", "Invalid padding"},                    // padding too short
      {"Zg", "Invalid padding"},                     // padding missing
      {"Zm8", "Invalid padding"},
      {"Zm9v====", "Invalid padding"},              // padding where none is due
      {"Zm9v\n", "Invalid symbol 10, offset 4."},   // line break
      {"Zm 9v", "Invalid symbol 32, offset 2."},    // white space
      {"-_8=", "Invalid symbol 45, offset 0."},     // URL-safe alphabet
      {"Zm9_", "Invalid symbol 95, offset 3."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."}, // padding inside the text
      {"Z", "Invalid input length: 1"},              // one symbol over
      {"Zm9vY===", "Invalid input length: 5"},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // non-zero unused bits
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& [text, message] : cases) {
    auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error().text(), message) << text;
    auto secret = base64_decode_secret(text);
    ASSERT_FALSE(secret) << text;
    // Compares code, symbol and offset as well as the message, so the two decoders cannot drift
    // apart in a field that the text leaves out.
    EXPECT_EQ(secret.error(), decoded.error());
  }
}

TEST(Base64, SecretDecodingGivesTheSameBytes) {
  auto secret = base64_decode_secret("Zm9vYmE=");
  ASSERT_TRUE(secret);
  EXPECT_EQ(std::string(secret->data(), secret->data() + secret->size()), "fooba");
}

}  // namespace
}  // namespace avno::core

namespace avno::core {
namespace {

// libsodium's strict decoder of the padded standard variant accepts exactly the same texts.
TEST(Base64, AcceptsExactlyWhatLibsodiumsStrictDecoderAccepts) {
  // sodium_init gives 0 the first time and 1 when the library is already set up; only a negative
  // result is a failure.
  ASSERT_GE(sodium_init(), 0);
  constexpr std::string_view kSymbols = "AQgw+/=Z";  // a spread of values, and padding
  // The fixed seed makes each run test the same texts, so a failure can be repeated.
  std::mt19937 next(12345);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 0 to 9, which covers the empty text and each remainder modulo 4, with up to
    // two full groups.
    std::string text(next() % 10, 'A');
    for (auto& c : text) c = kSymbols[next() % kSymbols.size()];
    std::vector<unsigned char> theirs(text.size() + 1);  // never a null buffer
    size_t theirs_length = 0;
    const bool they_accept =
        sodium_base642bin(theirs.data(), theirs.size(), text.data(), text.size(), nullptr,
                          &theirs_length, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0;
    auto ours = base64_decode(text);
    ASSERT_EQ(ours.has_value(), they_accept) << text;
    if (they_accept) {
      ++accepted;
      // The buffer was sized for the text, which is longer than its decoded bytes, so it is cut to
      // the reported length before the comparison.
      theirs.resize(theirs_length);
      EXPECT_EQ(*ours, theirs) << text;
    }
  }
  EXPECT_GT(accepted, 500);  // the sample must hold valid texts too
}

}  // namespace
}  // namespace avno::core
