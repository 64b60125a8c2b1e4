// Test-only: a deterministic replacement for the system random source, so that sealing can be
// checked byte for byte. While a FixedRandomSource lives, every random byte the process draws
// comes from a ChaCha20 stream of a fixed seed, restarted at construction. Not thread-safe: use it
// on one thread with no other sealing running.
#pragma once

#include <cstdint>

namespace avno::core::testing {

class FixedRandomSource {
 public:
  explicit FixedRandomSource(std::uint8_t seed = 1);
  ~FixedRandomSource();
  FixedRandomSource(const FixedRandomSource&) = delete;
  FixedRandomSource& operator=(const FixedRandomSource&) = delete;
};

}  // namespace avno::core::testing
