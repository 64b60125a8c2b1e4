#pragma once
// intraPredAngle by mode (2..34) and invAngle by mode (11..25), as the standard gives them.

#include <array>
#include <cstdint>

namespace avno::hevc {

extern const std::array<std::int8_t, 35> kIntraPredAngle;  // entries 0 and 1 unused
extern const std::array<std::int16_t, 35> kInvAngle;       // entries outside 11..25 unused

}  // namespace avno::hevc
