// The arithmetic and geometry pieces on worked values: coefficients, the per-sample converter,
// sample scaling, clean-aperture bounds, transform plans and the error texts.
#include <gtest/gtest.h>

#include <cstring>

#include "heic-decoder/chroma_upsampling/chroma_upsampling.h"
#include "heic-decoder/lib/alpha_composition.h"
#include "heic-decoder/lib/decoder_error_forms.h"
#include "heic-decoder/lib/storage_decode.h"
#include "heic-decoder/lib/transform_test_helpers.h"
#include "heic-decoder/lib/transform_plan.h"
#include "heic-decoder/yuv_transforms/frame_to_rgba.h"
#include "heic-decoder/yuv_transforms/sample_converter.h"

namespace avno::heic {
namespace {

using testing::aperture;
using testing::clap;
using testing::mirror;
using testing::rotation;

// The integer coefficients are the real ones times 256, rounded: for matrix code 1, 1.5748 * 256 =
// 403.1 gives 403 and -0.1873 * 256 = -47.9 gives -48. The first argument is the matrix code, the
// second the colour primaries.
TEST(YcbcrCoefficients, FixedPointFromMatrixCodes) {
  const auto bt709 = derive_ycbcr_coefficients(1, 1);
  EXPECT_EQ((std::array{bt709.cr_to_r, bt709.cb_to_g, bt709.cr_to_g, bt709.cb_to_b}), (std::array{403, -48, -120, 475}));
  // Code 6 brings its own matrix, so primaries 9 beside it do not disturb the result: 1.402 * 256
  // = 358.9 gives 359.
  const auto bt601 = derive_ycbcr_coefficients(6, 9);
  EXPECT_EQ((std::array{bt601.cr_to_r, bt601.cb_to_g, bt601.cr_to_g, bt601.cb_to_b}), (std::array{359, -88, -183, 454}));
  EXPECT_NE(bt601.cb_to_g_f, -0.344136f);  // derived, not the default constant
  // These codes do not fail; they fall back to the default set, 1.402 for red and 1.772 * 256 =
  // 453.6, rounded to 454, for blue.
  for (std::uint16_t code : {2, 3, 15, 17}) {
    const auto d = derive_ycbcr_coefficients(code, 1);
    EXPECT_EQ(d.cr_to_r_f, 1.402f) << code;
    EXPECT_EQ(d.cb_to_b, 454) << code;
  }
  // Code 12 takes its matrix from the primaries, so primaries 1 must give the same four numbers as
  // matrix code 1 above.
  const auto derived = derive_ycbcr_coefficients(12, 1);
  EXPECT_EQ((std::array{derived.cr_to_r, derived.cb_to_g, derived.cr_to_g, derived.cb_to_b}), (std::array{403, -48, -120, 475}));
  // With zero weights the formula would give cr_to_r = 2 * (1 - 0) = 2, so 1.402 proves that the
  // default set replaced it.
  EXPECT_EQ(derive_ycbcr_coefficients(12, 10).cr_to_r_f, 1.402f);  // XYZ primaries: Kr = Kb = 0
  // Matrix code 0 means the planes already hold G, B and R; callers tell it by its kind, not by
  // its coefficients.
  EXPECT_EQ(derive_ycbcr_coefficients(0, 1).kind, 0u);
}

TEST(SampleConverter, WorkedValues) {
  struct Case {
    std::uint8_t depth;
    bool limited;
    std::uint16_t matrix;
    // Asks for integer arithmetic; the two mode checks at the end of the test show what it changes
    // for equal inputs.
    bool integer;
    std::uint16_t y, cb, cr;
    Rgb16 expected;
  };
  // Second row traced: Cr is 127 above its centre, so R = 359 * 127 / 256 = 178, while G = 0 - 91
  // is clamped to 0. In the last row 10-bit limited luma runs from 64 to 940, so 940 is white and
  // must reach the full 1023, with 512 as neutral chroma.
  const Case cases[] = {
      {8, false, 2, true, 128, 128, 255, {255, 37, 128}},  // R = 306 clamped; G = 128 - 91
      {8, false, 6, true, 0, 128, 255, {178, 0, 0}},
      {8, false, 0, false, 10, 20, 30, {30, 10, 20}},        // identity: (Cr, Y, Cb)
      {8, true, 0, false, 16, 16, 16, {0, 0, 0}},
      {8, true, 0, false, 235, 16, 16, {0, 255, 0}},         // 219 * 1.1689 + 0.5 = 256 clamped
      {10, true, 6, false, 940, 512, 512, {1023, 1023, 1023}},
  };
  for (const Case& c : cases) {
    const auto conv = build_sample_converter(c.depth, c.limited, derive_ycbcr_coefficients(c.matrix, 1), c.integer);
    const Rgb16 got = convert_sample(conv, c.y, c.cb, c.cr);
    EXPECT_EQ((std::array{got.r, got.g, got.b}), (std::array{c.expected.r, c.expected.g, c.expected.b}))
        << "y=" << c.y << " cb=" << c.cb << " cr=" << c.cr;
  }
  // Float is the choice for full-range input when integer arithmetic is not asked for; the flag
  // alone moves the same input to fixed point.
  EXPECT_EQ(build_sample_converter(8, false, derive_ycbcr_coefficients(6, 1), false).mode, ConversionMode::FloatFull);
  EXPECT_EQ(build_sample_converter(8, false, derive_ycbcr_coefficients(6, 1), true).mode, ConversionMode::FixedPoint);
}

TEST(SampleScaling, EightAndSixteenBits) {
  EXPECT_EQ(scale_sample_to_8bit(512, 10), 128);
  EXPECT_EQ(scale_sample_to_8bit(1023, 10), 255);
  // A bare shift by 6 would stop at 65472, so the low bits have to be filled as well for white to
  // stay white.
  EXPECT_EQ(widen_sample_to_16bit(1023, 10), 65535);
  // An 8-bit value is its byte written twice: 200 is 0xC8 and 200 * 257 = 51400 is 0xC8C8.
  EXPECT_EQ(widen_sample_to_16bit(200, 8), 200 * 257);
  // Below 8 bits the bits repeat until 16 are filled: full scale stays full scale.
  EXPECT_EQ(widen_sample_to_16bit(15, 4), 65535);
  // 5 is 101 in three bits; repeated it reads 1011 0110 1101 1011, the sixth copy being cut after
  // its first bit.
  EXPECT_EQ(widen_sample_to_16bit(5, 3), 0xB6DB);
}

TEST(CleanAperture, BoundsOfWorkedValues) {
  struct Case {
    isobmff::CleanAperture c;
    // Left, right, top and bottom, with both ends inside the crop: 25 to 74 is 50 columns.
    std::array<long, 4> lrtb;
  };
  // The crop is centred on (size - 1) / 2: for width 50 of 100, left = 49.5 - 24.5 = 25. Halves
  // round differently by axis: in the last row the exact left 25.5 becomes 25, but the exact top
  // 20.5 becomes 21. Right and bottom follow from the rounded start, so a width of 99/2 ends at 25
  // + 48.5 = 73.5, rounded to 74.
  const Case cases[] = {{clap(50, 1, 40, 1), {25, 74, 20, 59}},
                        {clap(51, 1, 41, 1), {24, 74, 20, 60}},
                        {clap(99, 2, 79, 2), {25, 74, 20, 59}},
                        {clap(50, 1, 40, 1, 1, 2, 1, 2), {25, 74, 21, 60}}};
  for (const Case& k : cases) {
    auto b = clean_aperture_bounds(100, 80, k.c);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ((std::array{long(b->left), long(b->right), long(b->top), long(b->bottom)}), k.lrtb);
  }
  // An offset of 1000 puts left at 49.5 + 1000 - 4.5 = 1045, while right is clamped to the last
  // column, 99. Left past right means that nothing remains, which is an error and not an empty
  // crop.
  auto pushed = clean_aperture_bounds(100, 80, clap(10, 1, 10, 1, 1000, 1, 0, 1));
  ASSERT_FALSE(pushed.has_value());
  EXPECT_EQ(message(pushed.error()),
            "invalid clean aperture crop bounds after clamping for 100x80 image: left=1045, right=99, top=35, bottom=44");
  // A zero side has its own error, so the caller does not get a bounds message for an image
  // without pixels.
  EXPECT_EQ(message(clean_aperture_bounds(0, 80, clap(1, 1, 1, 1)).error()),
            "cannot apply clean aperture to empty image geometry 0x80");
  // 2 to the power 100 needs more than 64 bits, so this fails if the printer narrows the value on
  // its way to text.
  EXPECT_EQ(int128_to_string(-(__int128{1} << 100)), "-1267650600228229401496703205376");
}

TEST(TransformPlan, RotationMapsAndInverts) {
  // The angle is counter-clockwise: the top right source pixel (3,0) lands at the origin, and the
  // top left one at the bottom of the first column, (0,3). Width and height swap.
  const std::vector<isobmff::ItemTransform> quarter{rotation(90)};
  auto plan = build_transform_plan(4, 3, quarter);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->output_width, 3u);
  EXPECT_EQ(plan->output_height, 4u);
  // The result is an optional inside an expected, hence the two dereferences; the inverse mapping
  // used below has a single layer.
  EXPECT_EQ(**map_source_to_destination(*plan, 3, 0), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  EXPECT_EQ(**map_source_to_destination(*plan, 0, 0), (std::pair<std::uint32_t, std::uint32_t>{0, 3}));
  // The last two lists mix a crop with turns, where the order matters: the crop of the last list
  // is measured on the picture already turned and mirrored.
  const std::vector<std::vector<isobmff::ItemTransform>> lists{
      {rotation(90)}, {rotation(180)}, {rotation(270)}, {mirror(0)}, {mirror(1)},
      {aperture(clap(3, 1, 2, 1)), rotation(90)}, {rotation(270), mirror(1), aperture(clap(2, 1, 3, 1, 1, 2, 0, 1))}};
  for (std::uint32_t w = 1; w <= 6; ++w)
    for (std::uint32_t h = 1; h <= 5; ++h)
      for (const auto& list : lists) {
        auto p = build_transform_plan(w, h, list);
        if (!p) continue;  // apertures larger than tiny images clamp to nothing
        // The round trip starts from the output because a crop leaves source pixels with no place
        // in it, whereas each output pixel must have exactly one source.
        for (std::uint32_t y = 0; y < p->output_height; ++y)
          for (std::uint32_t x = 0; x < p->output_width; ++x) {
            auto src = map_destination_to_source(*p, x, y);
            ASSERT_TRUE(src.has_value());
            auto back = map_source_to_destination(*p, src->first, src->second);
            ASSERT_TRUE(back.has_value() && back->has_value());
            EXPECT_EQ(**back, (std::pair{x, y}));
          }
      }
  // Angles that are not quarter turns are refused when the plan is built, before any pixel is
  // mapped.
  EXPECT_EQ(message(build_transform_plan(4, 3, std::vector{rotation(45)}).error()),
            "unsupported irot rotation angle 45 degrees");
  // Angles are taken modulo a full turn: 450 acts as 90 and swaps the sides, and 360 leaves no
  // step in the plan.
  auto full_turns = build_transform_plan(4, 3, std::vector{rotation(450)});
  EXPECT_EQ(full_turns->output_width, 3u);
  EXPECT_EQ(build_transform_plan(4, 3, std::vector{rotation(360)})->steps.size(), 0u);
}

TEST(FrameToRgba, ChecksRunBeforeWriting) {
  // The frame starts with several things wrong at once and is repaired one by one, so each message
  // shows which check comes first.
  DecodedYuvFrame f;
  f.width = 2, f.height = 2, f.layout = ChromaLayout::Yuv420, f.matrix_coefficients = 14;
  f.y_plane = {std::vector<std::uint16_t>(4, 100), 2, 2};
  f.u_plane = SamplePlane{std::vector<std::uint16_t>(1, 128), 1, 1};
  f.v_plane = SamplePlane{std::vector<std::uint16_t>(1, 128), 1, 1};
  f.luma_bit_depth = 10;  // the matrix test comes first
  // The fill value 0xAB makes any early write visible; 2x2 pixels take 16 bytes at 8 bits a
  // channel and 32 at 16 bits.
  std::vector<std::uint8_t> out(16, 0xAB), wide(32, 0xAB);
  EXPECT_EQ(message(hevc_frame_to_rgba16(f, wide).error()),
            "HEIC nclx matrix_coefficients 14 is not supported for YCbCr->RGB conversion");
  f.matrix_coefficients = 6;
  EXPECT_EQ(message(hevc_frame_to_rgba8(f, 0, 0, 2, 2, out).error()),
            "decoded HEVC frame is invalid: HEIC luma/chroma bit-depth mismatch during PNG conversion: 10/8");
  f.luma_bit_depth = 8;
  // The region starts at column 1 and is 2 wide, so it would end at column 3 of a frame that has
  // 2.
  EXPECT_EQ(message(hevc_frame_to_rgba8(f, 1, 0, 2, 2, out).error()),
            "decoded HEVC frame is invalid: RGBA8 source region (1,0) 2x2 exceeds 2x2");
  // Chroma of a 2x2 frame in 4:2:0 is 1x1. This changes the stated width alone; the vector still
  // holds one sample.
  f.u_plane->width = 2;
  EXPECT_EQ(message(hevc_frame_to_rgba8(f, 0, 0, 2, 2, out).error()),
            "decoded HEVC frame is invalid: U plane has dimensions 2x1, expected 1x1");
  // 31 bytes hold 15 whole 16-bit samples, and 2 * 2 * 4 = 16 are needed. The U plane is still
  // wrong here, so the output length is tested ahead of the plane sizes.
  EXPECT_EQ(message(hevc_frame_to_rgba16(f, std::span(wide).first(31)).error()),
            "decoded HEVC frame is invalid: RGBA16 output has 15 samples, expected 16");
  // After all the refused 8-bit calls the output must still hold its fill, so a caller's buffer is
  // never left half converted by them.
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t v) { return v == 0xAB; }));
  f.u_plane->width = 1;
  // With the width restored the same frame converts: neutral chroma 128 adds nothing, so luma 100
  // appears in all three colours with opaque alpha.
  ASSERT_TRUE(hevc_frame_to_rgba8(f, 0, 0, 2, 2, out).has_value());
  EXPECT_EQ((std::vector<std::uint8_t>(out.begin(), out.begin() + 4)), (std::vector<std::uint8_t>{100, 100, 100, 255}));
}

