#pragma once
// Intra prediction of one square block of one component, written straight into its plane.
// A neighbouring sample is available when the picture's map says it has been reconstructed
// (blocks are predicted in decoding order, each reconstructed before the next is predicted).

#include <cstdint>

#include "heic-decoder/hevc/picture.h"

namespace avno::hevc {

inline constexpr int kIntraPlanar = 0;
inline constexpr int kIntraDc = 1;
inline constexpr int kIntraHorizontal = 10;
inline constexpr int kIntraVertical = 26;

// (x0, y0) in samples of component c_idx; log2_size 2..5; mode 0..34 (for chroma the already
// mapped mode). Samples outside the plane (right or bottom) are not written. Marks the block as
// reconstructed.
void predict_intra(DecodedPicture& picture, std::uint32_t x0, std::uint32_t y0, int log2_size, int mode, int c_idx,
                   bool strong_intra_smoothing_enabled_flag);

}  // namespace avno::hevc
