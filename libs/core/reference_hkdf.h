// Test-only: HKDF-SHA-256 through OpenSSL, a second implementation to check the one the program
// uses against.
#pragma once

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace avno::core::testing {

// Runs extract and expand in one call, since no mode is set, and returns 32 bytes, which is a
// single expand block.
inline std::array<std::uint8_t, 32> openssl_hkdf_sha256(std::string_view salt, std::span<const std::uint8_t> ikm,
                                                        std::string_view info) {
  std::array<std::uint8_t, 32> out{};
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The parameters hold pointers to the caller's bytes, not copies, so these must outlive the
  // derive call. The casts only satisfy the constructors' signatures.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  // A failed fetch or allocation leaves `ctx` null and ends up here; both free calls accept null.
  const bool ok = ctx && EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  // A failure shows as 32 zero bytes, so a comparison with a real derivation does not match.
  if (!ok) out.fill(0);
  return out;
}

}  // namespace avno::core::testing
