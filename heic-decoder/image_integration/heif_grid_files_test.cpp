// Grid images built at test time from heif-enc tiles (heif-enc itself only writes one-tile
// grids): decoded through the hook under pools of 1, 2 and 8 threads, compared with their
// source crops, with heif-convert's decode of the same file, and with each other.
#include <gtest/gtest.h>

#include <cstring>

#include "heic-decoder/hevc/x265_streams.h"
#include "heic-decoder/image_integration/heif_image_decoder.h"
#include "heic-decoder/isobmff/box_test_builders.h"
#include "heic-decoder/lib/avif_test_files.h"
#include "heic-decoder/lib/grid_adapters.h"
#include "heic-decoder/lib/grid_test_files.h"
#include "heic-decoder/lib/heif_test_files.h"
#include "heic-decoder/lib/storage_decode.h"
#include "heic-decoder/lib/tile_pool.h"

namespace avno::heic {
namespace {

namespace t = testing;
using image::Picture;

constexpr const char* kLossless = "-L -p chroma=444 --matrix_coefficients=0";

std::uint32_t files_sample(const Picture& p, std::size_t pixel, std::size_t channel) {
  const std::size_t ch = image::channels(p.layout);
  if (channel == 3 && ch < 4) return image::bytes_per_sample(p.layout) == 2 ? 65535 : 255;
  const std::size_t i = pixel * ch + channel;
  if (image::bytes_per_sample(p.layout) == 1) return p.data[i];
  std::uint16_t v;
  std::memcpy(&v, p.data.data() + 2 * i, 2);
  return v;
}

struct FilesDifference {
  double mean = 0;
  std::uint32_t max = 0;
};
// R, G and B of two pictures of one size; 16-bit samples compared at their top 10 bits
// (heif-convert widens 10-bit samples by shifting, this decoder by repeating bits).
FilesDifference files_compare(const Picture& a, const Picture& b) {
  EXPECT_EQ(std::pair(a.width, a.height), std::pair(b.width, b.height));
  if (a.width != b.width || a.height != b.height) return {1e9, 1u << 30};
  const unsigned shift = image::bytes_per_sample(a.layout) == 2 ? 6 : 0;
  FilesDifference d;
  double sum = 0;
  const std::size_t n = std::size_t{a.width} * a.height;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < 3; ++c) {
      const std::uint32_t x = files_sample(a, i, c) >> shift, y = files_sample(b, i, c) >> shift;
      const std::uint32_t diff = x > y ? x - y : y - x;
      sum += diff;
      d.max = std::max(d.max, diff);
    }
  d.mean = sum / static_cast<double>(n * 3);
  return d;
}

class GridFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!t::tools_available()) GTEST_SKIP() << "ImageMagick, heif-enc or heif-convert missing";
    dir_ = t::scratch_dir_for_test();
  }

  // The tile at (x, y) of `png`, encoded by heif-enc with `args`.
  t::CodedTile tile(const std::filesystem::path& png, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                    std::uint32_t h, const std::string& args) {
    const auto crop = dir_ / ("tile_" + std::to_string(counter_++) + ".png");
    EXPECT_TRUE(t::run("/usr/bin/convert " + png.string() + " -crop " + std::to_string(w) + "x" + std::to_string(h) +
                       "+" + std::to_string(x) + "+" + std::to_string(y) + " +repage " + crop.string()));
    tile_files_.push_back(t::heif_enc(crop, args));
    auto coded = t::coded_tile(t::read_file(tile_files_.back()));
    EXPECT_TRUE(coded.has_value());
    return coded.value_or(t::CodedTile{});
  }

  // A rows x columns grid of `size` tiles cut from `png` in tile order.
  t::GridFile cut_grid(const std::filesystem::path& png, std::uint16_t rows, std::uint16_t columns,
                       std::uint32_t size, const std::string& args) {
    t::GridFile g;
    g.rows = rows, g.columns = columns;
    g.output_width = columns * size, g.output_height = rows * size;
    for (std::uint32_t k = 0; k < std::uint32_t{rows} * columns; ++k)
      g.tiles.push_back(tile(png, (k % columns) * size, (k / columns) * size, size, size, args));
    return g;
  }

  std::filesystem::path save(const t::Buf& file, const std::string& name) {
    const auto path = dir_ / (name + ".heic");
    t::write_file(path, file);
    return path;
  }

  // Our decode through the hook with a pool of `threads` workers.
  Picture decode(const t::Buf& file, std::size_t threads) {
    DataParallelPool pool(threads);
    auto picture = pool.install([&]() -> std::expected<Picture, image::CodecError> {
      auto decoder = open_heif_decoder(file, ImageFamily::Heif, image::default_guardrails());
      if (!decoder) return std::unexpected(decoder.error());
      return (*decoder)->read_image();
    });
    EXPECT_TRUE(picture.has_value()) << picture.error().text();
    return picture.value_or(Picture{});
  }

  // Decodes with 1, 2 and 8 threads, checks they agree byte for byte, returns the result.
  Picture decode_all_pools(const t::Buf& file) {
    const Picture serial = decode(file, 1);
    for (std::size_t threads : {2, 8}) {
      const Picture parallel = decode(file, threads);
      EXPECT_EQ(parallel.data, serial.data) << threads << " threads";
    }
    return serial;
  }

  std::filesystem::path dir_;
  std::vector<std::filesystem::path> tile_files_;  // heif-enc's files, in the order made
  int counter_ = 0;
};

