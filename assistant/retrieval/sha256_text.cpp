/*
 * Streams bytes through an OpenSSL digest context and returns the result as hex text. The
 * constructor starts the digest, each update appends to it in call order, and finish_hex closes
 * it, so a Sha256 object serves one message and takes no input afterwards.
 */
#include "assistant/retrieval/sha256_text.h"

#include <cstdint>
#include <stdexcept>

#include <openssl/evp.h>

namespace avno::retrieval {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  // Failure here means the crypto library itself is broken: a programming fault.
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is unavailable");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(impl_->ctx); }

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()); }

// Fixes the byte order, lowest byte first, so the digest does not depend on the machine: 258 is
// fed as 02 01 and six zero bytes.
void Sha256::update_u64_le(std::uint64_t value) {
  unsigned char le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(value >> (8 * i));
  EVP_DigestUpdate(impl_->ctx, le, 8);
}

std::string Sha256::finish_hex() {
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_DigestFinal_ex(impl_->ctx, digest, &n);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned int i = 0; i < n; ++i) {
    // The high half of the byte comes first: 0xAF gives "a", then "f".
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish_hex();
}

bool is_lowercase_sha256(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace avno::retrieval
