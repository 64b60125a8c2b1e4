// Transforms applied to sample planes, the preparation that decides how far they go, and the
// chunked writer that converts what is left with bilinear chroma.
#include "heic-decoder/lib/planar_transforms.h"

#include <gtest/gtest.h>

#include <numeric>

#include "heic-decoder/chroma_upsampling/chroma_upsampling.h"
#include "heic-decoder/lib/storage_decode.h"
#include "heic-decoder/lib/transform_plan.h"
#include "heic-decoder/lib/transform_test_helpers.h"
#include "heic-decoder/yuv_transforms/frame_to_rgba.h"

namespace avno::heic {
namespace {

using testing::aperture;
using testing::clap;
using testing::mirror;
using testing::rotation;
using Samples = std::vector<std::uint16_t>;

// Samples numbered in row order (Y from 0, U from 100, V from 200), BT.601 full range.
DecodedYuvFrame numbered_frame(ChromaLayout layout, std::uint32_t w, std::uint32_t h, std::uint8_t depth = 8) {
  DecodedYuvFrame f;
  f.width = w, f.height = h, f.layout = layout;
  f.matrix_coefficients = 6, f.colour_primaries = 1;
  f.luma_bit_depth = f.chroma_bit_depth = depth;
  f.y_plane = {Samples(std::size_t{w} * h), w, h};
  std::iota(f.y_plane.samples.begin(), f.y_plane.samples.end(), 0);
  // Greyscale leaves both chroma optionals empty, which is why code that touches them, such as
  // flat_frame, has to test them first.
  if (layout == ChromaLayout::Yuv400) return f;
  // Halved sizes round up so that an odd last column or row still has a chroma sample: 5 x 3 gives
  // 3 x 2 chroma in 4:2:0 and 3 x 3 in 4:2:2.
  const std::uint32_t cw = layout == ChromaLayout::Yuv444 ? w : (w + 1) / 2;
  const std::uint32_t ch = layout == ChromaLayout::Yuv420 ? (h + 1) / 2 : h;
  f.u_plane = SamplePlane{Samples(std::size_t{cw} * ch), cw, ch};
  f.v_plane = SamplePlane{Samples(std::size_t{cw} * ch), cw, ch};
  std::iota(f.u_plane->samples.begin(), f.u_plane->samples.end(), 100);
  // The three starting values keep the planes apart, so a sample that lands in the wrong plane
  // shows up by its number. With 8-bit depth V stays within 255 as long as a chroma plane has at
  // most 56 samples, which bounds the sizes to use here.
  std::iota(f.v_plane->samples.begin(), f.v_plane->samples.end(), 200);
  return f;
}

DecodedYuvFrame flat_frame(ChromaLayout layout, std::uint32_t w, std::uint32_t h, std::uint16_t y, std::uint16_t c,
                           std::uint8_t depth = 8) {
  // Built from the numbered frame only for its plane sizes and colour fields; each sample is then
  // overwritten.
  DecodedYuvFrame f = numbered_frame(layout, w, h, depth);
  std::fill(f.y_plane.samples.begin(), f.y_plane.samples.end(), y);
  for (auto* p : {&f.u_plane, &f.v_plane})
    if (*p) std::fill((*p)->samples.begin(), (*p)->samples.end(), c);
  return f;
}

TEST(PlanarTransforms, CleanApertureRectangle) {
  auto whole = clean_aperture_rect(100, 80, clap(100, 1, 80, 1));
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ((std::array{whole->left, whole->top, whole->width, whole->height}), (std::array<std::uint32_t, 4>{0, 0, 100, 80}));
  // Centring gives (100 - 51) / 2 = 24.5 and (80 - 41) / 2 = 19.5, and the expected edges are 24
  // and 20: both halves go to the even number. Rounding always up or always down would fail one of
  // the two.
  auto inner = clean_aperture_rect(100, 80, clap(51, 1, 41, 1));
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ((std::array{inner->left, inner->top, inner->width, inner->height}), (std::array<std::uint32_t, 4>{24, 20, 51, 41}));
  // An aperture larger than the image is clamped to it instead of being refused. Horizontally it
  // would run from -100 to 199, which becomes 0 to 99.
  auto larger = clean_aperture_rect(100, 80, clap(300, 1, 200, 1));
  ASSERT_TRUE(larger.has_value());
  EXPECT_EQ((std::array{larger->left, larger->top, larger->width, larger->height}), (std::array<std::uint32_t, 4>{0, 0, 100, 80}));
  // The offset of 1000 puts the left edge at 49.5 + 1000 - 4.5 = 1045, while the right edge is
  // clamped to 99. Left beyond right means that nothing is left to show, so this is an error and
  // not an empty rectangle.
  auto outside = clean_aperture_rect(100, 80, clap(10, 1, 10, 1, 1000, 1, 0, 1));
  ASSERT_FALSE(outside.has_value());
  ASSERT_TRUE(std::holds_alternative<TransformGuard>(outside.error().v));
  EXPECT_EQ(message(outside.error()),
            "invalid clean aperture crop bounds after clamping for 100x80 image: left=1045, right=99, top=35, bottom=44");
}

TEST(PlanarTransforms, PlaneReorientationTable) {
  // 0 1 2
  // 3 4 5
  const Samples plane{0, 1, 2, 3, 4, 5};
  // `w` and `h` are the expected size after the transform; the source is 3 x 2 in each case.
  struct Case {
    isobmff::ItemTransform t;
    std::uint32_t w, h;
    Samples out;
  };
  // Angles count modulo 360, so 450 has to match 90 and 360 has to return the input. Mirror 0
  // swaps left and right, mirror 1 swaps top and bottom.
  const Case cases[] = {
      {rotation(90), 2, 3, {2, 5, 1, 4, 0, 3}},  // source (2, 0) at (0, 0), source (0, 0) at (0, 2)
      {rotation(180), 3, 2, {5, 4, 3, 2, 1, 0}},
      {rotation(270), 2, 3, {3, 0, 4, 1, 5, 2}},
      {rotation(450), 2, 3, {2, 5, 1, 4, 0, 3}},
      {rotation(360), 3, 2, {0, 1, 2, 3, 4, 5}},
      {mirror(0), 3, 2, {2, 1, 0, 5, 4, 3}},
      {mirror(1), 3, 2, {3, 4, 5, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << int(c.t.kind) << " angle " << c.t.rotation_ccw_degrees);
    auto turned = reorient_plane(plane, 3, 2, c.t, "Y");
    ASSERT_TRUE(turned.has_value()) << message(turned.error());
    EXPECT_EQ(turned->width, c.w);
    EXPECT_EQ(turned->height, c.h);
    EXPECT_EQ(turned->samples, c.out);
  }
  // The planes turn the way the direct plan moves pixels, on an odd size too.
  const std::uint32_t w = 5, h = 3;
  Samples odd(w * h);
  std::iota(odd.begin(), odd.end(), 0);
  // On 5 x 3 both extents are odd and different, so a middle column or row that moves, or a width
  // used in place of a height, gives a mismatch.
  for (const auto& t : {rotation(90), rotation(180), rotation(270), mirror(0), mirror(1)}) {
    auto turned = reorient_plane(odd, w, h, t, "Y");
    auto plan = build_transform_plan(w, h, std::span(&t, 1));
    ASSERT_TRUE(turned.has_value() && plan.has_value());
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        // The first star opens the expected and the second the optional. The optional is empty
        // only for pixels that a crop removes, and this list has no crop.
        const auto to = **map_source_to_destination(*plan, x, y);
        // The row stride is the width of the turned plane, which is 3 and no longer 5 after a
        // quarter turn.
        EXPECT_EQ(turned->samples[to.second * turned->width + to.first], odd[y * w + x]);
      }
  }
}

TEST(PlanarTransforms, PlaneReorientationRefusals) {
  // One sample short and a clean aperture as well: two reasons to refuse. The expected text shows
  // that the sample count is checked before the kind of transform.
  const Samples short_plane{0, 1, 2, 3, 4};
  EXPECT_EQ(message(reorient_plane(short_plane, 3, 2, aperture(clap(1, 1, 1, 1)), "U").error()),
            "decoded HEVC frame is invalid: U plane has 5 samples, expected 3x2");
  EXPECT_EQ(message(reorient_plane(Samples(6), 3, 2, aperture(clap(1, 1, 1, 1)), "auxiliary alpha").error()),
            "decoded HEVC frame is invalid: auxiliary alpha plane cannot be reoriented by a clean aperture");
}

TEST(PlanarTransforms, FrameReorientation) {
  // An anticlockwise quarter turn makes the rightmost column the top row. Luma rows 0 1 2 3 and 4
  // 5 6 7 therefore start with 3, 7, and the single chroma row 100 101 becomes the column 101,
  // 100.
  auto turned = reorient_frame(numbered_frame(ChromaLayout::Yuv420, 4, 2), rotation(90));
  ASSERT_TRUE(turned.has_value()) << message(turned.error());
  EXPECT_EQ((std::pair{turned->width, turned->height}), (std::pair{2u, 4u}));
  EXPECT_EQ(turned->y_plane.samples, (Samples{3, 7, 2, 6, 1, 5, 0, 4}));
  EXPECT_EQ((std::pair{turned->u_plane->width, turned->u_plane->height}), (std::pair{1u, 2u}));
  EXPECT_EQ(turned->u_plane->samples, (Samples{101, 100}));
  EXPECT_EQ(turned->v_plane->samples, (Samples{201, 200}));
  EXPECT_EQ(turned->matrix_coefficients, 6);

  auto grey = reorient_frame(numbered_frame(ChromaLayout::Yuv400, 3, 2), mirror(0));
  ASSERT_TRUE(grey.has_value());
  EXPECT_EQ(grey->y_plane.samples, (Samples{2, 1, 0, 5, 4, 3}));
  EXPECT_FALSE(grey->u_plane.has_value());

  // Odd in both directions, where a real turn would upset the chroma grid; a full turn has to come
  // back untouched.
  const DecodedYuvFrame odd = numbered_frame(ChromaLayout::Yuv420, 5, 3);
  auto same = reorient_frame(odd, rotation(360));
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->y_plane.samples, odd.y_plane.samples);
  EXPECT_EQ(same->u_plane->samples, odd.u_plane->samples);

