// The sealed formats of data kept at rest and exchanged with the front end. Files written by
// earlier builds must stay readable, so none of these values may change.
//
//   sealed message  = one secret-stream (XChaCha20-Poly1305) push of the whole plaintext with the
//                     final tag and no additional data: encrypted tag byte, ciphertext, 16-byte MAC
//                     (plaintext length + 17 bytes)
//   blob            = header(24) || sealed message                (plaintext length + 41 bytes)
//   field           = "enc:v1:" base64(sealed message) ":" base64(header)
//   payload         = base64(sealed message), base64(header) as two separate texts
//   attachment      = blob sealed with HKDF-SHA-256(ikm = chat key, salt = session id text,
//                     info = kAttachmentKeyLabel, 32 bytes)
#pragma once

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace avno::core {

inline constexpr std::size_t kKeyLength = 32;
inline constexpr std::size_t kHeaderLength = 24;
inline constexpr std::size_t kMessageOverhead = 17;
inline constexpr std::size_t kBlobOverhead = kHeaderLength + kMessageOverhead;
inline constexpr std::uint8_t kFinalTag = 0x03;
inline constexpr std::size_t kDerivedKeyLength = 32;

// The HKDF info label of attachment keys. Attachments sealed by a build can only be opened by a
// build with the same label: fixed once, never to be changed. Exactly 21 ASCII characters.
inline constexpr std::string_view kAttachmentKeyLabel = "avno-attachment-key-1";

// The field form's prefix and separator.
inline constexpr std::string_view kFieldPrefix = "enc:v1:";
inline constexpr char kFieldSeparator = ':';

static_assert(kAttachmentKeyLabel.size() == 21);
static_assert(kKeyLength == crypto_secretstream_xchacha20poly1305_KEYBYTES);
static_assert(kHeaderLength == crypto_secretstream_xchacha20poly1305_HEADERBYTES);
static_assert(kMessageOverhead == crypto_secretstream_xchacha20poly1305_ABYTES);
static_assert(kFinalTag == crypto_secretstream_xchacha20poly1305_TAG_FINAL);

}  // namespace avno::core
