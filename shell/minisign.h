// Verification of minisign signatures (Ed25519 through libsodium): the legacy form, which signs
// the file's bytes, and the prehashed form, which signs their BLAKE2b-512 digest; both with the
// signed trusted comment checked too. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace avno::shell::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads the text of a public-key file (a comment line, then the Base64 key line) or the key
// line alone. The error says what is wrong, in words.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// The public-key setting: Base64 of a whole public-key file.
std::expected<PublicKey, std::string> parse_public_key_setting(std::string_view base64_of_file);

// The trusted comment of the signature file text `signature` (four lines), once its own
// signature by `key` is checked; the file itself is not needed for this. Fails with the reason
// ("the signature was made with another key", "the trusted comment was altered", ...).
std::expected<std::string, std::string> verified_trusted_comment(const PublicKey& key, std::string_view signature);

// Checks `signature` over the bytes of the open file `fd`, read from its start in pieces (in both
// forms the file is never held whole in memory), and its trusted
// comment; answers the comment. Reading the descriptor, not a name, means the bytes checked are
// the bytes that get installed.
std::expected<std::string, std::string> verify_descriptor(const PublicKey& key, std::string_view signature, int fd);

}  // namespace avno::shell::minisign