  // The 4 x 2 aperture starts at (2, 2). Luma row 2 begins with 16, so the cut starts at 18. In
  // chroma the origin halves to (1, 1) and the size to 2 x 1, which picks 105 and 106 from the row
  // 104 to 107.
  auto cropped = reorient_frame(numbered_frame(ChromaLayout::Yuv420, 8, 6), aperture(clap(4, 1, 2, 1)));
  ASSERT_TRUE(cropped.has_value());
  EXPECT_EQ(cropped->y_plane.samples, (Samples{18, 19, 20, 21, 26, 27, 28, 29}));
  EXPECT_EQ(cropped->u_plane->samples, (Samples{105, 106}));

  // 4:2:2 chroma would have to become vertically subsampled.
  EXPECT_EQ(message(reorient_frame(numbered_frame(ChromaLayout::Yuv422, 4, 2), rotation(90)).error()),
            "decoded HEVC frame is invalid: U plane has dimensions 2x2, expected 1x4");
  DecodedYuvFrame wrong = numbered_frame(ChromaLayout::Yuv420, 4, 2);
  // Only the stated width changes and the planes stay 4 wide, so the refusal has to come from
  // comparing the plane with the frame.
  wrong.width = 6;
  EXPECT_EQ(message(reorient_frame(std::move(wrong), rotation(180)).error()), "decoded HEVC frame is invalid: Y plane has dimensions 4x2, expected 6x2");
}

TEST(PlanarTransforms, ChromaAlignmentTable) {
  using L = ChromaLayout;
  // What decides is the edge that becomes the new left or top. At 90 degrees the right edge
  // becomes the top, so an odd width breaks 4:2:0 and an odd height does not; at 270 degrees it is
  // the other way round. For a mirror in 4:2:0 one odd extent is enough, even the one that is not
  // flipped. In 4:2:2 only columns are paired, so an odd height or an odd top crop does no harm.
  struct Case {
    L layout;
    std::uint32_t w, h;
    isobmff::ItemTransform t;
    bool breaks;
  };
  // On 8 x 6 a 4 x 2 aperture has left 2 + x offset and top 2 + y offset.
  const Case cases[] = {
      {L::Yuv420, 8, 6, aperture(clap(4, 1, 2, 1)), false},
      {L::Yuv420, 8, 6, aperture(clap(4, 1, 2, 1, 1, 1, 0, 1)), true},
      {L::Yuv420, 8, 6, aperture(clap(4, 1, 2, 1, 0, 1, 1, 1)), true},
      {L::Yuv422, 8, 6, aperture(clap(4, 1, 2, 1, 0, 1, 1, 1)), false},
      {L::Yuv422, 8, 6, aperture(clap(4, 1, 2, 1, 1, 1, 0, 1)), true},
      {L::Yuv420, 8, 6, aperture(clap(4, 1, 2, 1, 1000, 1, 0, 1)), true},
      {L::Yuv420, 7, 6, rotation(90), true},
      {L::Yuv420, 8, 5, rotation(90), false},
      {L::Yuv422, 8, 6, rotation(90), true},
      {L::Yuv420, 8, 5, rotation(180), true},
      {L::Yuv422, 8, 5, rotation(180), false},
      {L::Yuv422, 7, 6, rotation(180), true},
      {L::Yuv420, 8, 5, rotation(270), true},
      {L::Yuv420, 7, 6, rotation(270), false},
      {L::Yuv422, 8, 6, rotation(270), true},
      {L::Yuv420, 7, 5, rotation(360), false},
      {L::Yuv420, 8, 5, mirror(0), true},
      {L::Yuv422, 7, 6, mirror(0), true},
      {L::Yuv422, 8, 5, mirror(0), false},
      {L::Yuv420, 7, 6, mirror(1), true},
      {L::Yuv422, 7, 5, mirror(1), false},
      {L::Yuv444, 7, 5, rotation(90), false},
      {L::Yuv400, 7, 5, mirror(0), false},
  };
  // The row with an offset of 1000 has no valid rectangle at all and counts as breaking the grid.
  for (const Case& c : cases)
    EXPECT_EQ(transform_breaks_chroma_alignment(c.layout, c.w, c.h, c.t), c.breaks)
        << layout_name(c.layout) << " " << c.w << "x" << c.h << " kind " << int(c.t.kind);
  // The mirror keeps the grid on 8 x 6, and the crop then starts at column 3. The crop has index
  // 1, so the prefix length is 2 and includes the transform that breaks.
  const std::vector<isobmff::ItemTransform> mirror_then_odd_crop{mirror(0), aperture(clap(4, 1, 2, 1, 1, 1, 0, 1))};
  EXPECT_EQ(planar_transform_prefix_len(L::Yuv420, 8, 6, mirror_then_odd_crop), 2u);
  EXPECT_EQ(planar_transform_prefix_len(L::Yuv444, 7, 5, std::vector{rotation(90)}), 0u);
}

TEST(PlanarTransforms, PreparationStopsAtTheFirstMisaligningTransform) {
  const ColourOverride bt709_limited{1, 1, true};
  {
    SCOPED_TRACE("odd width, quarter turn: stops at once");
    const std::vector list{rotation(90)};
    const DecodedYuvFrame f = numbered_frame(ChromaLayout::Yuv420, 5, 4);
    // `f` is passed as a copy, so it can still serve as the reference for the samples below.
    auto r = apply_planar_transforms(f, bt709_limited, list, nullptr);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->window.has_value());
    EXPECT_EQ((std::array{r->window->left, r->window->top, r->window->width, r->window->height}),
              (std::array<std::uint32_t, 4>{0, 0, 5, 4}));
    // The same address, not just equal content: `remaining` is a view into the caller's list,
    // which is why the list has to outlive the result.
    EXPECT_EQ(r->remaining.data(), list.data());
    EXPECT_EQ(r->remaining.size(), 1u);
    EXPECT_EQ(r->frame.y_plane.samples, f.y_plane.samples);
    EXPECT_FALSE(r->frame.limited_range) << "the override is left to the writer";
    ASSERT_TRUE(r->colour.has_value());
    EXPECT_TRUE(r->colour->limited_range);
  }
  {
    SCOPED_TRACE("even size: completed with nothing applied but the colour");
    const std::vector list{rotation(90)};
    const DecodedYuvFrame f = numbered_frame(ChromaLayout::Yuv420, 4, 4);
    auto r = apply_planar_transforms(f, bt709_limited, list, nullptr);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->window.has_value());
    // A turn that keeps the grid is not carried out on the planes. It stays in `remaining` for the
    // writer, and the samples are unchanged.
    EXPECT_EQ(r->remaining.size(), 1u);
    EXPECT_EQ(r->frame.y_plane.samples, f.y_plane.samples);
    EXPECT_EQ((std::tuple{r->frame.matrix_coefficients, r->frame.colour_primaries, r->frame.limited_range}),
              (std::tuple{std::uint16_t{1}, std::uint16_t{1}, true}));
  }
  {
    SCOPED_TRACE("mirror on the planes and alpha, then an odd crop as the window");
    const std::vector list{mirror(0), aperture(clap(2, 1, 2, 1))};  // on 4 x 4: left 1, top 1
    AlphaPlane alpha{Samples(16), 4, 4, 8};
    std::iota(alpha.samples.begin(), alpha.samples.end(), 0);
    // The crop at an odd origin is at index 1, so the mirror before it is done on the planes and
    // the crop itself turns into the window. Nothing remains for the writer.
    auto r = apply_planar_transforms(numbered_frame(ChromaLayout::Yuv420, 4, 4), std::nullopt, list, &alpha);
    ASSERT_TRUE(r.has_value()) << message(r.error());
    ASSERT_TRUE(r->window.has_value());
    EXPECT_EQ((std::array{r->window->left, r->window->top, r->window->width, r->window->height}),
              (std::array<std::uint32_t, 4>{1, 1, 2, 2}));
    EXPECT_TRUE(r->remaining.empty());
    EXPECT_EQ(r->frame.y_plane.samples, (Samples{3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12}));
    EXPECT_EQ(r->frame.u_plane->samples, (Samples{101, 100, 103, 102}));
    ASSERT_NE(r->alpha.get(), nullptr);
    // Alpha is mirrored and also cut, whereas the frame stays 4 x 4 with a window. Mirrored rows 1
    // and 2 are 7 6 5 4 and 11 10 9 8, whose middle columns give 6 5 and 10 9. Its size then
    // matches the window, as the chunked writer requires.
    EXPECT_EQ(r->alpha.get()->samples, (Samples{6, 5, 10, 9}));
    EXPECT_EQ((std::pair{r->alpha.get()->width, r->alpha.get()->height}), (std::pair{2u, 2u}));
    EXPECT_EQ(alpha.samples[0], 0) << "the caller's plane is never changed";

    AlphaPlane small{Samples(9), 3, 3, 8};
    EXPECT_EQ(message(apply_planar_transforms(numbered_frame(ChromaLayout::Yuv420, 4, 4), std::nullopt, list, &small).error()),
              "decoded HEVC frame is invalid: auxiliary alpha plane dimensions 3x3 do not match primary image 4x4");
  }
  {
    SCOPED_TRACE("a whole turn inside the prefix changes nothing");
    // The quarter turn of the odd width is what stops the walk, at index 1. The full turn ahead of
    // it is used up and must not show up in `remaining`.
    const std::vector list{rotation(360), rotation(90)};
    const DecodedYuvFrame f = numbered_frame(ChromaLayout::Yuv420, 5, 4);
    auto r = apply_planar_transforms(f, std::nullopt, list, nullptr);
    ASSERT_TRUE(r.has_value() && r->window.has_value());
    EXPECT_EQ(r->remaining.size(), 1u);
    EXPECT_EQ(r->remaining[0].rotation_ccw_degrees, 90);
    EXPECT_EQ(r->frame.y_plane.samples, f.y_plane.samples);
  }
  struct Route {
    ChromaLayout layout;
    std::uint32_t w, h;
    isobmff::ItemTransform t;
    bool stops;
  };
  // 4:2:2 stops at a quarter turn even on an even size, because the halved direction would change
  // from horizontal to vertical. Its half turn stops only for an odd width. 4:4:4 and 4:0:0 have
  // no grid to lose.
  const Route routes[] = {
      {ChromaLayout::Yuv422, 4, 4, rotation(90), true},   {ChromaLayout::Yuv422, 4, 4, rotation(270), true},
      {ChromaLayout::Yuv422, 5, 4, rotation(180), true},  {ChromaLayout::Yuv422, 4, 5, rotation(180), false},
      {ChromaLayout::Yuv444, 5, 3, rotation(90), false},  {ChromaLayout::Yuv400, 5, 3, rotation(90), false},
  };
  for (const Route& c : routes) {
    // The span covers one element of `routes`, which outlives `r`.
    auto r = apply_planar_transforms(numbered_frame(c.layout, c.w, c.h), std::nullopt, std::span(&c.t, 1), nullptr);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->window.has_value(), c.stops) << layout_name(c.layout) << " " << c.w << "x" << c.h;
  }
}

