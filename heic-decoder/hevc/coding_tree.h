#pragma once
// The coding quadtree of one CTU and everything below it: coding units (always intra), luma and
// chroma intra modes, the QP of each coding unit, and the transform tree, whose blocks are
// predicted and then given their residual in decoding order. Records the deblocking edge,
// bypass and QP marks of the picture along the way.

#include <cstdint>

#include "heic-decoder/hevc/hevc_error.h"
#include "heic-decoder/hevc/picture.h"
#include "heic-decoder/hevc/slice_state.h"

namespace avno::hevc {

// The quadtree rooted at (x0, y0) of size 2^log2_cb_size. Fails with InvalidBitstream "EGk
// prefix too long" (cu_qp_delta_abs) and with the errors of residual coding.
HevcResult<void> decode_coding_quadtree(SliceDecodingState& s, std::uint32_t x0, std::uint32_t y0, int log2_cb_size,
                                        int cqt_depth, DecodedPicture& picture);

// IntraPredModeY (0..34) of the prediction block at (x, y).
int decode_luma_intra_mode(SliceDecodingState& s, std::uint32_t x, std::uint32_t y, bool prev_intra_luma_pred_flag);
// IntraPredModeC from the luma mode of its prediction block (4:2:2 modes already mapped).
int decode_chroma_intra_mode(SliceDecodingState& s, int luma_mode);
// QpY, Qp'Y, Qp'Cb and Qp'Cr of the coding unit at (x_cb, y_cb).
void derive_qp(SliceDecodingState& s, std::uint32_t x_cb, std::uint32_t y_cb);

}  // namespace avno::hevc
