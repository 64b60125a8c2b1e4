// The parameter-set fuzz target's entry on its seeds, every prefix of them and every single-bit
// flip.
#include <gtest/gtest.h>

#include "heic-decoder/hevc/fuzz_replay.h"
#include "libs/build_paths/build_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(ParameterSetsFuzz, SeedsPrefixesAndBitFlipsRunClean) {
  const auto dir = ::avno::build_paths::source_dir() / "heic-decoder/hevc/fuzz_seeds";
  EXPECT_GE(avno::testing::replay_seeds_prefixes_and_bit_flips(dir, LLVMFuzzerTestOneInput), 4);
}

}  // namespace
