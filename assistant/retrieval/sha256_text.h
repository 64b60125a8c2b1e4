#pragma once
// SHA-256 as 64 lowercase hexadecimal digits, in one call or fed piece by piece.

#include <memory>
#include <string>
#include <string_view>

namespace avno::retrieval {

std::string sha256_hex(std::string_view bytes);

// True for exactly 64 characters, each 0-9 or a-f.
bool is_lowercase_sha256(std::string_view text);

// Incremental digest; one owner, not thread-safe.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  void update_u64_le(std::uint64_t value);
  std::string finish_hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace avno::retrieval
