// The HEIF decoder fuzz target's entry on its generated seeds, prefixes of them and single-bit
// flips of their box structure: a quick regression run in the ordinary test build (the
// coverage-guided run needs clang and libFuzzer, see scripts/fuzz).
#include <gtest/gtest.h>

#include <filesystem>

#include "heic-decoder/lib/heif_test_files.h"
#include "libs/build_paths/build_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace avno::heic {
namespace {

namespace t = testing;

TEST(HeifDecodeFuzz, SeedsPrefixesAndBitFlipsRunClean) {
  if (!t::tools_available()) GTEST_SKIP() << "ImageMagick, heif-enc or heif-convert missing";
  const auto dir = t::scratch_dir("heif_decode_fuzz_seeds");
  const std::string script = ::avno::build_paths::source_dir().string() +
                             "/heic-decoder/image_integration/heif_decode_fuzz_seeds.sh";
  ASSERT_TRUE(t::run(script + " " + dir.string())) << script;
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const t::Buf seed = t::read_file(entry.path());
    ++seeds;
    SCOPED_TRACE(entry.path().filename().string());
    for (std::size_t n = 0; n <= seed.size(); n += 1 + seed.size() / 97) LLVMFuzzerTestOneInput(seed.data(), n);
    // The boxes and item tables come first; the coded data behind them is the HEVC decoder's
    // own fuzz target's ground.
    for (std::size_t i = 0; i < std::min<std::size_t>(seed.size(), 512); ++i) {
      t::Buf flipped = seed;
      flipped[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
      LLVMFuzzerTestOneInput(flipped.data(), flipped.size());
    }
  }
  EXPECT_GE(seeds, 10);
}

}  // namespace
}  // namespace avno::heic
