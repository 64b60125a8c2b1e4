// Test helper: a fuzz target's entry on every seed of a folder, every prefix of each seed and
// every single-bit flip of it, as a quick regression run in the ordinary test build (the
// coverage-guided run needs clang and libFuzzer: scripts/fuzz).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace avno::testing {

using FuzzEntry = int (*)(const std::uint8_t* data, std::size_t size);

// Answers how many seeds were replayed.
inline int replay_seeds_prefixes_and_bit_flips(const std::filesystem::path& dir, FuzzEntry entry) {
  int seeds = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(file.path(), std::ios::binary);
    std::vector<std::uint8_t> seed{std::istreambuf_iterator<char>(in), {}};
    ++seeds;
    for (std::size_t n = 0; n <= seed.size(); ++n) entry(seed.data(), n);
    for (std::size_t i = 0; i < seed.size(); ++i)
      for (int bit = 0; bit < 8; ++bit) {
        auto flipped = seed;
        flipped[i] ^= static_cast<std::uint8_t>(1 << bit);
        entry(flipped.data(), flipped.size());
      }
  }
  return seeds;
}

}  // namespace avno::testing
