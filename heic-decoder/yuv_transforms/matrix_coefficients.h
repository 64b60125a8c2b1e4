#pragma once
// The luma weights of an H.273 matrix_coefficients code, shared by every YCbCr conversion.

#include <cstdint>
#include <optional>
#include <utility>

namespace avno::heic {

// The chromaticities (x, y) of red, green, blue and white of an H.273 colour_primaries code.
struct Chromaticities {
  std::uint16_t code;
  float xr, yr, xg, yg, xb, yb, xw, yw;
};

// Codes 1, 4 to 12 and 22; none for every other code.
std::optional<Chromaticities> colour_primaries_chromaticities(std::uint16_t colour_primaries);

// (Kr, Kb) of codes 1, 4, 5, 6, 7, 9 and 10; for 12 and 13 derived from the colour primaries'
// chromaticities; none for every other code or for primaries without known chromaticities.
std::optional<std::pair<float, float>> kr_kb_for_matrix_coefficients(std::uint16_t matrix_coefficients,
                                                                     std::uint16_t colour_primaries);

}  // namespace avno::heic
