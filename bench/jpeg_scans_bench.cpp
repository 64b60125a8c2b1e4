// The attachment answer for JPEG and JPEG-compressed TIFF files whose scans or strips no encoder
// writes, against the attachment of a 12 MP progressive photo, in one run: prints each side's
// median time and the ratio (hostile / photo). The hostile pictures are 81 to 207 MP, where a
// real photo costs 7 to 14 times the 12 MP one: each ratio should stay well below that (an answer
// within about a second). The photo is refusal_timing.h's.
#include "bench/refusal_timing.h"
#include "libs/image/jpeg_fixture_test.h"

namespace {

namespace t = avno::image::testing;

constexpr int kRuns = 5;

// A flat grey 14400 x 14400 picture in libjpeg's progressive script.
t::JpegBytes flat(int width, int height, bool arithmetic) {
  t::Encoding e{"flat grey", true};
  e.grey = e.flat = true;
  e.arithmetic = arithmetic;
  return t::encode(e, width, height);
}

// A grey TIFF one pixel wide of one-row strips, all on one stream of an SOI and no marker after.
t::JpegBytes no_marker_strips(std::uint32_t strips, std::size_t bytes) {
  t::JpegBytes stream{0xFF, 0xD8};
  stream.resize(bytes + 2, 0);
  return t::jpeg_tiff({{stream}, 1, strips, 1});
}

}  // namespace

int main(int argc, char** argv) {
  const t::JpegBytes arithmetic = flat(14400, 14400, true), huffman = flat(14400, 14400, false);
  const std::vector<avno::bench::HostileFile> cases = {
      {"14400^2 arithmetic, last scan to 200 scans", t::with_scans(arithmetic, 200)},
      {"14400^2 arithmetic, last scan to 201 scans", t::with_scans(arithmetic, 201)},
      {"14400^2 Huffman, last scan to 200 scans", t::with_scans(huffman, 200)},
      {"TIFF 14400^2, 900 strips of one 99-scan one",
       t::grey_jpeg_tiff(t::with_scans(flat(14400, 16, true), 99), 14400, 14400, 16)},
      {"14400^2 arithmetic, refinements at 63-59",
       t::flat_narrow_refinements(false, 14400, 14400, 55)},
      {"9000^2 RGB arithmetic, 98 scans of red", t::flat_narrow_refinements(true, 9000, 9000, 98)},
      {"TIFF 11585^2 grey, 1-row strips, 46 scans",
       t::jpeg_tiff({{t::flat_narrow_refinements(false, 11585, 1, 45)}, 11585, 11585, 1})},
      {"TIFF 11585^2 RGB, 1-row strips, 99 scans",
       t::jpeg_tiff({{t::flat_narrow_refinements(true, 11585, 1, 98)}, 11585, 11585, 1, true})},
      {"TIFF 1x83000, strips on one 500 KB stream", no_marker_strips(83000, 500000)},
      {"TIFF 1x333000, strips on one 2 MB stream", no_marker_strips(333000, 2000000)},
  };
  return avno::bench::time_refusals_against_photo(argc, argv, cases, kRuns);
}
