/*
 * Checks the sealing layer without stored values: round trips under random keys, a new header for
 * each sealing, and a distinct error for each way a message can be refused. Sizes are written as
 * plain numbers, so a change to the layout constants shows up here.
 */
#include "libs/core/crypto.h"

#include <gtest/gtest.h>

#include "libs/core/hex_text.h"

namespace avno::core {
namespace {

using testing::bytes_of;

// The empty text matters as a case of its own: it seals to 41 bytes and must open as an empty
// result, not as an error.
TEST(StreamSeal, BlobIsHeaderThenSealedMessageAndOpens) {
  const auto key = random_key_bytes();
  for (std::string_view plain : {std::string_view(""), std::string_view("hello, world")}) {
    auto blob = stream_seal(bytes_of(plain), key.span());
    ASSERT_TRUE(blob);
    ASSERT_EQ(blob->size(), plain.size() + 41);
    auto opened = stream_open(std::span(*blob).subspan(24), std::span(*blob).first<24>(), key.span());
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), plain);
  }
}

TEST(StreamSeal, FreshHeaderEverySealing) {
  const auto key = random_key_bytes();
  auto a = stream_seal_parts(bytes_of("same"), key.span());
  auto b = stream_seal_parts(bytes_of("same"), key.span());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->sealed.size(), 4u + 17u);
  EXPECT_NE(a->header, b->header);
  // The header takes part in deriving the stream's subkey, so equal plaintexts under one key still
  // seal differently.
  EXPECT_NE(a->sealed, b->sealed);
}

TEST(StreamOpen, RefusesShortDamagedAndNonFinalMessages) {
  const auto key = random_key_bytes();
  auto parts = stream_seal_parts(bytes_of("x"), key.span()).value();
  const auto header = std::span<const std::uint8_t, 24>(parts.header.data(), 24);

  // 16 is one byte under the minimum, so the length check answers before any authentication is
  // tried.
  auto too_short = stream_open(std::span(parts.sealed).first(16), header, key.span());
  ASSERT_FALSE(too_short);
  EXPECT_EQ(too_short.error().text(), "Ciphertext too short: minimum 17, got 16");

  // The last byte belongs to the authentication code, so flipping one bit there leaves the length
  // valid and makes the pull fail.
  parts.sealed.back() ^= 1;
  auto damaged = stream_open(parts.sealed, header, key.span());
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().text(), "Stream pull failed");

  // A valid message that carries the plain "message" tag instead of the final one.
  crypto_secretstream_xchacha20poly1305_state st;
  std::uint8_t other_header[24];
  // Calls libsodium directly, because the sealing functions always write the final tag. The
  // library is already initialised, since random_key_bytes ran first.
  crypto_secretstream_xchacha20poly1305_init_push(&st, other_header, key.data());
  std::vector<std::uint8_t> sealed(1 + 17);
  const std::uint8_t m = 'x';
  crypto_secretstream_xchacha20poly1305_push(&st, sealed.data(), nullptr, &m, 1, nullptr, 0,
                                             crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
  auto truncated = stream_open(sealed, std::span<const std::uint8_t, 24>(other_header), key.span());
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().text(), "Stream truncated: EOF before final tag");
}

}  // namespace
}  // namespace avno::core
