// Legacy minisign signatures, which sign the file's own bytes, are checked while the file is
// read: the check must refuse exactly what libsodium's one-shot Ed25519 check refuses (a
// malleated S included), and must not hold the file in memory.
#include "shell/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/core/base64.h"

namespace avno::shell::minisign {
namespace {

namespace fs = std::filesystem;

struct Signer {
  std::array<unsigned char, 32> public_key{};
  std::array<unsigned char, 64> secret_key{};
  std::array<std::uint8_t, 8> key_id{1, 2, 3, 4, 5, 6, 7, 8};
  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key.data(), secret_key.data());
  }
  PublicKey key() const {
    PublicKey key;
    key.key_id = key_id;
    std::copy(public_key.begin(), public_key.end(), key.key.begin());
    return key;
  }
  std::array<unsigned char, 64> sign(const std::vector<unsigned char>& message) const {
    std::array<unsigned char, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secret_key.data());
    return sig;
  }
  // The four lines of a legacy ("Ed") signature file carrying `sig`, its trusted comment signed.
  std::string file(const std::array<unsigned char, 64>& sig) const {
    std::vector<std::uint8_t> line{'E', 'd'};
    line.insert(line.end(), key_id.begin(), key_id.end());
    line.insert(line.end(), sig.begin(), sig.end());
    const std::string comment = "version:1.0.0 platform:linux-x86_64";
    std::vector<unsigned char> covered(line.begin() + 10, line.end());
    covered.insert(covered.end(), comment.begin(), comment.end());
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, covered.data(), covered.size(), secret_key.data());
    return "untrusted comment: test\n" + core::base64_encode(line) + "\ntrusted comment: " + comment + "\n" +
           core::base64_encode(global) + "\n";
  }
};

class LegacySignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() / ("avno-minisign-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { fs::remove(path_); }

  std::expected<std::string, std::string> verify(const std::string& signature, const std::vector<unsigned char>& file) {
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    auto result = verify_descriptor(signer_.key(), signature, fd);
    ::close(fd);
    return result;
  }

  Signer signer_;
  fs::path path_;
};

// S + L: the same point equation, but not the canonical scalar; Ed25519 must refuse it.
std::array<unsigned char, 64> malleated(std::array<unsigned char, 64> sig) {
  static constexpr std::array<unsigned char, 32> kOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                           0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                                           0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    const unsigned sum = sig[32 + i] + kOrder[i] + carry;
    sig[32 + i] = static_cast<unsigned char>(sum);
    carry = sum >> 8;
  }
  return sig;
}

TEST_F(LegacySignatureTest, StreamedCheckRefusesWhatTheOneShotCheckRefuses) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{300001}}) {
    std::vector<unsigned char> file(size);
    if (!file.empty()) randombytes_buf(file.data(), file.size());  // an empty vector's data() is null
    const auto sig = signer_.sign(file);
    auto flipped_file = file, longer_file = file;
    if (!flipped_file.empty()) flipped_file[size / 2] ^= 0x01;
    longer_file.push_back(0);
    auto flipped_r = sig, flipped_s = sig;
    flipped_r[3] ^= 0x40;
    flipped_s[40] ^= 0x02;
    struct Case {
      const char* name;
      std::array<unsigned char, 64> sig;
      const std::vector<unsigned char>& file;
    };
    const Case cases[] = {
        {"intact", sig, file},
        {"a byte of the file changed", sig, flipped_file},
        {"a byte appended", sig, longer_file},
        {"R altered", flipped_r, file},
        {"S altered", flipped_s, file},
        {"S plus the group order", malleated(sig), file},
    };
    for (const auto& c : cases) {
      if (size == 0 && c.name == std::string("a byte of the file changed")) continue;
      const bool one_shot = crypto_sign_verify_detached(c.sig.data(), c.file.data(), c.file.size(), signer_.public_key.data()) == 0;
      auto streamed = verify(signer_.file(c.sig), c.file);
      EXPECT_EQ(streamed.has_value(), one_shot) << c.name << ", " << size << " bytes";
      EXPECT_EQ(one_shot, c.name == std::string("intact")) << c.name;
      if (streamed) {
        EXPECT_EQ(*streamed, "version:1.0.0 platform:linux-x86_64");
      } else {
        EXPECT_EQ(streamed.error(), "the update signature does not match the downloaded file") << c.name;
      }
    }
  }
}

// Run in a child: limits the address space to what the process uses now plus 48 MiB (far less
// than the file), verifies, and exits 0 when the file was accepted.
void verify_with_little_memory(const PublicKey& key, const std::string& signature, const fs::path& file) {
  std::ifstream status("/proc/self/status");
  std::string line;
  rlim_t used = 0;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) used = std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  }
  const rlimit limit{used + (48u << 20), used + (48u << 20)};
  if (used == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::_Exit(verify_descriptor(key, signature, fd).has_value() ? 0 : 1);
}

// A legacy-signed file larger than the memory the process may still take is verified all the
// same: it is hashed as it is read, not collected.
TEST_F(LegacySignatureTest, TheFileIsNotHeldInMemory) {
  constexpr size_t kFileBytes = 128u << 20;
  std::string signature;
  {
    const std::vector<unsigned char> zeros(kFileBytes);
    signature = signer_.file(signer_.sign(zeros));
  }
  const int made = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(made, 0);
  ASSERT_EQ(::ftruncate(made, static_cast<off_t>(kFileBytes)), 0);  // zeros, sparse on disk
  ::close(made);
  EXPECT_EXIT(verify_with_little_memory(signer_.key(), signature, path_), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace avno::shell::minisign
