#pragma once
// Residual coding of one transform block: parses its coefficient levels, dequantises them,
// inverse-transforms (or skips / bypasses the transform) and adds the residual to the prediction
// already standing in the picture.

#include <cstdint>

#include "heic-decoder/hevc/hevc_error.h"
#include "heic-decoder/hevc/picture.h"
#include "heic-decoder/hevc/slice_state.h"

namespace avno::hevc {

// (x0, y0) in samples of component c_idx; log2_size 2..5; scan_idx 0 diagonal, 1 horizontal,
// 2 vertical. Fails with InvalidBitstream "coeff_abs_level_remaining out of range". The state's
// coefficient buffer is zero again on success.
HevcResult<void> decode_residual_block(SliceDecodingState& s, std::uint32_t x0, std::uint32_t y0, int log2_size,
                                       int c_idx, int scan_idx, DecodedPicture& picture);

// last_sig_coeff_x_prefix (axis 0) or last_sig_coeff_y_prefix (axis 1): 0..2 * log2_size - 1.
int decode_last_sig_coeff_prefix(CabacDecoder& engine, int log2_size, int c_idx, int axis);

}  // namespace avno::hevc
