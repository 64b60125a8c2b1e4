// The sealed-message layout rebuilt from its parts (HChaCha20 subkey, ChaCha20 blocks, Poly1305
// with the stream's own padding rule) must equal what sealing produced, so that the golden table
// and the primitive cannot drift from the stored format together. The table's fields and
// attachments are rebuilt from libsodium's base64 and OpenSSL's HKDF, never from the code that
// wrote them.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <string>

#include "libs/core/crypto.h"
#include "libs/core/golden_inputs.h"
#include "libs/core/hex_text.h"
#include "libs/core/reference_hkdf.h"

namespace avno::core::testing {
namespace {

#include "libs/core/crypto_golden_vectors.inc"

void store64_le(std::uint8_t out[8], std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One message with the final tag and no additional data, computed from the construction.
std::vector<std::uint8_t> reference_seal(std::span<const std::uint8_t> plain,
                                         std::span<const std::uint8_t, 24> header,
                                         std::span<const std::uint8_t, 32> key) {
  std::array<std::uint8_t, 32> subkey{};
  crypto_core_hchacha20(subkey.data(), header.data(), key.data(), nullptr);
  std::array<std::uint8_t, 12> nonce{1, 0, 0, 0};
  std::memcpy(nonce.data() + 4, header.data() + 16, 8);

  std::array<std::uint8_t, 64> block{};
  crypto_stream_chacha20_ietf(block.data(), block.size(), nonce.data(), subkey.data());
  crypto_onetimeauth_poly1305_state mac;
  crypto_onetimeauth_poly1305_init(&mac, block.data());

  block.fill(0);
  block[0] = kFinalTag;
  crypto_stream_chacha20_ietf_xor_ic(block.data(), block.data(), block.size(), nonce.data(), 1,
                                     subkey.data());
  crypto_onetimeauth_poly1305_update(&mac, block.data(), block.size());

  std::vector<std::uint8_t> out(plain.size() + 17);
  out[0] = block[0];
  static const std::uint8_t kNothing = 0;  // the cipher takes no null pointer, even for 0 bytes
  crypto_stream_chacha20_ietf_xor_ic(out.data() + 1, plain.empty() ? &kNothing : plain.data(),
                                     plain.size(), nonce.data(), 2, subkey.data());
  crypto_onetimeauth_poly1305_update(&mac, out.data() + 1, plain.size());
  // The stream pads by (16 - 64 + length) mod 16 zero bytes: length mod 16, not to alignment.
  static const std::uint8_t kZeros[16] = {};
  crypto_onetimeauth_poly1305_update(&mac, kZeros, (0x10 - 64 + plain.size()) & 0xf);
  std::uint8_t length[8];
  store64_le(length, 0);
  crypto_onetimeauth_poly1305_update(&mac, length, 8);
  store64_le(length, 64 + plain.size());
  crypto_onetimeauth_poly1305_update(&mac, length, 8);
  crypto_onetimeauth_poly1305_final(&mac, out.data() + 1 + plain.size());
  return out;
}

TEST(SecretStreamReference, GoldenBlobsFollowTheConstruction) {
  ASSERT_GE(sodium_init(), 0);
  const auto key = golden_key();
  for (const auto& g : kGoldenSeals) {
    const auto blob = from_hex(g.blob_hex);
    const auto plain = from_hex(g.plaintext_hex);
    const auto sealed = reference_seal(plain, std::span(blob).first<24>(), key);
    EXPECT_EQ(to_hex(sealed), to_hex(std::span(blob).subspan(24))) << g.plaintext_hex;
  }
}

std::string sodium_base64(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

TEST(SecretStreamReference, GoldenFieldsAreTheSealedBytesThenTheHeaderInBase64) {
  ASSERT_GE(sodium_init(), 0);
  for (const auto& g : kGoldenSeals) {
    const auto blob = from_hex(g.blob_hex);
    const auto span = std::span<const std::uint8_t>(blob);
    EXPECT_EQ(g.field, "enc:v1:" + sodium_base64(span.subspan(24)) + ":" + sodium_base64(span.first(24)))
        << g.plaintext_hex;
  }
}

TEST(SecretStreamReference, GoldenAttachmentsAreSealedUnderTheSessionsHkdfKey) {
  ASSERT_GE(sodium_init(), 0);
  std::array<std::uint8_t, 32> chat_key{};
  std::size_t chat_key_length = 0;
  ASSERT_EQ(sodium_base642bin(chat_key.data(), chat_key.size(), kGoldenChatKeyB64.data(), kGoldenChatKeyB64.size(),
                              nullptr, &chat_key_length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  ASSERT_EQ(chat_key_length, 32u);
  for (const auto& g : kGoldenAttachments) {
    const auto key = openssl_hkdf_sha256(g.session, chat_key, "avno-attachment-key-1");
    const auto blob = from_hex(g.blob_hex);
    const auto sealed = reference_seal(from_hex(g.plaintext_hex), std::span(blob).first<24>(), key);
    EXPECT_EQ(to_hex(sealed), to_hex(std::span(blob).subspan(24))) << g.session;
  }
}

TEST(SecretStreamReference, SealingFollowsTheConstructionAtEveryLengthAroundABlock) {
  const auto key = golden_key();
  std::vector<std::uint8_t> plain;
  for (std::size_t length = 0; length <= 80; ++length) {
    auto blob = stream_seal(plain, key).value();
    EXPECT_EQ(reference_seal(plain, std::span(blob).first<24>(), key),
              std::vector<std::uint8_t>(blob.begin() + 24, blob.end()))
        << length;
    plain.push_back(static_cast<std::uint8_t>(length * 7));
  }
}

}  // namespace
}  // namespace avno::core::testing
