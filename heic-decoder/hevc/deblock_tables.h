#pragma once
// The threshold tables of the deblocking filter: beta' by Q (0..51) and tC' by Q (0..53).

#include <cstdint>

namespace avno::hevc {

extern const std::uint8_t kDeblockBeta[52];
extern const std::uint8_t kDeblockTc[54];

}  // namespace avno::hevc