TEST(PlanarTransforms, AlphaCrop) {
  auto none = crop_alpha_clean_aperture({}, 4, 4, clap(2, 1, 2, 1));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->get(), nullptr);
  AlphaPlane alpha{Samples(16), 4, 4, 10};
  std::iota(alpha.samples.begin(), alpha.samples.end(), 0);
  // The input is borrowed and the result owned: a cut needs a new plane, since the caller's plane
  // is const. Rows 1 and 2, columns 1 and 2 of a 4-wide plane hold 5, 6, 9 and 10.
  auto cut = crop_alpha_clean_aperture({&alpha, std::nullopt}, 4, 4, clap(2, 1, 2, 1));
  ASSERT_TRUE(cut.has_value() && cut->owned.has_value());
  EXPECT_EQ(cut->get()->samples, (Samples{5, 6, 9, 10}));
  EXPECT_EQ(cut->get()->bit_depth, 10);
  EXPECT_EQ(message(crop_alpha_clean_aperture({&alpha, std::nullopt}, 4, 5, clap(2, 1, 2, 1)).error()),
            "decoded HEVC frame is invalid: auxiliary alpha plane dimensions 4x4 do not match primary image 4x5");
}

TEST(TransformedChunks, StripsHoldAtMost262144Pixels) {
  // 262144 / 1000 rounds down to 262 rows. For a width of 300000 the quotient is 0 and is raised
  // to one row, as a strip consists of whole rows. A width of 0 is counted as 1, which avoids a
  // division by zero.
  EXPECT_EQ(transformed_strip_rows(1000), 262u);
  EXPECT_EQ(transformed_strip_rows(300000), 1u);
  EXPECT_EQ(transformed_strip_rows(512), 512u);
  EXPECT_EQ(transformed_strip_rows(0), 262144u);
}

