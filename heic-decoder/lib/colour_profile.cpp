/*
 * Picks the ICC profile for an item from its colr properties: an embedded profile is returned as
 * it is, and otherwise one is built with Little CMS from the nclx code points. The properties are
 * first reduced to a ColourInfo, whose code points pass through synthesised_profile and
 * rgb_profile to a profile handle that is saved to memory. Each failing step on that path returns
 * an empty optional or a null handle, which ends the build. The creation date is overwritten last,
 * in the saved bytes.
 */
#include "heic-decoder/lib/colour_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <memory>

#include "heic-decoder/isobmff/primary_item.h"
#include "heic-decoder/yuv_transforms/matrix_coefficients.h"

namespace avno::heic {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Little CMS handles are plain void pointers, so Profile below is a unique_ptr<void> with this
// deleter, which closes the profile on each early return.
struct ProfileCloser {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
struct CurveFreer {
  void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};
struct MluFreer {
  void operator()(cmsMLU* m) const { cmsMLUfree(m); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFreer>;

// The creation date every synthesised profile carries: 1970-01-01 00:00:00.
constexpr std::array<std::uint8_t, 12> kFixedDate{0x07, 0xB2, 0x00, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
// X and Z are whole multiples of 1/65536 (63190 and 54061), so an ICC XYZ tag stores them without
// rounding.
constexpr cmsCIEXYZ kD50{0.964202880859375, 1.0, 0.8249053955078125};

// Code points the profile builder knows; every other value stands for "not named" (0).
std::uint16_t named_primaries(std::uint16_t p) { return (p <= 12 && p != 3) || p == 22 ? p : 0; }
// A code turned into 0 finds no case in transfer_curve, so 19 ends in no profile.
std::uint16_t named_transfer(std::uint16_t t) { return t <= 18 && t != 3 ? t : 0; }

Curve tabulated(double (*decode)(double)) {
  std::array<float, 4096> table{};
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = static_cast<float>(std::clamp(decode(static_cast<double>(i) / (table.size() - 1)), 0.0, 1.0));
  return Curve(cmsBuildTabulatedToneCurveFloat(nullptr, table.size(), table.data()));
}

// Type 4 of the library is (a*x + b)^g from x = d upwards and c*x below it, so d is a coded value,
// not linear light.
Curve parametric(double g, double a, double b, double c, double d) {
  const double params[5] = {g, a, b, c, d};
  return Curve(cmsBuildParametricToneCurve(nullptr, 4, params));
}

// The decoding curve (coded value to linear light) of an H.273 transfer code; none for an
// unspecified or unknown one.
Curve transfer_curve(std::uint16_t code) {
  // Codes 1, 6, 14 and 15 have no case because synthesised_profile has already replaced them with
  // 13.
  switch (code) {
    case 4: return Curve(cmsBuildGamma(nullptr, 2.2));
    case 5: return Curve(cmsBuildGamma(nullptr, 2.8));
    case 7: return parametric(1 / 0.45, 1 / 1.1115, 0.1115 / 1.1115, 1 / 4.0, 4 * 0.0228);
    case 8: return Curve(cmsBuildGamma(nullptr, 1.0));
    // Covers two decades: 0.5 decodes to 0.1. Zero is set to 0 by hand, as the formula would give
    // 0.01.
    case 9: return tabulated([](double v) { return v <= 0 ? 0.0 : std::pow(10.0, (v - 1) * 2); });
    case 10: return tabulated([](double v) { return v <= 0 ? 0.0 : std::pow(10.0, (v - 1) * 2.5); });
    case 11:  // the extended gamuts agree with BT.709 inside 0..1
    // The break lies at 4.5 * 0.018 = 0.081 in coded values, which is 0.018 of linear light.
    case 12: return parametric(1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 4.5 * 0.018);
    case 13: return parametric(2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045);
    case 16:
      return tabulated([](double v) {
        const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                     c3 = 2392.0 / 4096 * 32;
        // Coded 1 gives p = 1 and (1 - c1) / (c2 - c3) = 1, so linear 1 is the curve's peak. Near
        // zero p falls below c1, and the max keeps the power's base from going negative.
        const double p = std::pow(v, 1 / m2);
        return std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
      });
    case 17: return tabulated([](double v) { return std::pow(v, 2.6) * 52.37 / 48; });
    case 18:
      return tabulated([](double v) {
        const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
        // Both branches meet at 0.5: 0.25 / 3 is 1/12, and the exponential there is 4a, which with
        // b adds up to 1, again over 12.
        return v <= 0.5 ? v * v / 3 : (std::exp((v - c) / a) + b) / 12;
      });
    default: return nullptr;
  }
}

using Profile = std::unique_ptr<void, ProfileCloser>;

// An RGB profile of the library, or none for code points without chromaticities or curve.
Profile rgb_profile(std::uint16_t primaries, std::uint16_t transfer) {
  const auto c = colour_primaries_chromaticities(primaries);
  Curve curve = transfer_curve(transfer);
  if (!c || curve == nullptr) return nullptr;
  const cmsCIExyY white{c->xw, c->yw, 1.0};
  const cmsCIExyYTRIPLE rgb{{c->xr, c->yr, 1.0}, {c->xg, c->yg, 1.0}, {c->xb, c->yb, 1.0}};
  // The three channels share one curve. The library stores its own copy in the profile, so the
  // curve may be freed on return.
  cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
  return Profile(cmsCreateRGBProfile(&white, &rgb, curves));
}

// Requires RGB data, three colorants that are not practically zero and three tone curves, so that
// a degenerate set of primaries yields no profile.
bool usable(cmsHPROFILE p) {
  if (cmsGetColorSpace(p) != cmsSigRgbData) return false;
  for (cmsTagSignature sig : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag}) {
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, sig));
    if (xyz == nullptr) return false;
    if (std::fabs(xyz->X) < 0.0001 && std::fabs(xyz->Y) < 0.0001 && std::fabs(xyz->Z) < 0.0001) return false;
  }
  for (cmsTagSignature sig : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag})
    if (!cmsIsTag(p, sig)) return false;
  return true;
}

bool write_text(cmsHPROFILE p, cmsTagSignature sig, const std::string& text) {
  std::unique_ptr<cmsMLU, MluFreer> mlu(cmsMLUalloc(nullptr, 1));
  return mlu != nullptr && cmsMLUsetASCII(mlu.get(), "en", "US", text.c_str()) && cmsWriteTag(p, sig, mlu.get());
}

// The matrix and range take no part in the profile itself; they matter only in the first test, for
// wholly unspecified full-range colour.
std::optional<Bytes> synthesised_profile(const isobmff::NclxColour& nclx) {
  if (nclx.colour_primaries == 2 && nclx.transfer_characteristics == 2 && nclx.matrix_coefficients == 2 &&
      nclx.full_range_flag)
    return std::nullopt;
  std::uint16_t transfer = nclx.transfer_characteristics;
  // These codes are treated as the sRGB curve, and the description says so too: 1/6 becomes "CICP
  // 01/13 RGB".
  if (transfer == 1 || transfer == 6 || transfer == 14 || transfer == 15) transfer = 13;
  if (nclx.colour_primaries > 255 || transfer > 255) return std::nullopt;
  Profile profile = rgb_profile(named_primaries(nclx.colour_primaries), named_transfer(transfer));
  if (profile == nullptr || !usable(profile.get())) return std::nullopt;
  cmsHPROFILE p = profile.get();
  if (!cmsWriteTag(p, cmsSigMediaWhitePointTag, &kD50)) return std::nullopt;
  if (!write_text(p, cmsSigProfileDescriptionTag,
                  fmt::format("CICP {:02}/{:02} RGB", nclx.colour_primaries, transfer)) ||
      !write_text(p, cmsSigCopyrightTag, "Public Domain."))
    return std::nullopt;
  cmsUInt32Number size = 0;
  // The call with a null buffer only reports the size. At least 36 bytes are needed because the
  // date written below fills bytes 24 to 35.
  if (!cmsSaveProfileToMem(p, nullptr, &size) || size < 36) return std::nullopt;
  Bytes bytes(size);
  if (!cmsSaveProfileToMem(p, bytes.data(), &size) || size < 36) return std::nullopt;
  bytes.resize(size);
  // An ICC header keeps its creation date here as six big-endian 16-bit numbers. The library puts
  // in the current time, so without this step equal code points would give different bytes.
  std::copy(kFixedDate.begin(), kFixedDate.end(), bytes.begin() + 24);
  return bytes;
}

}  // namespace

std::optional<Bytes> icc_profile_from_properties(std::span<const isobmff::BoxRecord> properties) {
  ColourInfo colour;
  for (const isobmff::BoxRecord& box : properties) {
    if (box.box_type != isobmff::FourCc::of("colr")) continue;
    auto parsed = isobmff::parse_colr(box);
    if (!parsed) continue;
    if (const auto* icc = std::get_if<isobmff::IccColour>(&parsed->kind)) {
      // Each kind has its own slot and a later box overwrites an earlier one, so the last of each
      // kind remains whatever their relative order.
      colour.icc_profile = icc->icc_profile;
    } else {
      colour.nclx = std::get<isobmff::NclxColour>(parsed->kind);
    }
  }
  return icc_profile_from_colour_info(colour);
}

std::optional<Bytes> icc_profile_from_colour_info(const ColourInfo& colour) {
  // This tests presence, not length: an embedded profile of zero bytes is still returned and still
  // wins over code points.
  if (colour.icc_profile) return colour.icc_profile;
  if (!colour.nclx) return std::nullopt;
  return synthesised_profile(*colour.nclx);
}

}  // namespace avno::heic
