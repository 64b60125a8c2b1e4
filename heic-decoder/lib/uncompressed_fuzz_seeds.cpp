// Writes the seed corpus of the unci fuzz target into the folder given: small files of every
// interleave type, subsampling, alignment and generic compression the decoder reads. Built with
// the library's tests; run it to refresh uncompressed_fuzz_seeds/.
//
//   avno_heic_uncompressed_fuzz_seeds heic-decoder/lib/uncompressed_fuzz_seeds

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "heic-decoder/isobmff/box_test_builders.h"
#include "heic-decoder/lib/uncompressed_test_files.h"

namespace {

using namespace avno::heic::testing;
using C = UnciComponent;

// Starts from the shared builder's source and sets just the layout fields. With the defaults there
// is no fixed pixel size, no row or tile alignment and a single tile, so each call below names
// only what its seed is about.
UnciSource source(std::uint32_t w, std::uint32_t h, std::vector<C> cs, std::uint8_t sampling, std::uint8_t interleave,
                  std::uint32_t pixel_size = 0, std::uint32_t row_align = 0, std::uint32_t tile_align = 0,
                  std::uint32_t columns = 1, std::uint32_t rows = 1) {
  UnciSource s = make_unci_source(w, h, std::move(cs), sampling, interleave);
  s.pixel_size = pixel_size;
  s.row_align = row_align;
  s.tile_align = tile_align;
  s.tile_columns = columns;
  s.tile_rows = rows;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  // A folder that already exists is fine here, so a refresh can write over the seeds in place.
  std::filesystem::create_directories(dir);
  // Component types follow uncC: 1 to 3 are Y, Cb and Cr, and 4 to 6 are red, green and blue. The
  // second number is the bit depth.
  const std::vector<C> rgb{{4, 8}, {5, 8}, {6, 8}}, ycc{{1, 8}, {2, 8}, {3, 8}};
  // Keep the images tiny and the list at ten entries or more. The fuzz test demands ten seeds, and
  // for a seed of n bytes it runs n + 1 prefixes and 8n bit flips, so its time grows steeply with
  // the file size.
  const std::pair<const char*, Buf> seeds[] = {
      {"pixel-rgb8", unci_file(source(4, 3, rgb, 0, 1))},
      {"pixel-rgba-size5", unci_file(source(3, 2, {{4, 8}, {5, 8}, {6, 8}, {7, 8}}, 0, 1, 5))},
      {"component-420-tiles", unci_file(source(8, 4, ycc, 2, 0, 0, 4, 8, 2, 2))},
      {"mixed-422", unci_file(source(4, 2, ycc, 1, 2))},
      {"row-12bit-aligned", unci_file(source(3, 2, {{4, 12, 2}, {5, 12, 2}, {6, 12, 2}}, 0, 3, 0, 4))},
      {"tile-component-420", unci_file(source(8, 4, ycc, 2, 4, 0, 4, 16, 2, 2))},
      {"multi-y-422", unci_file(source(4, 2, {{1, 8}, {2, 8}, {1, 8}, {3, 8}}, 1, 5))},
      {"mono-1bit-alpha", unci_file(source(9, 3, {{0, 1}, {7, 3}}, 0, 1))},
      {"zlib", unci_file(source(4, 3, rgb, 0, 1), {.compression = UnciCompression{"zlib", 0}})},
      {"deflate-units", unci_file(source(8, 4, ycc, 2, 0), {.compression = UnciCompression{"defl", 2, 3, true, false}})},
      {"brotli-units", unci_file(source(4, 2, {{4, 16}, {5, 16}, {6, 16}}, 0, 1),
                                 {.compression = UnciCompression{"brot", 1, 2, true, true}})},
      {"v1-rgba", unci_file(make_unci_source(2, 1, {}),
                            {.payload = Buf{1, 2, 3, 4, 5, 6, 7, 8}, .uncc = uncc_v1_box("rgba"), .cmpd = false})},
      {"rotated-nclx", unci_file(source(4, 2, ycc, 0, 0),
                                 {.extra_properties = {avno::isobmff::testing::nclx_box(1, 13, 6, false),
                                                       avno::isobmff::testing::box("irot", Buf{1})}})},
  };
  // Each name becomes a file name, and an existing file of that name is replaced. An entry renamed
  // or dropped above leaves its old file behind, which the fuzz test still picks up.
  for (const auto& [name, bytes] : seeds) {
    // Binary mode keeps the platform from translating newline bytes inside the image data.
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  return 0;
}
