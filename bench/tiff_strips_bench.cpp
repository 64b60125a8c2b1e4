// The attachment answer for TIFF files whose strips or tiles name one stream again and again,
// against the attachment of a 12 MP progressive photo, in one run: prints each side's median
// time and the ratio (hostile / photo). The files are 58 KB to 4 MB, which real photos of a few
// megapixels fill: each ratio should stay at 2 or less (an answer within a second or two; before,
// 33 s for the 1 MB file, 149 s for the 2 MB one, 12 s for the tiles). The photo is
// refusal_timing.h's.
#include "bench/refusal_timing.h"
#include "libs/image/jpeg_fixture_test.h"

namespace t = avno::image::testing;

int main(int argc, char** argv) {
  const std::vector<avno::bench::HostileFile> cases = {
      {"1 MB, 83,000 strips on a 500 KB tail", t::tail_strips(83000, 500000)},
      {"2 MB, 160,000 strips on a 1 MB tail", t::tail_strips(160000, 1040000)},
      {"4 MB, 490,000 strips on a 1 MB tail", t::tail_strips(490000, 1040000)},
      {"1 MB, 83,000 tiles on a 500 KB tail", t::tail_strips(83000, 500000, true)},
      {"4 MB, 660,000 strips on one block", t::tail_strips(660000, 0)},
      {"58 KB, 2,116 tiles on one heavy tile", t::shared_heavy_tiles()},
      // With room in the file for all the bytes the tiles name, so that their budget answers.
      {"24 MB, the same tiles and unnamed bytes",
       t::shared_heavy_tiles(2116 * t::heavy_tile().size() / 4)},
  };
  return avno::bench::time_refusals_against_photo(argc, argv, cases, 5);
}
