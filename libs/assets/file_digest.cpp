/*
 * Hashes a file in a read loop and compares the result with an expected digest, optionally on a
 * worker thread. The three public functions are layers: the blocking one starts a job that
 * verifies, and verifying hashes first. A mismatch is reported as Validation while a failed read
 * keeps its own kind, and finish_target depends on that difference when it decides whether to
 * delete a download.
 */
#include "libs/assets/file_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <openssl/evp.h>

namespace avno::assets {

namespace {
constexpr std::size_t kHashBuffer = 1 << 20;

// Handles ASCII only and ignores the locale: " AB\n" becomes "ab". Text of nothing but white space
// becomes empty and matches no digest.
std::string lower_trimmed(std::string_view s) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Closes the descriptor on every way out of the function. It must not be copied, as both copies
// would close the same number.
struct Fd {
  int fd = -1;
  ~Fd() { if (fd >= 0) ::close(fd); }
};
}  // namespace

std::expected<std::string, DownloadError> hash_file_sha256(const std::filesystem::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(map_errno(errno));
  ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(DownloadError::io_error(std::make_error_code(std::errc::not_enough_memory),
                                                   "failed to start SHA-256"));
  }
  std::vector<unsigned char> buffer(kHashBuffer, 0);
  for (;;) {
    ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal arrived before any byte was read; nothing is lost by reading again.
      if (errno == EINTR) continue;
      return std::unexpected(map_errno(errno));
    }
    // Zero means end of file. An empty file gets here at once and still yields a proper digest,
    // that of no bytes.
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0xA5 becomes "a5" and 0x07 keeps its zero; 32 bytes always give
    // 64 digits.
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 15]);
  }
  return text;
}

std::expected<void, DownloadError> verify_file_sha256(const std::filesystem::path& path, std::string_view expected,
                                                      std::string_view label) {
  auto digest = hash_file_sha256(path);
  if (!digest) return std::unexpected(digest.error());
  if (lower_trimmed(expected) == *digest) return {};
  return std::unexpected(DownloadError::validation(
      std::string(label) + " checksum mismatch: expected " + std::string(expected) + ", got " + *digest));
}

std::expected<void, DownloadError> verify_sha256_blocking(const std::filesystem::path& path, std::string expected,
                                                          std::string label) {
  // The hash of a multi-gigabyte file runs on its own thread so the caller's thread only waits.
  try {
    // The async policy forces a real thread, where the default could defer the work to get() on
    // the caller's own. The job holds its own copies of its arguments.
    auto job = std::async(std::launch::async, [path, expected = std::move(expected), label = std::move(label)] {
      return verify_file_sha256(path, expected, label);
    });
    return job.get();
  } catch (const std::exception& e) {
    // The job could not run to its end (no thread, or it failed inside).
    return std::unexpected(DownloadError::io_error(std::make_error_code(std::errc::io_error), e.what()));
  }
}

}  // namespace avno::assets