TEST_F(GridFiles, LosslessGridEqualsItsSourceCrop) {
  const auto png = t::make_png(dir_, "source", 192, 128, false, 8);
  t::GridFile g = cut_grid(png, 2, 3, 64, kLossless);
  g.output_width = 180, g.output_height = 120;  // the last column and row are clipped
  const t::Buf file = t::grid_file(g);
  const Picture ours = decode_all_pools(file);
  const FilesDifference reference = files_compare(ours, t::heif_convert(save(file, "grid")));
  EXPECT_EQ(reference.max, 0u);
  // Every pixel equals heif-convert's decode of its own tile file (heif-enc's lossless mode
  // itself may round the source by one).
  for (std::size_t k = 0; k < 6; ++k) {
    const Picture tile = t::heif_convert(tile_files_[k]);
    const std::uint32_t x0 = (k % 3) * 64, y0 = (k / 3) * 64;
    for (std::uint32_t y = y0; y < std::min(y0 + 64, 120u); ++y)
      for (std::uint32_t x = x0; x < std::min(x0 + 64, 180u); ++x)
        for (std::size_t c = 0; c < 3; ++c)
          ASSERT_EQ(files_sample(ours, std::size_t{y} * 180 + x, c), files_sample(tile, std::size_t{y - y0} * 64 + (x - x0), c))
              << "tile " << k << " at " << x << "," << y;
  }
}

