// The unci fuzz target's entry on its seeds, every prefix of them and every single-bit flip: a
// quick regression run in the ordinary test build.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(UncompressedFuzz, SeedsPrefixesAndBitFlipsRunClean) {
  const std::filesystem::path dir = std::filesystem::path(AVNO_SOURCE_DIR) / "heic-decoder/lib/uncompressed_fuzz_seeds";
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<std::uint8_t> seed{std::istreambuf_iterator<char>(in), {}};
    ++seeds;
    for (std::size_t n = 0; n <= seed.size(); ++n) LLVMFuzzerTestOneInput(seed.data(), n);
    for (std::size_t i = 0; i < seed.size(); ++i)
      for (int bit = 0; bit < 8; ++bit) {
        auto flipped = seed;
        flipped[i] ^= static_cast<std::uint8_t>(1 << bit);
        LLVMFuzzerTestOneInput(flipped.data(), flipped.size());
      }
  }
  EXPECT_GE(seeds, 10);
}

}  // namespace