TEST(TransformedChunks, RefusalsBeforeWriting) {
  auto chunked8 = [](DecodedYuvFrame f, std::vector<isobmff::ItemTransform> list, std::size_t bytes) {
    std::vector<std::uint8_t> out(bytes);
    // Taken before the next statement moves `f` away.
    const CropWindow all{0, 0, f.width, f.height};
    return heic_chunked_transformed_rgba8({std::move(f), std::nullopt, all}, list, nullptr, out);
  };
  // 32 bytes are right for 4 x 2 RGBA8, so the depth is the only thing left to refuse.
  auto deep = chunked8(numbered_frame(ChromaLayout::Yuv420, 4, 2, 10), {}, 32);
  ASSERT_FALSE(deep.has_value());
  EXPECT_TRUE(std::holds_alternative<Unsupported>(deep.error().v));
  EXPECT_EQ(message(deep.error()), "HEIC storage is RGBA16, not RGBA8");
  std::vector<std::uint8_t> out16(64);
  DecodedYuvFrame shallow = numbered_frame(ChromaLayout::Yuv420, 4, 2);
  EXPECT_EQ(message(heic_chunked_transformed_rgba16({std::move(shallow), std::nullopt, {0, 0, 4, 2}}, {}, nullptr, out16).error()),
            "HEIC storage is RGBA8, not RGBA16");
  // One byte short. The error gives the size after the turn, 2 x 4, and counts samples: 31 instead
  // of 2 * 4 * 4 = 32.
  auto short_buffer = chunked8(numbered_frame(ChromaLayout::Yuv420, 4, 2), {rotation(90)}, 31);
  ASSERT_FALSE(short_buffer.has_value());
  const auto* guard = std::get_if<TransformGuard>(&short_buffer.error().v);
  ASSERT_NE(guard, nullptr);
  const auto* mismatch = std::get_if<RgbaSampleCountMismatch>(&guard->error.v);
  ASSERT_NE(mismatch, nullptr);
  EXPECT_STREQ(mismatch->stage, "HEIC direct transformed image adapter output");
  EXPECT_EQ((std::tuple{mismatch->width, mismatch->height, mismatch->actual, mismatch->expected}),
            (std::tuple{2u, 4u, std::uint64_t{31}, std::uint64_t{32}}));
}