TEST(PlaneRegionCopy, RectangleAgainstStrideAndBuffer) {
  const std::vector<std::uint16_t> plane{1, 2, 3, 4, 5, 6};  // 3 x 2
  // The region is left, top, width, height. Columns 1 and 2 of both rows give 2, 3 and then 5, 6,
  // skipping the first sample of each row.
  auto inside = copy_plane_region(plane, 3, {1, 0, 2, 2}, "Y");
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(inside->samples, (std::vector<std::uint16_t>{2, 3, 5, 6}));
  // Left 2 plus width 2 is 4, beyond the stride of 3; without this test the copy would run on into
  // the next row.
  EXPECT_EQ(message(copy_plane_region(plane, 3, {2, 0, 2, 1}, "U").error()),
            "decoded HEVC frame is invalid: U plane stride 3 smaller than crop+width bound 4");
  // Rows are numbered from the top of the region: its row 1 is plane row 2, which would span
  // samples 6 to 9 of a buffer with 6.
  EXPECT_EQ(message(copy_plane_region(plane, 3, {0, 1, 3, 2}, "V").error()),
            "decoded HEVC frame is invalid: V plane row 1 exceeds decoded buffer: end=9, available=6");
}

// Each error's diagnostic form names its variants and fields; wrappers name the wrapped error,
// which they also report as their cause.
TEST(DecoderErrors, DiagnosticFormsAndCauses) {
  const HeicDecodeError nal{TruncatedNalUnit{5, 10, 3}};
  // Kept in a named variable because the cause taken from it below is a pointer to the wrapped
  // error, not a copy.
  const HeifDecodeError top = lift(nal);
  EXPECT_EQ(debug_string(top), "HeicDecode(TruncatedNalUnit { offset: 5, declared: 10, available: 3 })");
  const DecoderErrorCause c = cause(top);
  ASSERT_TRUE(std::holds_alternative<const HeicDecodeError*>(c));
  EXPECT_EQ(message(c), "truncated HEVC NAL unit at payload offset 5: declared 10 bytes, have 3");
  // An error that wraps nothing reports the empty alternative, so code that walks down the causes
  // knows where to stop.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(cause(nal)));

  // Guardrail and transform errors are raised to top-level variants of their own when lifted, so
  // their forms carry no HeicDecode wrapper and they have no cause. Text inside a form is quoted,
  // with inner quotes escaped.
  const struct {
    HeifDecodeError error;
    const char* form;
    bool has_cause;
  } cases[] = {
      {lift(HeicDecodeError{GuardrailError{InputTooLarge{16, 15}}}),
       "Guardrail(InputTooLarge { actual_bytes: 16, max_input_bytes: 15 })", false},
      {lift(HeicDecodeError{DecodedLayoutMismatch{ChromaLayout::Yuv420, ChromaLayout::Yuv444}}),
       "HeicDecode(DecodedLayoutMismatch { expected: Yuv420, actual: Yuv444 })", true},
      {lift(HeicDecodeError{MissingSpsNalUnit{}}), "HeicDecode(MissingSpsNalUnit)", true},
      {lift(HeicDecodeError{InvalidDecodedFrame{"a \"quoted\" detail"}}),
       "HeicDecode(InvalidDecodedFrame { detail: \"a \\\"quoted\\\" detail\" })", true},
      {lift(AvifDecodeError{avif::DecoderApi{"dav1d_send_data", -22}}),
       "AvifDecode(DecoderApi { stage: \"dav1d_send_data\", code: -22 })", true},
      {HeifDecodeError{UncompressedDecode{UncompressedDecodeError::invalid("uncompressed payload bit cursor overflow")}},
       "UncompressedDecode(InvalidInput { detail: \"uncompressed payload bit cursor overflow\" })", true},
      {lift(TransformGuardError{UnsupportedRotation{45}}), "TransformGuard(UnsupportedRotation { rotation_ccw_degrees: 45 })", false},
      {HeifDecodeError{OutputBufferOverflow{"rgba", 3, 4}},
       "OutputBufferOverflow { buffer_name: \"rgba\", element_count: 3, element_size_bytes: 4 }", false},
      {HeifDecodeError{Io{"disk gone"}}, "Io(\"disk gone\")", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_string(c.error), c.form);
    EXPECT_EQ(!std::holds_alternative<std::monostate>(cause(c.error)), c.has_cause) << c.form;
  }
  // A container error wrapped by a path error is that error's cause, with its own form.
  const HeicDecodeError transforms{ParsePrimaryTransforms{isobmff::TransformError{isobmff::MissingMetaBox{}}}};
  // The cause is one step down, past the path error. Both levels print the same message, so
  // showing a whole chain would repeat it; the diagnostic form is what tells the levels apart.
  const DecoderErrorCause container = cause(transforms);
  ASSERT_TRUE(std::holds_alternative<const isobmff::TransformError*>(container));
  EXPECT_EQ(message(container), message(transforms));
  EXPECT_EQ(debug_string(transforms), "ParsePrimaryTransforms(" + debug_string(container) + ")");
}