TEST_F(GridFiles, LossyGridsMatchReference) {
  struct Case {
    const char* name;
    int depth;
    const char* args;
    double max_mean;
    std::uint32_t max_diff;  // in 8-bit or 10-bit units
  };
  // Differences are chroma upsampling (nearest here) and rounding, as for single images.
  const Case cases[] = {
      {"lossy8_420", 8, "-q 70", 2.0, 48},
      {"lossy8_444", 8, "-q 70 -p chroma=444", 1.0, 4},
      {"lossy10_420", 16, "-q 70 -b 10", 8.0, 192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto png = t::make_png(dir_, c.name, 128, 128, false, c.depth);
    const t::Buf file = t::grid_file(cut_grid(png, 2, 2, 64, c.args));
    const Picture ours = decode_all_pools(file);
    EXPECT_EQ(image::bytes_per_sample(ours.layout), c.depth == 8 ? 1u : 2u);
    const FilesDifference d = files_compare(ours, t::heif_convert(save(file, c.name)));
    EXPECT_LE(d.mean, c.max_mean);
    EXPECT_LE(d.max, c.max_diff);
  }
}

TEST_F(GridFiles, SharedTilesInALargeGridMatchReference) {
  // 20 references to 3 tile items: more tiles than the schedule keeps outstanding.
  const auto png = t::make_png(dir_, "source", 192, 64, false, 8);
  t::GridFile g = cut_grid(png, 1, 3, 64, "-q 70");
  g.rows = 4, g.columns = 5;
  g.output_width = 320, g.output_height = 256;
  for (std::size_t k = 0; k < 20; ++k) g.order.push_back((k * 7) % 3);
  const t::Buf file = t::grid_file(g);
  const Picture ours = decode_all_pools(file);
  const FilesDifference d = files_compare(ours, t::heif_convert(save(file, "shared")));
  EXPECT_LE(d.mean, 2.0);
  EXPECT_LE(d.max, 48u);
}

TEST_F(GridFiles, UncoveredCanvasTakesTheGapColour) {
  const auto png = t::make_png(dir_, "source", 128, 64, false, 8);
  t::GridFile g = cut_grid(png, 1, 2, 64, "-q 70");
  const Picture covered = decode(t::grid_file(g), 1);
  g.output_width = 129;  // 129 / 2 = 64 still fits the tiles, one column stays uncovered
  const Picture ours = decode_all_pools(t::grid_file(g));
  ASSERT_EQ(std::pair(ours.width, ours.height), (std::pair<std::uint32_t, std::uint32_t>{129, 64}));
  for (std::uint32_t y = 0; y < 64; ++y) {
    const std::uint8_t* row = ours.data.data() + std::size_t{y} * 129 * 4;
    EXPECT_EQ(std::vector<std::uint8_t>(row, row + 128 * 4),
              std::vector<std::uint8_t>(covered.data.begin() + y * 128 * 4, covered.data.begin() + (y + 1) * 128 * 4));
    // heif-enc writes BT.601 full range: Y = Cb = Cr = 0 is this dark green.
    EXPECT_EQ(std::vector<std::uint8_t>(row + 128 * 4, row + 129 * 4), (std::vector<std::uint8_t>{0, 136, 0, 255}));
  }
}

TEST_F(GridFiles, GridTransformsMatchReference) {
  const auto png = t::make_png(dir_, "source", 128, 128, false, 8);
  const t::GridFile lossless = cut_grid(png, 2, 2, 64, kLossless);
  const t::GridFile lossy = cut_grid(png, 2, 2, 64, "-q 70");
  struct Case {
    const char* name;
    std::vector<t::Buf> boxes;
    std::uint32_t output_width;  // odd: a turn of 4:2:0 planes would misalign chroma
    // When a transform moves 4:2:0 chroma off its grid, the lossy canvas is converted with
    // bilinear chroma and compared with a bilinear decode, transformed by ImageMagick the same way.
    const char* bilinear_magick = nullptr;
  };
  const Case cases[] = {
      {"irot90", {t::irot_box(1)}, 128},
      {"irot180", {t::irot_box(2)}, 128},
      {"irot270", {t::irot_box(3)}, 128},
      {"irot90_odd", {t::irot_box(1)}, 127, "-rotate -90"},
      {"imir0", {t::imir_box(0)}, 128},
      {"imir1_odd", {t::imir_box(1)}, 127, "-flop"},
      {"clap", {t::clap_box({101, 1, 90, 1, -3, 1, 2, 1})}, 128, "-crop 101x90+10+21 +repage"},
      {"clap_then_irot", {t::clap_box({100, 1, 91, 1, 0, 1, 0, 1}), t::irot_box(1)}, 127,
       "-crop 100x91+13+19 +repage -rotate -90"},
  };
  for (const Case& c : cases)
    for (const auto* source : {&lossless, &lossy}) {
      const bool exact = source == &lossless;
      SCOPED_TRACE(std::string(c.name) + (exact ? " lossless" : " lossy"));
      t::GridFile g = *source;
      g.grid_boxes = c.boxes;
      g.output_width = c.output_width;
      const t::Buf file = t::grid_file(g);
      const Picture ours = decode_all_pools(file);
      if (!exact && c.bilinear_magick != nullptr) {
        g.grid_boxes.clear();
        const auto plain = save(t::grid_file(g), std::string(c.name) + "_plain");
        const FilesDifference d = files_compare(ours, t::heic_bilinear_reference(plain, c.bilinear_magick));
        EXPECT_LE(d.max, 6u);  // single samples at the odd edge column, where the two filters differ
        EXPECT_LE(d.mean, 0.1);
        continue;
      }
      const FilesDifference d = files_compare(ours, t::heif_convert(save(file, std::string(c.name) + (exact ? "_l" : "_y"))));
      EXPECT_LE(d.max, exact ? 0u : 48u);
      EXPECT_LE(d.mean, exact ? 0.0 : 2.0);
    }
}

TEST_F(GridFiles, TileCleanAperturesAtOddOffsetsTakeTheirLimitedRangeOnce) {
  // A 66 x 66 limited-range BT.709 4:2:0 stream (its parameter set and its colr say so) as every
  // tile of a 2 x 2 grid, each tile cut to 64 x 64 at (1, 1) by its own clean aperture: the odd
  // offset makes the tile 4:4:4 before the cut. The reference is the same stream decoded as a
  // single image with that clean aperture, which heif-convert confirms up to its chroma filter.
  const auto coded = hevc::testing::encode_x265(
      {"tile_bt709_limited", 66, 66, "i420", 8,
       {"--ctu 16 --range limited --colorprim bt709 --transfer bt709 --colormatrix bt709"}});
  ASSERT_TRUE(coded.error.empty()) << coded.error;
  const t::Buf container = t::read_file(t::heif_enc(t::make_png(dir_, "frame", 66, 66, false, 8), "-q 70"));
  const t::Buf nclx = isobmff::testing::nclx_box(1, 1, 1, false), clap = t::clap_box({64, 1, 64, 1, 0, 1, 0, 1});
  const t::Buf single = t::repack(container, {{nclx}, coded.stream, {}});
  const Picture cut = decode(t::repack(container, {{nclx, clap}, coded.stream, {}}), 1);
  ASSERT_EQ(std::pair(cut.width, cut.height), (std::pair<std::uint32_t, std::uint32_t>{64, 64}));
  const Picture whole = t::heif_convert(save(single, "single"));
  Picture converted{image::Layout::rgba8, 64, 64, std::vector<std::uint8_t>(64 * 64 * 4)};
  Picture reference{image::Layout::rgba8, 128, 128, std::vector<std::uint8_t>(128 * 128 * 4)};
  for (std::uint32_t y = 0; y < 128; ++y)
    for (std::uint32_t x = 0; x < 128; ++x)
      for (std::size_t c = 0; c < 4; ++c) {
        reference.data[(std::size_t{y} * 128 + x) * 4 + c] = cut.data[(std::size_t{y % 64} * 64 + x % 64) * 4 + c];
        if (x < 64 && y < 64)
          converted.data[(std::size_t{y} * 64 + x) * 4 + c] =
              static_cast<std::uint8_t>(files_sample(whole, std::size_t{y + 1} * 66 + x + 1, c));
      }
  EXPECT_LE(files_compare(cut, converted).mean, 3.0);
  auto tile = t::coded_tile(single);
  ASSERT_TRUE(tile.has_value() && tile->colr_box.has_value());
  tile->extra_boxes = {clap};
  t::GridFile g;
  g.rows = g.columns = 2;
  g.output_width = g.output_height = 128;
  g.tiles = {*tile};
  g.order = {0, 0, 0, 0};
  struct Case {
    const char* name;
    bool grid_colour;  // the grid names the same colour for the conversion
  };
  for (const Case& c : {Case{"tile colour", false}, Case{"grid colour", true}}) {
    SCOPED_TRACE(c.name);
    t::GridFile file = g;
    if (c.grid_colour) file.grid_boxes = {nclx};
    const FilesDifference d = files_compare(decode_all_pools(t::grid_file(file)), reference);
    // Rounding only: the single image is made full range before its conversion.
    EXPECT_LE(d.max, 2u);
    EXPECT_LE(d.mean, 0.5);
  }
}

TEST_F(GridFiles, SixteenBitOutputUnderTransformsMatchesReference) {
  const auto png = t::make_png(dir_, "source", 128, 128, false, 16);
  const t::GridFile ten = cut_grid(png, 2, 2, 64, std::string(kLossless) + " -b 10");
  // heif-convert mirrors 8-bit images only, so turns and a crop here.
  const std::vector<t::Buf> cases[] = {{t::irot_box(1)}, {t::irot_box(2)}, {t::clap_box({101, 1, 90, 1, -3, 1, 2, 1})}};
  int n = 0;
  for (const auto& boxes : cases) {
    SCOPED_TRACE(n);
    t::GridFile g = ten;
    g.grid_boxes = boxes;
    const t::Buf file = t::grid_file(g);
    const Picture ours = decode_all_pools(file);
    EXPECT_EQ(image::bytes_per_sample(ours.layout), 2u);
    EXPECT_EQ(files_compare(ours, t::heif_convert(save(file, "ten" + std::to_string(n++)))).max, 0u);
  }
}

TEST_F(GridFiles, RefusalsCarryTheirTexts) {
  const auto png8 = t::make_png(dir_, "eight", 128, 64, false, 8);
  const auto png16 = t::make_png(dir_, "ten", 128, 64, false, 16);
  const t::GridFile eight = cut_grid(png8, 1, 2, 64, "-q 70");
  const t::GridFile ten = cut_grid(png16, 1, 2, 64, "-q 70 -b 10");
  auto refusal = [](const t::GridFile& g, bool wide, std::size_t out_bytes) {
    auto parsed = isobmff::parse_grid_item(t::grid_file(g), nullptr);
    EXPECT_TRUE(parsed.has_value());
    if (!parsed) return std::string();
    std::vector<std::uint8_t> out(out_bytes);
    const auto& grid = std::get<isobmff::ResolvedGrid>(*parsed);
    auto r = wide ? grid_rgba16_adapter(grid, {}, out) : grid_rgba8_adapter(grid, {}, out);
    return r ? std::string("(success)") : message(r.error());
  };
  EXPECT_EQ(refusal(ten, false, 128 * 64 * 4), "HEIC grid storage is RGBA16, not RGBA8");
  EXPECT_EQ(refusal(eight, true, 128 * 64 * 8), "HEIC grid storage is RGBA8, not RGBA16");
  EXPECT_EQ(refusal(eight, false, 128 * 64 * 4 - 4),
            "RGBA sample count mismatch for HEIC grid RGBA8 image adapter output: got 32764, expected 32768 for 128x64");
  EXPECT_EQ(refusal(ten, true, 128 * 64 * 8 - 8),
            "RGBA sample count mismatch for HEIC grid RGBA16 image adapter byte output: got 32764, expected 32768 for "
            "128x64");
  EXPECT_EQ(refusal(eight, false, 128 * 64 * 4), "(success)");

  t::GridFile too_small = eight;
  too_small.output_width = 200;
  EXPECT_EQ(refusal(too_small, false, 200 * 64 * 4),
            "decoded HEVC frame is invalid: grid tile 64x64 is too small for a 2x1 grid with output 200x64");
  t::GridFile mixed = eight;
  const auto tall = t::make_png(dir_, "tall", 64, 128, false, 8);
  mixed.tiles[1] = tile(tall, 0, 0, 64, 128, "-q 70");
  EXPECT_EQ(refusal(mixed, false, 128 * 64 * 4),
            "decoded HEVC frame is invalid: grid tiles have mixed dimensions: expected 64x64, got 64x128 at index 1");
  t::GridFile rotated = eight;
  rotated.tiles[1].extra_boxes = {t::irot_box(1)};
  EXPECT_EQ(refusal(rotated, false, 128 * 64 * 4),
            "decoded HEVC frame is invalid: grid tile irot/imir transforms are not supported");
  // The container refuses a short tile list itself; the adapter does as well.
  auto parsed = isobmff::parse_grid_item(t::grid_file(eight), nullptr);
  ASSERT_TRUE(parsed.has_value());
  auto& short_list = std::get<isobmff::ResolvedGrid>(*parsed);
  short_list.tiles.pop_back();
  std::vector<std::uint8_t> out(128 * 64 * 4);
  EXPECT_EQ(message(grid_rgba8_adapter(short_list, {}, out).error()),
            "decoded HEVC frame is invalid: grid descriptor 2x1 expects 2 tiles, got 1");
  t::GridFile mixed_depth = eight;
  mixed_depth.tiles[1] = ten.tiles[1];
  EXPECT_EQ(refusal(mixed_depth, false, 128 * 64 * 4),
            "decoded HEVC bit depth mismatch: expected luma/chroma 8/8, got 10/10");

  // Through the hook, a limit on pixels refuses the grid before any tile is decoded.
  auto limits = image::default_guardrails();
  limits.max_pixels = 128 * 64 - 1;
  auto decoder = open_heif_decoder(t::grid_file(eight), ImageFamily::Heif, limits);
  ASSERT_FALSE(decoder.has_value());
  EXPECT_EQ(decoder.error().text(), "decoded image exceeds configured max_pixels: got 8192 pixels (128x64), max is 8191");
}

}  // namespace
}  // namespace avno::heic
