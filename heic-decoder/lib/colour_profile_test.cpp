// The profile chosen among an item's colr properties, and profiles made from code points: their
// texts, date and colorants, read back through the colour library.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cmath>
#include <string>

#include "heic-decoder/isobmff/box_test_builders.h"
#include "heic-decoder/lib/colour_profile.h"
#include "heic-decoder/lib/heif_probe.h"
#include "heic-decoder/lib/uncompressed_test_files.h"

namespace avno::heic {
namespace {

namespace b = isobmff::testing;
using b::Buf;

// Joins the boxes into one buffer and reads them back as records, so the tests go through the real
// box reader in the given order.
std::optional<Buf> from_boxes(std::initializer_list<Buf> boxes) {
  const Buf bytes = b::cat(boxes);
  auto records = isobmff::read_boxes(bytes, 0);
  EXPECT_TRUE(records.has_value());
  return icc_profile_from_properties(*records);
}

// Skips the box parsing and hands the code points straight to the profile builder. The defaults,
// matrix 0 and full range, keep clear of the early return for unspecified colour.
std::optional<Buf> from_nclx(std::uint16_t p, std::uint16_t t, std::uint16_t m = 0, bool full = true) {
  return icc_profile_from_colour_info({std::nullopt, isobmff::NclxColour{p, t, m, full}});
}

// Opens profile bytes for inspection and closes the handle at the end of its scope. Keep one
// object to a handle, since each destructor closes the one it holds.
struct Profile {
  cmsHPROFILE h = nullptr;
  explicit Profile(const Buf& bytes) : h(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()))) {}
  ~Profile() {
    if (h != nullptr) cmsCloseProfile(h);
  }
  std::string text(cmsInfoType what) const {
    // The zeroed buffer makes a failed lookup come back as an empty string, which then fails the
    // comparison instead of reading stray characters.
    char buf[128] = {};
    cmsGetProfileInfoASCII(h, what, "en", "US", buf, sizeof buf);
    return buf;
  }
  // Copies the value out, as the library keeps ownership of what cmsReadTag returns. The tag must
  // exist, because the pointer is dereferenced unchecked.
  cmsCIEXYZ tag(cmsTagSignature sig) const { return *static_cast<const cmsCIEXYZ*>(cmsReadTag(h, sig)); }
};

TEST(ColourProfile, ChoiceAmongColrProperties) {
  // Four arbitrary bytes are no valid profile, so getting them back shows that embedded data is
  // not opened or checked.
  const Buf icc{1, 2, 3, 4};
  EXPECT_EQ(from_boxes({b::nclx_box(1, 13, 1, true), b::icc_box(icc)}), icc) << "an ICC colr is passed through";
  EXPECT_EQ(from_boxes({b::icc_box(icc, "rICC"), b::nclx_box(9, 16, 9, true)}), icc) << "ICC wins over code points";
  EXPECT_EQ(from_boxes({b::icc_box({9}), b::icc_box(icc)}), icc) << "the last ICC colr";
  // An empty vector and an absent optional are different answers here: the box exists, so the
  // result must hold a value.
  EXPECT_EQ(from_boxes({b::icc_box({})}), Buf{}) << "an empty profile is present";
  EXPECT_EQ(from_boxes({}), std::nullopt);
  EXPECT_EQ(from_boxes({b::prop("ispe", 1)}), std::nullopt);
  // The last nclx counts; a colr of an unknown colour type is skipped.
  const auto second = from_boxes({b::nclx_box(2, 2, 2, true), b::nclx_box(9, 8, 0, true),
                                  b::box("colr", b::W{}.str("what").u32(0))});
  // The result comes from 9/8, the second box. The first, unspecified one is replaced, and the
  // unknown box after it does not clear the choice.
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(Profile(*second).text(cmsInfoDescription), "CICP 09/08 RGB");
  // With the order reversed the unspecified box is the last one and decides alone; there is no
  // falling back to the usable one before it.
  EXPECT_EQ(from_boxes({b::nclx_box(9, 8, 0, true), b::nclx_box(2, 2, 2, true)}), std::nullopt);
}