TEST(TransformedChunks, AlphaSamplesAtBothWidths) {
  // 1023 is the largest 10-bit value and has to reach the top of both output ranges, 255 and
  // 65535. Without an alpha plane the pixels are opaque, so the same checks hold for the null
  // case.
  const AlphaPlane alpha{Samples(8, 1023), 4, 2, 10};
  for (const AlphaPlane* a : {static_cast<const AlphaPlane*>(nullptr), &alpha}) {
    std::vector<std::uint8_t> out8(32), out16(64);
    ASSERT_TRUE(heic_chunked_transformed_rgba8({numbered_frame(ChromaLayout::Yuv420, 4, 2), std::nullopt, {0, 0, 4, 2}},
                                               {}, a, out8));
    ASSERT_TRUE(heic_chunked_transformed_rgba16({numbered_frame(ChromaLayout::Yuv420, 4, 2, 10), std::nullopt, {0, 0, 4, 2}},
                                                {}, a, out16));
    for (std::size_t px = 0; px < 8; ++px) {
      EXPECT_EQ(out8[px * 4 + 3], 255);
      // Alpha is the fourth 16-bit sample of a pixel, in bytes 6 and 7, low byte first.
      EXPECT_EQ(out16[px * 8 + 6] | (out16[px * 8 + 7] << 8), 65535);
    }
  }
}

