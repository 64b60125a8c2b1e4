#include "shell/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "libs/core/base64.h"

namespace avno::shell::minisign {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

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

std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text, size_t size,
                                                             std::string_view what) {
  auto bytes = core::base64_decode(text);
  if (!bytes || bytes->size() != size) return std::unexpected(std::string(what) + " is not valid");
  return std::move(*bytes);
}

// The file's BLAKE2b-512 digest (prehashed form), read in pieces.
std::expected<std::array<std::uint8_t, 64>, std::string> blake2b_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("the downloaded file cannot be read");
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 64);
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buf.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  if (in.bad()) return std::unexpected("the downloaded file cannot be read");
  std::array<std::uint8_t, 64> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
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
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::unexpected("the update public key is not an Ed25519 key");
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<PublicKey, std::string> parse_public_key_setting(std::string_view base64_of_file) {
  auto file = core::base64_decode(base64_of_file);
  if (!file) return std::unexpected("the update public key setting is not valid Base64");
  return parse_public_key(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

std::expected<void, std::string> verify_file(const PublicKey& key, std::string_view signature,
                                             const std::filesystem::path& file) {
  auto lines = lines_of(signature);
  if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected("the update signature is not a minisign signature");
  }
  auto sig = decode(lines[1], 74, "the update signature");
  if (!sig) return std::unexpected(sig.error());
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return std::unexpected("the update signature uses an unknown algorithm");
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) {
    return std::unexpected("the update signature was made with another key");
  }
  const unsigned char* sig64 = sig->data() + 10;

  int file_ok = -1;
  if (prehashed) {
    auto digest = blake2b_file(file);
    if (!digest) return std::unexpected(digest.error());
    file_ok = crypto_sign_verify_detached(sig64, digest->data(), digest->size(), key.key.data());
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("the downloaded file cannot be read");
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    file_ok = crypto_sign_verify_detached(sig64, bytes.data(), bytes.size(), key.key.data());
  }
  if (file_ok != 0) return std::unexpected("the update signature does not match the downloaded file");

  auto global = decode(lines[3], 64, "the update signature's comment signature");
  if (!global) return std::unexpected(global.error());
  const auto comment = lines[2].substr(kTrustedPrefix.size());
  std::vector<unsigned char> signed_comment(sig64, sig64 + 64);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0) {
    return std::unexpected("the update signature's trusted comment was altered");
  }
  return {};
}

}  // namespace avno::shell::minisign