TEST(ColourProfile, CodePointsWithoutProfile) {
  EXPECT_EQ(from_nclx(2, 2, 2, true), std::nullopt) << "unspecified, full range";
  EXPECT_EQ(from_nclx(2, 2, 2, false), std::nullopt) << "unspecified primaries give the library nothing to build";
  // 300 is above 255 and is turned away before any curve or primaries are looked up, in either
  // position.
  EXPECT_EQ(from_nclx(300, 13), std::nullopt);
  EXPECT_EQ(from_nclx(1, 300), std::nullopt);
  EXPECT_EQ(from_nclx(3, 13), std::nullopt) << "a reserved code";
  // 13 falls in the gap between the named primaries 12 and 22, so it becomes 0.
  EXPECT_EQ(from_nclx(13, 13), std::nullopt);
  EXPECT_EQ(from_nclx(1, 0), std::nullopt);
  // 19 is one past the last named transfer, 18.
  EXPECT_EQ(from_nclx(1, 19), std::nullopt);
  EXPECT_EQ(icc_profile_from_colour_info({}), std::nullopt);
}

TEST(ColourProfile, SynthesisedFromCodePoints) {
  // Transfer 6 is chosen because it is replaced by 13, which the description below must show.
  const auto first = from_nclx(1, 6, 1);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(from_nclx(1, 6, 1), first) << "the same bytes every time";
  // Must be an ASSERT, since the next line takes iterators up to byte 36.
  ASSERT_GE(first->size(), 36u);
  EXPECT_EQ(Buf(first->begin() + 24, first->begin() + 36), (Buf{0x07, 0xB2, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
  const Profile p(*first);
  ASSERT_NE(p.h, nullptr);
  EXPECT_EQ(p.text(cmsInfoDescription), "CICP 01/13 RGB") << "transfer 6 is taken as the sRGB curve";
  EXPECT_EQ(p.text(cmsInfoCopyright), "Public Domain.");
  EXPECT_EQ(cmsGetColorSpace(p.h), cmsSigRgbData);
  const cmsCIEXYZ white = p.tag(cmsSigMediaWhitePointTag);
  EXPECT_NEAR(white.X, 0.964202880859375, 1e-6);
  EXPECT_NEAR(white.Z, 0.8249053955078125, 1e-6);
  // BT.709 primaries adapted to D50 are those of the library's own sRGB profile.
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  // The colorants come from chromaticities through white point adaptation and fixed-point storage,
  // so they are compared within 0.002 rather than exactly.
  for (cmsTagSignature sig : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag}) {
    const auto* want = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb, sig));
    const cmsCIEXYZ got = p.tag(sig);
    EXPECT_NEAR(got.X, want->X, 2e-3);
    EXPECT_NEAR(got.Y, want->Y, 2e-3);
    EXPECT_NEAR(got.Z, want->Z, 2e-3);
  }
  // Closed only after the loop, because the pointers it reads belong to this profile.
  cmsCloseProfile(srgb);

  struct Case {
    std::uint16_t primaries, transfer;
    const char* description;
  };
  // The rows reach every named primaries code from 1 to 22 except the unspecified 2. The last
  // three, with transfers 14, 15 and 1, check the replacement by 13. Single digits must be padded
  // to two places.
  for (const Case& c : {Case{9, 16, "CICP 09/16 RGB"}, Case{12, 18, "CICP 12/18 RGB"}, Case{11, 17, "CICP 11/17 RGB"},
                        Case{22, 4, "CICP 22/04 RGB"}, Case{4, 5, "CICP 04/05 RGB"}, Case{5, 7, "CICP 05/07 RGB"},
                        Case{6, 9, "CICP 06/09 RGB"}, Case{7, 10, "CICP 07/10 RGB"}, Case{8, 11, "CICP 08/11 RGB"},
                        Case{10, 12, "CICP 10/12 RGB"}, Case{1, 14, "CICP 01/13 RGB"}, Case{1, 15, "CICP 01/13 RGB"},
                        Case{1, 1, "CICP 01/13 RGB"}}) {
    const auto bytes = from_nclx(c.primaries, c.transfer);
    ASSERT_TRUE(bytes.has_value()) << c.description;
    EXPECT_EQ(Profile(*bytes).text(cmsInfoDescription), c.description);
  }
}