// The override marks the samples limited-range BT.709, over a bitstream colour of full-range
// BT.601 or (the common case) the same limited-range BT.709. Upsampling already brings
// limited-range samples to full range, so the override must be in place before it: applied to
// the upsampled strip it would mark them limited again and expand the range a second time (126
// would become 132).
TEST(TransformedChunks, ColourOverrideIsAppliedBeforeUpsampling) {
  const ColourOverride bt709_limited{1, 1, true};
  for (const bool limited_stream : {false, true}) {
    // Luma 126 with neutral chroma 128 gives equal red, green and blue, so one expected value
    // covers all three channels.
    auto frame = [&](std::uint32_t w) {
      DecodedYuvFrame f = flat_frame(ChromaLayout::Yuv420, w, 2, 126, 128);
      if (limited_stream) f.matrix_coefficients = 1, f.limited_range = true;
      return f;
    };
    for (const std::uint32_t w : {3u, 4u}) {  // odd: the quarter turn stops the preparation; even: it does not
      SCOPED_TRACE(::testing::Message() << "width " << w << " limited stream " << limited_stream);
      std::vector<std::uint8_t> out(std::size_t{w} * 2 * 4);
      auto ok = write_heic_rgba8_direct(frame(w), std::vector{rotation(90)}, out, nullptr, bt709_limited);
      ASSERT_TRUE(ok.has_value()) << message(ok.error());
      for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i % 4 == 3 ? 255 : 129) << i;
    }
    // The chunked writer called directly, with no transform, so that only the order of override
    // and upsampling can affect the result.
    std::vector<std::uint8_t> out(24);
    ASSERT_TRUE(heic_chunked_transformed_rgba8({frame(3), bt709_limited, {0, 0, 3, 2}}, {}, nullptr, out));
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i % 4 == 3 ? 255 : 129) << i;
  }
}

