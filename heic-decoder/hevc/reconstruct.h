#pragma once
// Adds one block's residual to the prediction standing in its plane, clipping to 0..2^bd - 1.

#include <cstdint>

#include "heic-decoder/hevc/picture.h"

namespace avno::hevc {

// (x, y) is the block's top-left sample in the plane of c_idx; n = 1 << log2_size (2..5). A block
// reaching past the plane's right or bottom edge updates only the samples inside the plane.
void reconstruct_residual(const std::int16_t* residual, std::uint32_t x, std::uint32_t y, int log2_size, int c_idx,
                          std::uint8_t bit_depth, DecodedPicture& picture);

}  // namespace avno::hevc
