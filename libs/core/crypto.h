// The primitive layer of encryption at rest: one secret-stream (XChaCha20-Poly1305) message per
// sealing, as laid out in blob_format.h. Stateless: every function may be called from any number
// of threads at once. Key copies and stream states are wiped before returning. Nothing is logged.
// A failing system random source ends the process (libsodium aborts); no partial output exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "libs/core/blob_format.h"
#include "libs/core/secret_bytes.h"

namespace avno::core {

struct CryptoError {
  enum class Code {
    InvalidKeyLength,     // "Invalid key length: expected {}, got {}"
    InvalidHeaderLength,  // "Invalid header length: expected {}, got {}"
    CiphertextTooShort,   // "Ciphertext too short: minimum {}, got {}"
    KeyDerivationFailed,  // "Key derivation failed"
    StreamPushFailed,     // "Stream push failed"
    StreamPullFailed,     // "Stream pull failed"
    StreamTruncated,      // "Stream truncated: EOF before final tag"
    EmptyKey,             // "Invalid key: the key is empty"
  };
  Code code;
  std::size_t expected = 0;  // the length checks: expected or minimum length
  std::size_t actual = 0;

  std::string text() const;
  bool operator==(const CryptoError&) const = default;
};

using Key = std::span<const std::uint8_t, kKeyLength>;

// The sealed message and the header of one sealing, apart.
struct SealedParts {
  std::vector<std::uint8_t> sealed;  // plaintext length + 17 bytes
  std::vector<std::uint8_t> header;  // 24 random bytes
};

// Blob form: a fresh random header followed by the sealed message (plaintext length + 41 bytes).
// Fails only with StreamPushFailed.
std::expected<std::vector<std::uint8_t>, CryptoError> stream_seal(
    std::span<const std::uint8_t> plaintext, Key key);

// The sealed message and the header of one sealing, apart. Fails only with StreamPushFailed.
std::expected<SealedParts, CryptoError> stream_seal_parts(std::span<const std::uint8_t> plaintext,
                                                          Key key);

// The plaintext of `sealed` under `header` and `key`. 16 bytes or fewer: CiphertextTooShort
// {17, length}; failed authentication: StreamPullFailed; a tag other than final: StreamTruncated.
using Header = std::span<const std::uint8_t, kHeaderLength>;
std::expected<std::vector<std::uint8_t>, CryptoError> stream_open(
    std::span<const std::uint8_t> sealed, Header header, Key key);

// 32 bytes from the system's random source.
SecretArray<kKeyLength> random_key_bytes();

}  // namespace avno::core