// Coded values through a profile to sRGB, as the codec layer converts pictures.
std::array<int, 3> to_srgb(const Buf& profile, std::array<std::uint8_t, 3> rgb) {
  cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHPROFILE out = cmsCreate_sRGBProfile();
  // Relative colorimetric intent maps the source white to the sRGB white, so a neutral input stays
  // neutral and can be compared with one expected number.
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  std::array<std::uint8_t, 3> result{};
  cmsDoTransform(t, rgb.data(), result.data(), 1);
  cmsDeleteTransform(t);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  // Widened to int so that the comparisons and failure messages deal in numbers, not characters.
  return {result[0], result[1], result[2]};
}

TEST(ColourProfile, ConvertsLikeTheStandardsSay) {
  // Linear light 128/255 is 0.502, which the sRGB curve codes as 0.735 (188).
  const auto linear = from_nclx(1, 8);
  ASSERT_TRUE(linear.has_value());
  // Equal channels stay grey whatever the primaries are, so this checks the transfer curve alone.
  for (int v : to_srgb(*linear, {128, 128, 128})) EXPECT_NEAR(v, 188, 1);
  // sRGB red in BT.2020 primaries is (0.6274, 0.0691, 0.0164) of linear light (BT.2087).
  const auto bt2020 = from_nclx(9, 8);
  ASSERT_TRUE(bt2020.has_value());
  // These are the three linear values above times 255, rounded: 0.6274 gives 160, 0.0691 gives 18
  // and 0.0164 gives 4.
  const auto red = to_srgb(*bt2020, {160, 18, 4});
  EXPECT_GE(red[0], 252);
  EXPECT_LE(red[1], 8);
  // Zero cannot be expected exactly: half an 8-bit step of linear light, about 0.002, already
  // codes to about 6 on the steep start of the sRGB curve.
  EXPECT_LE(red[2], 8);
  // Gamma 2.2: coded 0.5 is 0.2176 of linear light, which sRGB codes as 0.5098 (130).
  const auto gamma = from_nclx(1, 4);
  ASSERT_TRUE(gamma.has_value());
  for (int v : to_srgb(*gamma, {128, 128, 128})) EXPECT_NEAR(v, 130, 1);
}

// Checks the way from a file to its reported profile: the colr boxes are placed among the item's
// properties and the profile is read from the probe's result.
TEST(ColourProfile, UncompressedItemsCarryTheirProfile) {
  const auto rgb = testing::make_unci_source(4, 2, {{4, 8}, {5, 8}, {6, 8}});
  auto probe = [&](std::vector<Buf> colr) {
    auto p = probe_heif_image(testing::unci_file(rgb, {.extra_properties = std::move(colr)}), ImageFamily::Heif,
                              image::default_guardrails());
    // A failed probe is reported with its message and then yields no profile, so the last check
    // below relies on this expectation to tell failure from absence.
    EXPECT_TRUE(p.has_value()) << (p ? "" : message(p.error()));
    return p ? p->icc_profile : std::nullopt;
  };
  const auto pq = probe({b::nclx_box(9, 16, 0, true)});
  ASSERT_TRUE(pq.has_value());
  EXPECT_EQ(Profile(*pq).text(cmsInfoDescription), "CICP 09/16 RGB");
  EXPECT_EQ(probe({b::icc_box({5, 6, 7})}), (Buf{5, 6, 7}));
  EXPECT_EQ(probe({}), std::nullopt);
}

}  // namespace
}  // namespace avno::heic
