// Sealed values written by earlier builds must open, and sealing under the same random bytes must
// give the same bytes: together they pin the stored formats.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "libs/core/chat_crypto.h"
#include "libs/core/fixed_random.h"
#include "libs/core/golden_inputs.h"
#include "libs/core/hex_text.h"

namespace avno::core::testing {
namespace {

#include "libs/core/crypto_golden_vectors.inc"

// A view into `bytes`, valid only while that vector lives and keeps its size.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The other tests loop over the table's rows, so an input added without its row would go unnoticed
// there; the count comparison catches it.
TEST(GoldenVectors, TableCoversEveryInput) {
  EXPECT_EQ(std::size(kGoldenSeals), std::size(kGoldenPlaintexts));
  EXPECT_EQ(std::size(kGoldenAttachments), std::size(kGoldenSessions));
}

TEST(GoldenVectors, BlobsAndFieldsOpen) {
  const auto key = golden_key();
  for (const auto& g : kGoldenSeals) {
    const auto plain = from_hex(g.plaintext_hex);
    const auto blob = from_hex(g.blob_hex);
    // 41 is the 24-byte header plus the 17 bytes a sealed message adds.
    EXPECT_EQ(blob.size(), plain.size() + 41);
    EXPECT_EQ(decrypt_blob(blob, key).value(), plain) << g.plaintext_hex;
    EXPECT_EQ(decrypt_field(g.field, key).value(), as_text(plain)) << g.field;
  }
}

TEST(GoldenVectors, SealingUnderTheFixedSourceIsByteExact) {
  const auto key = golden_key();
  for (const auto& g : kGoldenSeals) {
    const auto plain = from_hex(g.plaintext_hex);
    {
      // Each sealing gets its own source because construction restarts the draws. Under one shared
      // source the second sealing would take a later draw, get another header and no longer match
      // the table.
      FixedRandomSource rng;
      EXPECT_EQ(to_hex(encrypt_blob(plain, key).value()), g.blob_hex);
    }
    {
      FixedRandomSource rng;
      EXPECT_EQ(encrypt_field(as_text(plain), key).value(), g.field);
    }
    {
      FixedRandomSource rng;
      // This call takes the key as base64 text, not as raw bytes. Its two parts, joined behind the
      // field prefix, must give the same text as encrypt_field.
      const auto payload = encrypt_payload(as_text(plain), base64_encode(key)).value();
      EXPECT_EQ(fmt::format("enc:v1:{}:{}", payload.encrypted_data_b64, payload.header_b64), g.field);
    }
  }
}

TEST(GoldenVectors, AttachmentsOpenAndResealPerSessionSpelling) {
  for (const auto& g : kGoldenAttachments) {
    const auto plain = from_hex(g.plaintext_hex);
    const auto blob = from_hex(g.blob_hex);
    EXPECT_EQ(decrypt_attachment(blob, kGoldenChatKeyB64, g.session).value(), plain);
    // Built anew for each row, so both rows seal under the same header. The comparison after the
    // loop skips that header, 48 hex digits for 24 bytes, and looks at the sealed parts alone.
    FixedRandomSource rng;
    EXPECT_EQ(to_hex(encrypt_attachment(plain, kGoldenChatKeyB64, g.session).value()), g.blob_hex);
  }
  // Same random header, different salt: the sealed parts must differ.
  EXPECT_NE(kGoldenAttachments[0].blob_hex.substr(48), kGoldenAttachments[1].blob_hex.substr(48));
}

}  // namespace
}  // namespace avno::core::testing
