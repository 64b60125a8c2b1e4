/*
 * Derives key bytes in two steps: extract condenses salt and input key into one 32-byte key, and
 * expand stretches that into as many bytes as the caller's span holds. Expand chains HMAC blocks,
 * each computed over the previous block, `info` and a counter.
 */
#include "libs/core/hkdf.h"

#include <algorithm>

namespace avno::core {
namespace {

// libsodium reads the key pointer even for an empty key, so never hand it null.
const std::uint8_t* nonnull(std::span<const std::uint8_t> bytes) {
  // Static, so the pointer stays valid after the function returns.
  static const std::uint8_t kEmpty = 0;
  return bytes.empty() ? &kEmpty : bytes.data();
}

// Wipes an HMAC state when it ends, on every path.
struct HmacState {
  crypto_auth_hmacsha256_state state;
  ~HmacState() { sodium_memzero(&state, sizeof state); }
};

}  // namespace

SecretArray<kHkdfSha256HashLength> hkdf_sha256_extract(std::span<const std::uint8_t> salt,
                                                        std::span<const std::uint8_t> ikm) {
  SecretArray<kHkdfSha256HashLength> prk;
  HmacState h;
  crypto_auth_hmacsha256_init(&h.state, nonnull(salt), salt.size());
  crypto_auth_hmacsha256_update(&h.state, nonnull(ikm), ikm.size());
  crypto_auth_hmacsha256_final(&h.state, prk.data());
  return prk;
}

std::expected<void, std::size_t> hkdf_sha256_expand(std::span<const std::uint8_t> prk,
                                                    std::span<const std::uint8_t> info,
                                                    std::span<std::uint8_t> out) {
  if (out.size() > kHkdfSha256MaxOutput) return std::unexpected(out.size());
  SecretArray<kHkdfSha256HashLength> block;
  std::size_t block_length = 0;  // T(0) is empty
  std::size_t written = 0;
  // For 42 bytes of output the first block gives 32 and the second 10. The longest allowed output,
  // 8160 bytes, ends with counter 255; the increment then wraps to 0, but the loop is already
  // done.
  for (std::uint8_t counter = 1; written < out.size(); ++counter) {
    HmacState h;
    crypto_auth_hmacsha256_init(&h.state, nonnull(prk), prk.size());
    // Reads the previous block before the final call overwrites it; in the first round the length
    // 0 adds nothing.
    crypto_auth_hmacsha256_update(&h.state, block.data(), block_length);
    crypto_auth_hmacsha256_update(&h.state, nonnull(info), info.size());
    crypto_auth_hmacsha256_update(&h.state, &counter, 1);
    crypto_auth_hmacsha256_final(&h.state, block.data());
    block_length = kHkdfSha256HashLength;
    const std::size_t take = std::min(block_length, out.size() - written);
    std::copy_n(block.data(), take, out.data() + written);
    written += take;
  }
  return {};
}

std::expected<void, std::size_t> hkdf_sha256(std::span<const std::uint8_t> salt,
                                             std::span<const std::uint8_t> ikm,
                                             std::span<const std::uint8_t> info,
                                             std::span<std::uint8_t> out) {
  // Refuses an excessive length before any key is derived; expand repeats the check for those who
  // call it directly.
  if (out.size() > kHkdfSha256MaxOutput) return std::unexpected(out.size());
  const auto prk = hkdf_sha256_extract(salt, ikm);
  return hkdf_sha256_expand(prk.span(), info, out);
}

}  // namespace avno::core
