#pragma once
// Default scaling lists of the standard (8x8 and up), in up-right diagonal coded order.

#include <array>
#include <cstdint>

namespace avno::hevc {

extern const std::array<std::uint8_t, 64> kDefaultScalingListIntra;
extern const std::array<std::uint8_t, 64> kDefaultScalingListInter;

}  // namespace avno::hevc
