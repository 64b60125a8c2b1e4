/*
 * Supplies the two luma weights from which the YCbCr conversion coefficients are built. A fixed
 * table holds the chromaticities of the known colour primaries. Most matrix codes map straight to
 * constant weights, while codes 12 and 13 compute them from that table. An empty result means the
 * weights are unknown, and the caller has to choose its own fallback.
 */
#include "heic-decoder/yuv_transforms/matrix_coefficients.h"

#include <array>

namespace avno::heic {
namespace {

// H.273 colour primaries with the chromaticities of red, green, blue and white.
constexpr std::array<Chromaticities, 11> kPrimaries{{
    {1, 0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f},
    {4, 0.67f, 0.33f, 0.21f, 0.71f, 0.14f, 0.08f, 0.310f, 0.316f},
    {5, 0.64f, 0.33f, 0.29f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f},
    {6, 0.630f, 0.340f, 0.310f, 0.595f, 0.155f, 0.070f, 0.3127f, 0.3290f},
    {7, 0.630f, 0.340f, 0.310f, 0.595f, 0.155f, 0.070f, 0.3127f, 0.3290f},
    {8, 0.681f, 0.319f, 0.243f, 0.692f, 0.145f, 0.049f, 0.310f, 0.316f},
    {9, 0.708f, 0.292f, 0.170f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.3290f},
    {10, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.333333f, 0.333333f},
    {11, 0.680f, 0.320f, 0.265f, 0.690f, 0.150f, 0.060f, 0.314f, 0.351f},
    {12, 0.680f, 0.320f, 0.265f, 0.690f, 0.150f, 0.060f, 0.3127f, 0.3290f},
    {22, 0.630f, 0.340f, 0.295f, 0.605f, 0.155f, 0.077f, 0.3127f, 0.3290f},
}};

std::optional<std::pair<float, float>> derived(std::uint16_t primaries) {
  // The subtraction wraps in 16 bits, so code 0 becomes 65535 and is refused by the same test that
  // refuses codes above 22. Gaps such as 2 or 13 pass here and fall out of the loop below.
  if (static_cast<std::uint16_t>(primaries - 1) > 21) return std::nullopt;
  for (const Chromaticities& c : kPrimaries) {
    if (c.code != primaries) continue;
    // Each z is what remains of 1 after x and y, so the table needs only two values per colour.
    const float zr = 1 - (c.xr + c.yr), zg = 1 - (c.xg + c.yg), zb = 1 - (c.xb + c.yb), zw = 1 - (c.xw + c.yw);
    const float den = c.yw * (c.xr * (c.yg * zb - c.yb * zg) + c.xg * (c.yb * zr - c.yr * zb) +
                              c.xb * (c.yr * zg - c.yg * zr));
    // The divisor is zero when red, green and blue lie on one line, or when white has y = 0; no
    // weights exist then.
    if (den == 0) return std::nullopt;
    const float kr = c.yr * (c.xw * (c.yg * zb - c.yb * zg) + c.yw * (c.xb * zg - c.xg * zb) +
                             zw * (c.xg * c.yb - c.xb * c.yg)) / den;
    const float kb = c.yb * (c.xw * (c.yr * zg - c.yg * zr) + c.yw * (c.xg * zr - c.xr * zg) +
                             zw * (c.xr * c.yg - c.xg * c.yr)) / den;
    // Primaries 1 give about 0.2126 and 0.0722, the constants of matrix code 1. Primaries 10 give
    // 0 and 0, because red and blue have y = 0 there, and derive_ycbcr_coefficients then keeps its
    // defaults.
    return std::pair{kr, kb};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Chromaticities> colour_primaries_chromaticities(std::uint16_t colour_primaries) {
  for (const Chromaticities& c : kPrimaries)
    if (c.code == colour_primaries) return c;
  return std::nullopt;
}

std::optional<std::pair<float, float>> kr_kb_for_matrix_coefficients(std::uint16_t matrix_coefficients,
                                                                     std::uint16_t colour_primaries) {
  switch (matrix_coefficients) {
    case 1: return std::pair{0.2126f, 0.0722f};
    case 4: return std::pair{0.30f, 0.11f};
    case 5:
    case 6: return std::pair{0.299f, 0.114f};
    case 7: return std::pair{0.212f, 0.087f};
    case 9:
    case 10: return std::pair{0.2627f, 0.0593f};
    case 12:
    case 13: return derived(colour_primaries);
    default: return std::nullopt;
  }
}

}  // namespace avno::heic