// The transformed writers convert the frame a strip of rows at a time and write each pixel at
// its place; the result must equal converting the whole frame and fetching every output pixel
// from its source, for every transform list, with and without alpha, over several strips. On
// the even frame every transform keeps the 4:2:0 chroma grid and chroma is the nearest sample;
// on the odd frame each list starts with one that breaks it, so the whole frame is the
// reference after bilinear upsampling to 4:4:4.
TEST(TransformedOutput, StripsEqualTheWholeFrameFetchedPixelByPixel) {
  struct Size {
    std::uint32_t w, h;  // two strips, the last one short
    bool bilinear;
    std::vector<std::vector<isobmff::ItemTransform>> lists;
  };
  // On the even frame the aperture starts at 350.5 + 3 - 149.5 = 204 and 201.5 - 4 - 99.5 = 98,
  // both even, so chroma can be cut without resampling. On the odd frame it starts at column 350 +
  // 3 - 150 = 203, in the middle of a chroma sample.
  const Size sizes[] = {
      {701, 403, true,
       {{rotation(90)}, {rotation(180)}, {rotation(270)}, {mirror(0)}, {mirror(1)},
        {aperture(clap(301, 1, 200, 1, 3, 1, -5, 1)), rotation(270)},
        {rotation(90), mirror(1), aperture(clap(99, 1, 98, 1))}}},
      {702, 404, false,
       {{rotation(90)}, {rotation(180)}, {rotation(270)}, {mirror(0)}, {mirror(1)},
        {aperture(clap(300, 1, 200, 1, 3, 1, -4, 1)), rotation(270)},
        {rotation(90), mirror(1), aperture(clap(99, 1, 98, 1))}}},
  };
  for (const Size& size : sizes) {
    const std::uint32_t w = size.w, h = size.h;
    DecodedYuvFrame f;
    f.width = w, f.height = h, f.layout = ChromaLayout::Yuv420, f.matrix_coefficients = 1, f.colour_primaries = 1;
    f.luma_bit_depth = f.chroma_bit_depth = 10;
    f.limited_range = true;
    // Chroma sizes round up, so the last odd column and row still have a sample: 701x403 gives
    // 351x202.
    const std::uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    f.y_plane = {std::vector<std::uint16_t>(std::size_t{w} * h), w, h};
    f.u_plane = SamplePlane{std::vector<std::uint16_t>(std::size_t{cw} * ch), cw, ch};
    f.v_plane = SamplePlane{std::vector<std::uint16_t>(std::size_t{cw} * ch), cw, ch};
    // Luma stays in 64 to 939 and chroma in 64 to 959, inside the limited 10-bit range. Neighbours
    // differ, and U and V use different steps, so a shifted pixel or swapped planes would change
    // the result.
    for (std::size_t i = 0; i < f.y_plane.samples.size(); ++i) f.y_plane.samples[i] = static_cast<std::uint16_t>(64 + (i * 7919) % 876);
    for (std::size_t i = 0; i < f.u_plane->samples.size(); ++i) {
      f.u_plane->samples[i] = static_cast<std::uint16_t>(64 + (i * 104729) % 896);
      f.v_plane->samples[i] = static_cast<std::uint16_t>(64 + (i * 1299709) % 896);
    }
    AlphaPlane alpha{std::vector<std::uint16_t>(std::size_t{w} * h), w, h, 10};
    // Alpha keeps 10 bits even when the frame is reduced to 8, so the 8-bit runs also cover an
    // alpha depth unlike the picture's.
    for (std::size_t i = 0; i < alpha.samples.size(); ++i) alpha.samples[i] = static_cast<std::uint16_t>((i * 31) % 1024);
    for (const bool wide : {false, true}) {
      DecodedYuvFrame frame = f;
      if (!wide) frame.luma_bit_depth = frame.chroma_bit_depth = 8;
      // Dropping two bits keeps the samples in the limited range at 8 bits: 64 becomes 16 and 939
      // becomes 234.
      if (!wide) for (auto* p : {&frame.y_plane.samples, &frame.u_plane->samples, &frame.v_plane->samples}) for (auto& v : *p) v >>= 2;
      DecodedYuvFrame reference = frame;
      if (size.bilinear) {
        // The reference is upsampled in source order, before any transform, because filtering
        // after a turn or a crop could see other neighbours.
        auto full = upsample_chroma_bilinear(frame, {0, 0, w, h});
        ASSERT_TRUE(full.has_value());
        reference = std::move(*full);
      }
      const std::size_t bpp = wide ? 8 : 4;
      std::vector<std::uint8_t> whole(std::size_t{w} * h * bpp);
      ASSERT_TRUE(wide ? hevc_frame_to_rgba16(reference, whole).has_value()
                       : hevc_frame_to_rgba8(reference, 0, 0, w, h, whole).has_value());
      for (const bool with_alpha : {false, true}) {
        // Alpha is composed in place, so each pass starts from a fresh copy of the opaque picture.
        std::vector<std::uint8_t> composed = whole;
        if (with_alpha) ASSERT_TRUE((wide ? compose_alpha_rgba16(composed, w, h, alpha) : compose_alpha_rgba8(composed, w, h, alpha)).has_value());
        for (const auto& list : size.lists) {
          SCOPED_TRACE(::testing::Message() << w << "x" << h << " wide " << wide << " alpha " << with_alpha
                                            << " transforms " << list.size());
          // Makes sure that every list takes the path its size is meant for; otherwise the
          // comparison could pass without the bilinear branch having run.
          ASSERT_EQ(planar_transform_prefix_len(frame.layout, w, h, list) != 0, size.bilinear);
          auto plan = build_transform_plan(w, h, list);
          ASSERT_TRUE(plan.has_value());
          std::vector<std::uint8_t> expected(std::size_t{plan->output_width} * plan->output_height * bpp);
          for (std::uint32_t y = 0; y < plan->output_height; ++y)
            for (std::uint32_t x = 0; x < plan->output_width; ++x) {
              // Dereferenced without a test, since plan coordinates below the output size must
              // have a source.
              const auto src = *map_destination_to_source(*plan, x, y);
              std::memcpy(&expected[(std::size_t{y} * plan->output_width + x) * bpp],
                          &composed[(std::size_t{src.second} * w + src.first) * bpp], bpp);
            }
          // Output pixels that are not written keep 0xAB; in the runs without alpha that can never
          // match, as their alpha bytes are 0xFF.
          std::vector<std::uint8_t> out(expected.size(), 0xAB);
          const AlphaPlane* a = with_alpha ? &alpha : nullptr;
          auto ok = wide ? write_heic_rgba16_direct(frame, list, out, a) : write_heic_rgba8_direct(frame, list, out, a);
          ASSERT_TRUE(ok.has_value()) << message(ok.error());
          EXPECT_TRUE(out == expected);
        }
      }
    }
  }
}

}  // namespace
}  // namespace avno::heic

