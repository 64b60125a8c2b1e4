// Grid tiles on small synthetic frames: origins, alignment, geometry and consistency refusals
// with their texts, plane placement with clipping, the RGBA copy on its direct and per-pixel
// paths under every rotation and mirror, the gap colour and the tile memory estimate.
#include <gtest/gtest.h>

#include <numeric>

#include "heic-decoder/lib/grid_adapters.h"
#include "heic-decoder/lib/grid_placement.h"
#include "heic-decoder/lib/grid_tiles.h"
#include "heic-decoder/lib/hevc_item_decode.h"

namespace avno::heic {
namespace {

// Gives a success its own text, so a test expecting a refusal fails with a readable comparison
// instead of reading an error that is not there. Works for both error types through the overloads
// of message.
template <class T>
std::string error_text(const T& result) {
  return result.has_value() ? std::string("(success)") : message(result.error());
}
// The prefix that message puts before the detail of an InvalidDecodedFrame; the tests append only
// the detail.
constexpr const char* kInvalid = "decoded HEVC frame is invalid: ";

// Arguments go in as row, column while the result comes out as x, y: row 2 and column 3 with
// 512x256 tiles give x = 3 * 512 = 1536 and y = 2 * 256 = 512.
TEST(GridTiles, OriginAlignmentAndGeometryRefusals) {
  EXPECT_EQ(*grid_tile_origin(512, 256, 2, 3), (std::pair<std::uint32_t, std::uint32_t>{1536, 512}));
  EXPECT_EQ(error_text(grid_tile_origin(UINT32_MAX, 1, 0, 2)),
            std::string(kInvalid) + "grid tile x-origin overflow for column 2 with tile width 4294967295");
  // 2 * 0x80000000 is 2^32, exactly one past the largest origin that fits.
  EXPECT_EQ(error_text(grid_tile_origin(1, 0x80000000u, 2, 0)),
            std::string(kInvalid) + "grid tile y-origin overflow for row 2 with tile height 2147483648");

  struct Align {
    ChromaLayout layout;
    std::uint32_t x, y;
    bool ok;
  };
  // Each subsampled layout is tried with an odd coordinate on a halved axis. Yuv422 with y = 511
  // must pass since its rows are not halved, and the last two layouts accept odd values on both
  // axes.
  for (const Align a : {Align{ChromaLayout::Yuv420, 511, 0, false}, Align{ChromaLayout::Yuv420, 0, 33, false},
                        Align{ChromaLayout::Yuv420, 512, 512, true}, Align{ChromaLayout::Yuv422, 511, 0, false},
                        Align{ChromaLayout::Yuv422, 0, 511, true}, Align{ChromaLayout::Yuv444, 511, 511, true},
                        Align{ChromaLayout::Yuv400, 511, 511, true}}) {
    EXPECT_EQ(check_tile_chroma_alignment(a.layout, a.x, a.y).has_value(), a.ok) << a.x << "," << a.y;
  }
  EXPECT_EQ(error_text(check_tile_chroma_alignment(ChromaLayout::Yuv420, 511, 0)),
            std::string(kInvalid) + "grid tile origin (511,0) is not aligned for Yuv420 chroma subsampling");
  EXPECT_EQ(error_text(check_tile_chroma_alignment(ChromaLayout::Yuv422, 33, 0)),
            std::string(kInvalid) + "grid tile origin (33,0) is not aligned for Yuv422 chroma subsampling");

  // Output 100x50 with 1 row and 3 columns: 100 / 3 rounds down to 33, so 33 is the narrowest tile
  // accepted and 32 the first refused.
  const isobmff::GridDescriptor one_row{100, 50, 1, 3};
  EXPECT_TRUE(check_grid_tile_geometry(one_row, 33, 50).has_value());
  EXPECT_EQ(error_text(check_grid_tile_geometry(one_row, 32, 50)),
            std::string(kInvalid) + "grid tile 32x50 is too small for a 3x1 grid with output 100x50");
  // A zero width is also too small, so this text shows that the zero test runs first.
  EXPECT_EQ(error_text(check_grid_tile_geometry(one_row, 0, 5)),
            std::string(kInvalid) + "grid tile geometry must be non-zero, got 0x5");
}

// Builds a zero-filled frame whose planes match its layout; chroma sizes round up, so a width of 5
// would give 3 chroma columns. Depth and colour fields keep their defaults, which the consistency
// texts rely on (8/8 bits).
DecodedYuvFrame frame(std::uint32_t w, std::uint32_t h, ChromaLayout layout = ChromaLayout::Yuv420) {
  DecodedYuvFrame f;
  f.width = w, f.height = h, f.layout = layout;
  f.y_plane = {std::vector<std::uint16_t>(std::size_t{w} * h), w, h};
  if (layout != ChromaLayout::Yuv400) {
    const std::uint32_t cw = layout == ChromaLayout::Yuv444 ? w : (w + 1) / 2;
    const std::uint32_t ch = layout == ChromaLayout::Yuv420 ? (h + 1) / 2 : h;
    f.u_plane = f.v_plane = SamplePlane{std::vector<std::uint16_t>(std::size_t{cw} * ch), cw, ch};
  }
  return f;
}

TEST(GridTiles, ConsistencyAgainstTileZero) {
  const GridTileSettings s = grid_tile_settings_from(frame(64, 64));
  EXPECT_TRUE(check_grid_tile_consistency(frame(64, 64), s, 1).has_value());
  EXPECT_EQ(error_text(check_grid_tile_consistency(frame(64, 32), s, 3)),
            std::string(kInvalid) + "grid tiles have mixed dimensions: expected 64x64, got 64x32 at index 3");
  EXPECT_EQ(error_text(check_grid_tile_consistency(frame(64, 64, ChromaLayout::Yuv444), s, 1)),
            "decoded HEVC chroma layout mismatch: expected Yuv420, got Yuv444");
  DecodedYuvFrame deep = frame(64, 64);
  deep.luma_bit_depth = deep.chroma_bit_depth = 10;
  EXPECT_EQ(error_text(check_grid_tile_consistency(deep, s, 1)),
            "decoded HEVC bit depth mismatch: expected luma/chroma 8/8, got 10/10");
  // One field differs per turn, so each of the three comparisons has to catch its own mismatch;
  // all share one text. The values 1 and 9 work only while they differ from the frame's defaults.
  for (int field = 0; field < 3; ++field) {
    DecodedYuvFrame other = frame(64, 64);
    if (field == 0) other.limited_range = !other.limited_range;
    if (field == 1) other.matrix_coefficients = 1;
    if (field == 2) other.colour_primaries = 9;
    EXPECT_EQ(error_text(check_grid_tile_consistency(other, s, 2)),
              std::string(kInvalid) + "grid tiles have inconsistent YCbCr metadata at index 2");
  }
}

TEST(GridTiles, PlanesAreClippedToTheCanvas) {
  SamplePlane canvas{std::vector<std::uint16_t>(12, 0), 4, 3};
  const SamplePlane tile{{1, 2, 3, 4, 5, 6}, 3, 2};
  ASSERT_TRUE(place_tile_plane(tile, canvas, 2, 1, "grid tile Y").has_value());
  // The 3x2 tile at (2,1) has room for 2 of its 3 columns. Its first row puts 1, 2 at index 1 * 4
  // + 2 = 6 and its second puts 4, 5 at index 10; 3 and 6 fall off the right edge.
  EXPECT_EQ(canvas.samples, (std::vector<std::uint16_t>{0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 4, 5}));
  ASSERT_TRUE(place_tile_plane(tile, canvas, 4, 0, "grid tile Y").has_value());  // wholly outside
  EXPECT_EQ(error_text(place_tile_plane({{1, 2, 3, 4, 5}, 3, 2}, canvas, 0, 0, "grid tile Y")),
            std::string(kInvalid) + "grid tile Y source plane has 5 samples, expected 6");
  // One sample is stored for a plane that claims 2x2, so the destination is refused even though
  // the source is sound.
  SamplePlane short_canvas{{0}, 2, 2};
  EXPECT_EQ(error_text(place_tile_plane(tile, short_canvas, 0, 0, "grid tile U")),
            std::string(kInvalid) + "grid tile U destination plane has 1 samples, expected 4");

  // A 4:2:0 tile lands at (x0 >> 1, y0 >> 1) in the chroma planes.
  DecodedYuvFrame canvas_frame = frame(8, 4);
  DecodedYuvFrame t = frame(4, 4);
  std::fill(t.u_plane->samples.begin(), t.u_plane->samples.end(), 7);
  // Row 0, column 1 of 4x4 tiles starts at x = 4, which is chroma column 2. The 2x2 block of
  // sevens therefore fills the right half of the 4x2 U plane.
  ASSERT_TRUE(place_grid_tile(t, canvas_frame, 4, 4, 0, 1, 1).has_value());
  EXPECT_EQ(canvas_frame.u_plane->samples, (std::vector<std::uint16_t>{0, 0, 7, 7, 0, 0, 7, 7}));
}

// A tile's clean aperture is checked against the tile before any plane is cut: an aperture
// outside the tile, and planes that are not the size the tile's layout gives them, are refused
// by name.
TEST(GridTiles, CleanApertureRefusalsNameTheTileAndItsPlane) {
  // A 32x32 aperture with zero offsets, centred: in a 64x64 tile it starts at 31.5 - 15.5 = 16 on
  // both axes.
  isobmff::CleanAperture half{32, 1, 32, 1, 0, 1, 0, 1};
  struct Case {
    const char* name;
    DecodedYuvFrame tile;
    isobmff::CleanAperture clap;
    std::string text;
  };
  std::vector<Case> cases;
  // The offset of 1000 moves the left edge to 1000 + 31.5 - 4.5 = 1027, while the right edge is
  // clamped to 63, so the bounds cross. Vertically 10 rows from 27 to 36 are fine.
  cases.push_back({"aperture outside the tile", frame(64, 64), {10, 1, 10, 1, 1000, 1, 0, 1},
                   "grid tile clean-aperture crop is invalid for 64x64: invalid clean aperture crop bounds after "
                   "clamping for 64x64 image: left=1027, right=63, top=27, bottom=36"});
  cases.push_back({"empty tile", frame(0, 64), half,
                   "grid tile clean-aperture crop is invalid for 0x64: cannot apply clean aperture to empty image geometry 0x64"});
  // The luma plane holds as many samples as the tile has pixels, in rows of another width.
  DecodedYuvFrame narrow = frame(64, 64);
  narrow.y_plane = {std::vector<std::uint16_t>(64 * 64), 32, 128};
  cases.push_back({"luma rows of another width", narrow, half, "grid tile Y plane has dimensions 32x128, expected 64x64"});
  DecodedYuvFrame short_u = frame(64, 64);
  short_u.u_plane = SamplePlane{std::vector<std::uint16_t>(31 * 32), 31, 32};
  cases.push_back({"4:2:0 U plane too narrow", short_u, half, "grid tile U plane has dimensions 31x32, expected 32x32"});
  // 4:2:2 halves only the width, so a 64x64 tile needs 32x64 chroma; the 32x32 plane would suit
  // 4:2:0.
  DecodedYuvFrame halved_v = frame(64, 64, ChromaLayout::Yuv422);
  halved_v.v_plane = SamplePlane{std::vector<std::uint16_t>(32 * 32), 32, 32};
  cases.push_back({"4:2:2 V plane of 4:2:0 size", halved_v, half, "grid tile V plane has dimensions 32x32, expected 32x64"});
  for (Case& c : cases) {
    // The tile is moved out of its case, which is why the loop takes a mutable reference and uses
    // each case once.
    EXPECT_EQ(error_text(crop_frame_clean_aperture(std::move(c.tile), c.clap)), std::string(kInvalid) + c.text) << c.name;
  }
  // Planes of the right size are cut; chroma from the halved offset.
  DecodedYuvFrame ok = frame(64, 64);
  // Each U sample holds its own index, so the first sample after the cut tells where the cut
  // began: luma offset 16 is chroma offset 8, in rows of 32.
  std::iota(ok.u_plane->samples.begin(), ok.u_plane->samples.end(), std::uint16_t{0});
  auto cut = crop_frame_clean_aperture(std::move(ok), half);
  ASSERT_TRUE(cut.has_value()) << error_text(cut);
  EXPECT_EQ(std::pair(cut->width, cut->height), (std::pair<std::uint32_t, std::uint32_t>{32, 32}));
  EXPECT_EQ(std::pair(cut->u_plane->width, cut->u_plane->height), (std::pair<std::uint32_t, std::uint32_t>{16, 16}));
  EXPECT_EQ(cut->u_plane->samples[0], 8 * 32 + 8);
}

// Canvas 5 x 3 covered by 2 x 2 tiles in 3 columns and 2 rows; tile pixel values name their
// canvas pixel, so the output shows where every pixel went.
struct Copied {
  // out holds the RGBA output; result is the first failure, or the last success when every tile
  // was copied.
  std::vector<std::uint8_t> out;
  std::expected<void, HeifDecodeError> result;
};
// Sends all six tiles through copy_grid_tile_rgba8 on the path the selector names, so that runs
// over the same plan can be compared byte for byte.
Copied copy_all(const TransformPlan& plan, DirectPlanSelector selector) {
  constexpr std::uint32_t W = 5, H = 3, T = 2;
  Copied c;
  c.out.assign(std::size_t{plan.output_width} * plan.output_height * 4, 0);
  GridOutputTarget target;
  target.selector = selector;
  // The affine form is needed by that selector alone; the per-pixel path works from target.plan.
  if (selector == DirectPlanSelector::Affine) target.affine = build_direct_grid_plan(plan);
  // The target writes into c.out itself, so the buffer has to have its final size before this line
  // and must not be resized while tiles are copied.
  target.out = c.out;
  target.canvas_width = W, target.canvas_height = H, target.stride = plan.output_width;
  target.plan = &plan;
  for (std::uint32_t k = 0; k < 6; ++k) {
    // k runs row by row: k = 5 gives the tile at (4,2), of which only one pixel lies on the 5x3
    // canvas.
    const std::uint32_t x0 = (k % 3) * T, y0 = (k / 3) * T;
    std::vector<std::uint8_t> tile(T * T * 4);
    for (std::uint32_t j = 0; j < T; ++j)
      for (std::uint32_t i = 0; i < T; ++i) {
        std::uint8_t* px = tile.data() + (j * T + i) * 4;
        // Red holds the canvas column and green the canvas row. Pixels beyond the canvas get
        // column 5 or row 3, values that would show up as wrong if clipping let them through.
        px[0] = static_cast<std::uint8_t>(x0 + i), px[1] = static_cast<std::uint8_t>(y0 + j), px[2] = 9, px[3] = 255;
      }
    c.result = copy_grid_tile_rgba8(target, T, T, tile, x0, y0);
    if (!c.result) break;
  }
  return c;
}

TEST(GridPlacement, DirectAndPerPixelCopiesAgreeUnderEveryTurnAndFlip) {
  using isobmff::ItemTransform;
  using isobmff::TransformKind;
  // Both helpers fill the unused fields with zero, so a transform differs from the default only in
  // the value under test.
  auto rot = [](std::uint16_t d) { return ItemTransform{TransformKind::Rotation, {}, d, 0}; };
  auto mir = [](std::uint8_t axis) { return ItemTransform{TransformKind::Mirror, {}, 0, axis}; };
  const std::vector<std::vector<ItemTransform>> cases = {
      {}, {rot(90)}, {rot(180)}, {rot(270)}, {mir(0)}, {mir(1)}, {rot(90), mir(0)}, {mir(1), rot(270)}};
  for (const auto& transforms : cases) {
    // The label is built from the first transform alone: 900 for a 90-degree turn, 1 for mir(1),
    // and -1 for the empty list.
    SCOPED_TRACE(transforms.size() == 0 ? -1 : transforms[0].rotation_ccw_degrees * 10 + transforms[0].vertical_axis);
    auto plan = build_transform_plan(5, 3, transforms);
    ASSERT_TRUE(plan.has_value());
    // An empty plan has no affine form, as the last check of this test shows, so it must use the
    // identity path.
    const auto selector = plan->steps.empty() ? DirectPlanSelector::Identity : DirectPlanSelector::Affine;
    const Copied direct = copy_all(*plan, selector), per_pixel = copy_all(*plan, DirectPlanSelector::NotApplicable);
    ASSERT_TRUE(direct.result.has_value() && per_pixel.result.has_value());
    EXPECT_EQ(direct.out, per_pixel.out);
    // Agreement between the two paths would not reveal a mistake they share, so each pixel is also
    // looked up where map_source_to_destination says it went.
    for (std::uint32_t y = 0; y < 3; ++y)
      for (std::uint32_t x = 0; x < 5; ++x) {
        // Turns and flips drop no pixel, so both wrappers are unwrapped without a test. The row
        // step is the output width, which is 3 rather than 5 after a quarter turn.
        const auto to = **map_source_to_destination(*plan, x, y);
        const std::uint8_t* px = direct.out.data() + (std::size_t{to.second} * plan->output_width + to.first) * 4;
        EXPECT_EQ(px[0], x);
        EXPECT_EQ(px[1], y);
      }
  }
  // A 180-degree turn steps one pixel back per tile column; a top-bottom flip keeps whole runs.
  EXPECT_EQ(build_direct_grid_plan(*build_transform_plan(5, 3, std::vector{rot(180)}))->xx, -1);
  // Top-bottom flip: columns keep their direction (xx = 1) while row 0 goes to row 2 (yy = -1).
  const auto flip = build_direct_grid_plan(*build_transform_plan(5, 3, std::vector{mir(1)}));
  EXPECT_EQ(flip->xx, 1);
  EXPECT_EQ(flip->yy, -1);
  EXPECT_FALSE(build_direct_grid_plan(*build_transform_plan(5, 3, {})).has_value());
}

TEST(GridPlacement, CleanApertureDropsCroppedPixels) {
  isobmff::ItemTransform clap{isobmff::TransformKind::CleanAperture, {}, 0, 0};
  clap.clean_aperture = {3, 1, 3, 1, 1, 1, 0, 1};  // 3 x 3 from (2, 0) after the centre rule
  auto plan = build_transform_plan(5, 3, std::vector{clap});
  ASSERT_TRUE(plan.has_value());
  const Copied c = copy_all(*plan, DirectPlanSelector::NotApplicable);
  ASSERT_TRUE(c.result.has_value());
  // Taken from the plan, so the copy is judged against the crop the plan actually made: with left
  // = 2, output columns 0 to 2 must show canvas columns 2 to 4.
  const std::uint32_t left = plan->steps[0].left;
  for (std::uint32_t y = 0; y < plan->output_height; ++y)
    for (std::uint32_t x = 0; x < plan->output_width; ++x)
      EXPECT_EQ(c.out[(y * plan->output_width + x) * 4], x + left);
}

TEST(GridPlacement, SampleCountRefusals) {
  std::vector<std::uint8_t> out(16);
  // The target keeps only a pointer to this plan, so the plan has to outlive the calls below.
  auto plan = build_transform_plan(2, 2, {});
  GridOutputTarget target;
  target.selector = DirectPlanSelector::Identity;
  target.out = out;
  target.canvas_width = target.canvas_height = target.stride = 2;
  target.plan = &*plan;
  // One byte short of 2 * 2 * 4 = 16.
  const std::vector<std::uint8_t> short_tile(15);
  EXPECT_EQ(error_text(copy_grid_tile_rgba8(target, 2, 2, short_tile, 0, 0)),
            std::string(kInvalid) + "grid tile RGBA source has 15 samples, expected 16");
  // 2^31 * 2^31 * 4 is 2^64, the first count that does not fit in 64 bits, so the overflow must be
  // reported before any length is compared.
  EXPECT_EQ(error_text(copy_grid_tile_rgba8(target, 0x80000000u, 0x80000000u, short_tile, 0, 0)),
            std::string(kInvalid) + "grid tile RGBA source sample count overflow for 2147483648x2147483648");
  EXPECT_EQ(std::vector<std::uint8_t>(16), out);  // nothing written
}

TEST(GridPlacement, GapColourIsZeroSamplesConverted) {
  GridTileSettings s = grid_tile_settings_from(frame(2, 2));
  // The gap colour is driven through the conversion fields, which can differ from those the tiles
  // are matched against. Zero chroma lies far below neutral, which pushes red and blue under 0,
  // where they clamp, and lifts green.
  s.conversion_limited_range = false;
  s.conversion_matrix_coefficients = 6;
  EXPECT_EQ(*grid_gap_pixel_rgba8(s), (std::array<std::uint8_t, 4>{0, 136, 0, 255}));
  s.conversion_matrix_coefficients = 1, s.conversion_colour_primaries = 1;
  EXPECT_EQ(*grid_gap_pixel_rgba8(s), (std::array<std::uint8_t, 4>{0, 84, 0, 255}));
  // Without chroma nothing shifts the colour, so zero luma stays black.
  s.layout = ChromaLayout::Yuv400;
  EXPECT_EQ(*grid_gap_pixel_rgba8(s), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
}

// The tile shares hvcc through its pointer, so changing nal_length_size here changes what the next
// call reads. The cases follow the order of the checks: length size, unit length, leftover bytes,
// missing SPS.
TEST(GridTiles, MemoryEstimateRefusals) {
  auto hvcc = std::make_shared<isobmff::HevcDecoderConfiguration>();
  isobmff::GridTile tile;
  tile.hvcc = hvcc;
  tile.payload = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0, 0, 0, 2, 0x40});
  hvcc->nal_length_size = 5;
  EXPECT_EQ(error_text(estimate_grid_tile_memory(tile)), "HEVC nal_length_size must be in 1..=4, got 5");
  hvcc->nal_length_size = 4;
  EXPECT_EQ(error_text(estimate_grid_tile_memory(tile)),
            "truncated HEVC NAL unit at payload offset 4: declared 2 bytes, have 1");
  // The first unit is complete (length 1, ending at offset 5); the two bytes after it are too few
  // for another 4-byte length.
  tile.payload = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0, 0, 0, 1, 0x40, 0, 0});
  EXPECT_EQ(error_text(estimate_grid_tile_memory(tile)),
            "truncated HEVC NAL length field at payload offset 5: need 4 bytes, have 2");
  // The framing is now whole, so the walk reaches the end, and only the absence of an SPS in both
  // configuration and payload remains to be refused.
  tile.payload = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0, 0, 0, 2, 0x40, 0x01});
  EXPECT_EQ(error_text(estimate_grid_tile_memory(tile)), "length-prefixed HEVC stream does not contain an SPS NAL unit");
}

}  // namespace
}  // namespace avno::heic
