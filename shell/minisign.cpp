/*
 * Turns key and signature text into raw bytes and checks two signatures with one key: one over the
 * file's signature plus the trusted comment, then one over the file itself. read_signature does
 * everything that needs no file, and both verified_trusted_comment and verify_descriptor start
 * with it, so a malformed signature or one from another key is refused before the descriptor is
 * read. The algorithm letters then choose how the file is consumed: ED signs a 64-byte digest, Ed
 * goes through StreamedVerifier. Failures come back as text.
 */
#include "shell/minisign.h"

#include <sodium.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "libs/core/base64.h"

namespace avno::shell::minisign {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The lines are views into `text`, whose buffer must outlive them. A final newline adds no empty
// line, but an empty line in the middle is kept so that positions hold: "a\r\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The exact size is part of the check: callers index and copy at fixed offsets without testing
// bounds again.
std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text, size_t size,
                                                             std::string_view what) {
  auto bytes = core::base64_decode(text);
  if (!bytes || bytes->size() != size) return std::unexpected(std::string(what) + " is not valid");
  return std::move(*bytes);
}

// Feeds every byte of `fd`, from its start, to `take`; false when it cannot be read.
template <class Take>
bool read_all(int fd, Take take) {
  std::vector<unsigned char> buf(1 << 16);
  for (off_t at = 0;;) {
    // pread carries its own offset, so the descriptor's position neither matters nor moves; an
    // interrupted read is repeated at the same offset.
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    take(buf.data(), static_cast<size_t>(n));
    at += n;
  }
}

// Ed25519 verification of a message read in pieces, for the legacy form, which signs the file's
// own bytes: the message enters only k = SHA-512(R || A || M), so the file is hashed as it is
// read and never held whole. Refuses all that libsodium's one-shot check refuses: S must lie
// below the group order, R and A must be valid points of the prime-order group (as every
// signer's are) and R must equal [S]B - [k]A in canonical encoding.
class StreamedVerifier {
 public:
  // Keeps pointers, not copies, so the signature and key must outlive the verifier. R and A go
  // into the hash here because they must precede the first byte of the message.
  StreamedVerifier(const unsigned char* sig64, const unsigned char* public_key)
      : r_(sig64), s_(sig64 + 32), public_key_(public_key) {
    crypto_hash_sha512_init(&hash_);
    crypto_hash_sha512_update(&hash_, r_, 32);
    crypto_hash_sha512_update(&hash_, public_key_, 32);
  }
  void update(const unsigned char* p, size_t n) { crypto_hash_sha512_update(&hash_, p, n); }
  // Finishes the hash, so it is called once, after the last update.
  bool verified() {
    std::array<unsigned char, 64> digest{};
    crypto_hash_sha512_final(&hash_, digest.data());
    if (!scalar_is_canonical(s_) || crypto_core_ed25519_is_valid_point(r_) != 1 ||
        crypto_core_ed25519_is_valid_point(public_key_) != 1) {
      return false;
    }
    std::array<unsigned char, 32> k{}, sb{}, ka{}, r_check{};
    crypto_core_ed25519_scalar_reduce(k.data(), digest.data());
    // The noclamp forms are needed because S and k are plain scalars modulo L; clamping would
    // change their bits and break the equation for genuine signatures.
    if (crypto_scalarmult_ed25519_base_noclamp(sb.data(), s_) != 0 ||
        crypto_scalarmult_ed25519_noclamp(ka.data(), k.data(), public_key_) != 0 ||
        crypto_core_ed25519_sub(r_check.data(), sb.data(), ka.data()) != 0) {
      return false;
    }
    return sodium_memcmp(r_check.data(), r_, 32) == 0;
  }

 private:
  // S < L: reducing S itself modulo the group order leaves it unchanged.
  static bool scalar_is_canonical(const unsigned char* s) {
    // The reduction takes 64 little-endian bytes, so S fills the low half and the rest stays zero.
    // For example, S = L + 5 reduces to 5, differs from its input and is refused.
    std::array<unsigned char, 64> wide{};
    std::copy_n(s, 32, wide.begin());
    std::array<unsigned char, 32> reduced{};
    crypto_core_ed25519_scalar_reduce(reduced.data(), wide.data());
    return sodium_memcmp(reduced.data(), s, 32) == 0;
  }

