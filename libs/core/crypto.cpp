/*
 * Seals and opens single-message secret streams with libsodium. Both sealing functions size their
 * buffers first and then share push_final, so the blob form and the split form differ only in
 * where the header and the sealed bytes land. Opening accepts a message only if it authenticates
 * and also carries the final tag. Sealing, opening and key drawing go through ensure_sodium before
 * they call into libsodium.
 */
#include "libs/core/crypto.h"

#include <fmt/format.h>

#include <cstdlib>

namespace avno::core {
namespace {

using State = crypto_secretstream_xchacha20poly1305_state;

// Wipes a stream state (it holds the subkey) on every path.
struct StreamState {
  State state;
  ~StreamState() { sodium_memzero(&state, sizeof state); }
};

void ensure_sodium() {
  // Safe to call from many threads and many times; fails only when the platform lacks a random
  // source, which nothing can recover from.
  static const bool ready = [] {
    // A repeated sodium_init returns 1, for instance when other code has already started the
    // library, so only a negative result counts as failure.
    if (sodium_init() < 0) {
      // libsodium fails to start only when it cannot reach the system random source.
      fmt::print(stderr, "failed to generate random bytes\n");
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

// Seals `plaintext` into `sealed` (plaintext + 17 bytes) and fills `header` with fresh random bytes.
bool push_final(std::span<const std::uint8_t> plaintext, Key key, std::uint8_t* header,
                std::uint8_t* sealed) {
  ensure_sodium();
  StreamState st;
  if (crypto_secretstream_xchacha20poly1305_init_push(&st.state, header, key.data()) != 0)
    return false;
  unsigned long long written = 0;
  // The single message is the whole stream, so it takes the final tag at once, which lets
  // stream_open tell a complete stream from a cut one. No additional data is bound here;
  // stream_open must pass none either, or authentication would fail.
  return crypto_secretstream_xchacha20poly1305_push(&st.state, sealed, &written, plaintext.data(),
                                                    plaintext.size(), nullptr, 0,
                                                    kFinalTag) == 0 &&
         written == plaintext.size() + kMessageOverhead;
}

}  // namespace

std::string CryptoError::text() const {
  switch (code) {
    case Code::InvalidKeyLength:
      return fmt::format("Invalid key length: expected {}, got {}", expected, actual);
    case Code::InvalidHeaderLength:
      return fmt::format("Invalid header length: expected {}, got {}", expected, actual);
    case Code::CiphertextTooShort:
      return fmt::format("Ciphertext too short: minimum {}, got {}", expected, actual);
    case Code::KeyDerivationFailed: return "Key derivation failed";
    case Code::StreamPushFailed: return "Stream push failed";
    case Code::StreamPullFailed: return "Stream pull failed";
    case Code::StreamTruncated: return "Stream truncated: EOF before final tag";
    case Code::EmptyKey: return "Invalid key: the key is empty";
  }
  // Reached only when `code` holds a value outside the enumerators.
  return "Stream pull failed";
}

std::expected<std::vector<std::uint8_t>, CryptoError> stream_seal(
    std::span<const std::uint8_t> plaintext, Key key) {
  std::vector<std::uint8_t> blob(plaintext.size() + kBlobOverhead);
  // For a 12-byte plaintext the blob has 53 bytes: the header fills 0 to 23 and the sealed message
  // 24 to 52.
  if (!push_final(plaintext, key, blob.data(), blob.data() + kHeaderLength))
    return std::unexpected(CryptoError{CryptoError::Code::StreamPushFailed});
  return blob;
}

std::expected<SealedParts, CryptoError> stream_seal_parts(std::span<const std::uint8_t> plaintext,
                                                          Key key) {
  SealedParts parts{std::vector<std::uint8_t>(plaintext.size() + kMessageOverhead),
                    std::vector<std::uint8_t>(kHeaderLength)};
  if (!push_final(plaintext, key, parts.header.data(), parts.sealed.data()))
    return std::unexpected(CryptoError{CryptoError::Code::StreamPushFailed});
  return parts;
}

std::expected<std::vector<std::uint8_t>, CryptoError> stream_open(
    std::span<const std::uint8_t> sealed, Header header, Key key) {
  // Must come before the subtraction that sizes the plaintext, which would wrap around for shorter
  // input. Exactly 17 bytes pass and can open to an empty plaintext.
  if (sealed.size() < kMessageOverhead)
    return std::unexpected(
        CryptoError{CryptoError::Code::CiphertextTooShort, kMessageOverhead, sealed.size()});
  ensure_sodium();
  StreamState st;
  if (crypto_secretstream_xchacha20poly1305_init_pull(&st.state, header.data(), key.data()) != 0)
    return std::unexpected(CryptoError{CryptoError::Code::StreamPullFailed});
  std::vector<std::uint8_t> plaintext(sealed.size() - kMessageOverhead);
  unsigned long long length = 0;
  unsigned char tag = 0;
  if (crypto_secretstream_xchacha20poly1305_pull(&st.state, plaintext.data(), &length, &tag,
                                                 sealed.data(), sealed.size(), nullptr, 0) != 0) {
    wipe_bytes(plaintext);
    return std::unexpected(CryptoError{CryptoError::Code::StreamPullFailed});
  }
  if (tag != kFinalTag) {
    // The message has authenticated by now, so the buffer holds real plaintext, and a vector frees
    // its memory without clearing it.
    wipe_bytes(plaintext);
    return std::unexpected(CryptoError{CryptoError::Code::StreamTruncated});
  }
  return plaintext;
}

SecretArray<kKeyLength> random_key_bytes() {
  ensure_sodium();
  // The type cannot be copied: the return either builds it in place or moves it, and the move
  // wipes the source.
  SecretArray<kKeyLength> key;
  randombytes_buf(key.data(), key.size());
  return key;
}

}  // namespace avno::core
