// HKDF with HMAC-SHA-256 (RFC 5869), built on libsodium's HMAC-SHA-256. Every working state and
// the pseudorandom key are wiped before returning. Pure functions; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "libs/core/secret_bytes.h"

namespace avno::core {

inline constexpr std::size_t kHkdfSha256HashLength = 32;
// Expand can give at most 255 blocks of output.
inline constexpr std::size_t kHkdfSha256MaxOutput = 255 * kHkdfSha256HashLength;

// HKDF-Extract: the pseudorandom key HMAC(salt, ikm). An empty salt acts as 32 zero bytes.
SecretArray<kHkdfSha256HashLength> hkdf_sha256_extract(std::span<const std::uint8_t> salt,
                                                        std::span<const std::uint8_t> ikm);

// HKDF-Expand of `prk` with `info` into all of `out`. Fails (writing nothing useful) when `out`
// is longer than kHkdfSha256MaxOutput.
std::expected<void, std::size_t> hkdf_sha256_expand(std::span<const std::uint8_t> prk,
                                                    std::span<const std::uint8_t> info,
                                                    std::span<std::uint8_t> out);

// Extract, then expand into `out`. The error is the refused output length.
std::expected<void, std::size_t> hkdf_sha256(std::span<const std::uint8_t> salt,
                                             std::span<const std::uint8_t> ikm,
                                             std::span<const std::uint8_t> info,
                                             std::span<std::uint8_t> out);

}  // namespace avno::core