  crypto_hash_sha512_state hash_;
  const unsigned char* r_;
  const unsigned char* s_;
  const unsigned char* public_key_;
};

// `comment` points into the text given to read_signature, so the public functions copy it into a
// string before returning it.
struct Signature {
  bool prehashed = false;
  std::vector<std::uint8_t> sig;  // algorithm (2), key id (8), Ed25519 signature (64)
  std::vector<std::uint8_t> global;
  std::string_view comment;
};

std::expected<Signature, std::string> read_signature(const PublicKey& key, std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected("the update signature is not a minisign signature");
  }
  auto sig = decode(lines[1], 74, "the update signature");
  if (!sig) return std::unexpected(sig.error());
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return std::unexpected("the update signature uses an unknown algorithm");
  // Without this comparison, a signature by another key would be reported below as an altered
  // comment.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) {
    return std::unexpected("the update signature was made with another key");
  }
  auto global = decode(lines[3], 64, "the update signature's comment signature");
  if (!global) return std::unexpected(global.error());
  const auto comment = lines[2].substr(kTrustedPrefix.size());
  // Skipping 2 + 8 bytes leaves the 64 signature bytes, followed by the comment without its prefix
  // or line ending. Covering both ties the comment to this signature: one taken from another
  // signature file fails here.
  std::vector<unsigned char> signed_comment(sig->begin() + 10, sig->end());
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0) {
    return std::unexpected("the update signature's trusted comment was altered");
  }
  return Signature{prehashed, std::move(*sig), std::move(*global), comment};
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  std::string_view key_line;
  for (auto line : lines) {
    if (!line.empty() && !line.starts_with("untrusted comment:")) {
      key_line = line;
      break;
    }
  }
  auto bytes = decode(key_line, 42, "the update public key");
  if (!bytes) return std::unexpected(bytes.error());
  // The 42 bytes are algorithm (2), key id (8) and key (32). Keys carry Ed for both signature
  // forms; ED appears in signatures only.
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::unexpected("the update public key is not an Ed25519 key");
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

// Two layers of Base64: the outer one is removed here, the inner one on the key line by
// parse_public_key, which copies the key out before `file` is gone.
std::expected<PublicKey, std::string> parse_public_key_setting(std::string_view base64_of_file) {
  auto file = core::base64_decode(base64_of_file);
  if (!file) return std::unexpected("the update public key setting is not valid Base64");
  return parse_public_key(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

std::expected<std::string, std::string> verified_trusted_comment(const PublicKey& key, std::string_view signature) {
  auto sig = read_signature(key, signature);
  if (!sig) return std::unexpected(sig.error());
  return std::string(sig->comment);
}

std::expected<std::string, std::string> verify_descriptor(const PublicKey& key, std::string_view signature, int fd) {
  auto sig = read_signature(key, signature);
  if (!sig) return std::unexpected(sig.error());
  const unsigned char* sig64 = sig->sig.data() + 10;
  int file_ok = -1;
  if (sig->prehashed) {
    crypto_generichash_state state;
    // Unkeyed, with a 64-byte output; the length given here must equal the one passed to the final
    // call.
    crypto_generichash_init(&state, nullptr, 0, 64);
    const bool read = read_all(fd, [&](const unsigned char* p, size_t n) { crypto_generichash_update(&state, p, n); });
    if (!read) return std::unexpected("the downloaded file cannot be read");
    std::array<std::uint8_t, 64> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    file_ok = crypto_sign_verify_detached(sig64, digest.data(), digest.size(), key.key.data());
  } else {
    StreamedVerifier verifier(sig64, key.key.data());
    if (!read_all(fd, [&](const unsigned char* p, size_t n) { verifier.update(p, n); })) {
      return std::unexpected("the downloaded file cannot be read");
    }
    file_ok = verifier.verified() ? 0 : -1;
  }
  if (file_ok != 0) return std::unexpected("the update signature does not match the downloaded file");
  return std::string(sig->comment);
}

}  // namespace avno::shell::minisign