// A crop among the remaining transforms drops the source pixels outside it; the rest equal
// the bilinear conversion of the whole frame.
TEST(TransformedChunks, CropDropsThePixelsOutside) {
  DecodedYuvFrame f = numbered_frame(ChromaLayout::Yuv420, 6, 4);
  const isobmff::ItemTransform crop = aperture(clap(3, 1, 2, 1));
  auto rect = clean_aperture_rect(6, 4, crop.clean_aperture);
  ASSERT_TRUE(rect.has_value());
  // The reference picture: the whole frame upsampled in one piece and converted without a crop.
  auto full = upsample_chroma_bilinear(f, {0, 0, 6, 4});
  ASSERT_TRUE(full.has_value());
  std::vector<std::uint8_t> whole(6 * 4 * 4);
  ASSERT_TRUE(hevc_frame_to_rgba8(*full, 0, 0, 6, 4, whole));
  std::vector<std::uint8_t> out(std::size_t{rect->width} * rect->height * 4);
  // The window is the whole frame and the crop is still pending, so the writer has to drop pixels
  // one by one. This is the last use of `f`, which may be moved.
  ASSERT_TRUE(heic_chunked_transformed_rgba8({std::move(f), std::nullopt, {0, 0, 6, 4}}, std::span(&crop, 1), nullptr, out));
  for (std::uint32_t y = 0; y < rect->height; ++y)
    for (std::uint32_t x = 0; x < rect->width * 4; ++x)
      EXPECT_EQ(out[y * rect->width * 4 + x], whole[(rect->top + y) * 24 + rect->left * 4 + x]);
}

}  // namespace
}  // namespace avno::heic