namespace avno::heic {
namespace {

TEST(DecoderErrors, TransformGuardTexts) {
  // The errors are built by hand, so the wording is under test and not the conditions that raise
  // them.
  const std::pair<TransformGuardError, const char*> cases[] = {
      {{PixelCountOverflow{4294967295u, 3}}, "RGBA pixel count overflow for dimensions 4294967295x3"},
      {{SampleCountExceedsAddressSpace{70000, 70000}},
       "RGBA sample count does not fit in memory on this platform for dimensions 70000x70000"},
      {{DimensionTooLargeForPlatform{"direct transform source", "width", 5000000000ull}},
       "direct transform source width does not fit in size_t (5000000000) while applying transform"},
      {{CleanApertureRowOffsetOverflow{"row start", 17, 100, 80}}, "clean aperture row start overflow at y=17 for 100x80 image"},
      {{InvalidCleanApertureBounds{100, 80, -3, 99, 0, 79}},
       "invalid clean aperture crop bounds after clamping for 100x80 image: left=-3, right=99, top=0, bottom=79"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(message(error), text);
    EXPECT_EQ(message(lift(error)), text) << "the top level adds nothing";
  }
}

TEST(DecoderErrors, TopLevelTexts) {
  // The sizes are there to be printed: 3 x 4 overflows nothing. An Unsupported text is passed on
  // with no prefix, unlike the I/O and PNG ones.
  const std::pair<HeifDecodeError, const char*> cases[] = {
      {{Io{"No such file or directory"}}, "I/O error: No such file or directory"},
      {{PngEncoding{"row too long"}}, "PNG encode error: row too long"},
      {{OutputBufferOverflow{"RGBA8 output", 3, 4}}, "output buffer size overflow for RGBA8 output: 3 elements x 4 bytes"},
      {{Unsupported{"AVIF grids"}}, "AVIF grids"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(message(error), text);
}

}  // namespace
}  // namespace avno::heic
