#pragma once
// Tables of the arithmetic decoder, equal to the standard's: rangeTabLps, the state transitions
// folded into two successor tables over whole state bytes, and the initType 0 initValues of the
// 160 table-driven context slots.

#include <array>
#include <cstdint>

namespace avno::hevc {

extern const std::array<std::array<std::uint8_t, 4>, 64> kRangeTabLps;
// Successor of state byte (pStateIdx << 1) | valMps after an MPS and after an LPS.
extern const std::array<std::uint8_t, 128> kNextStateMps;
extern const std::array<std::uint8_t, 128> kNextStateLps;
extern const std::array<std::uint8_t, 160> kContextInitValues;

}  // namespace avno::hevc
