#pragma once
// The slice data of the single intra slice of a picture: the CTU loop with its wavefront rules,
// the SAO syntax of every CTB (kept in the slice decoding state for the filter), and the coding
// quadtree of each CTU.

#include "heic-decoder/hevc/hevc_error.h"
#include "heic-decoder/hevc/picture.h"
#include "heic-decoder/hevc/slice_state.h"

namespace avno::hevc {

// Decodes every CTU of the picture. Fails with InvalidBitstream "slice ended before the last
// CTU", "slice data truncated" (the data ran out before the last CTU was complete), Cabac "entry
// point offset beyond slice data", and the errors of the coding quadtree.
HevcResult<void> decode_slice_data(SliceDecodingState& s, DecodedPicture& picture);

// The SAO parameters of CTB (rx, ry), stored in the state's grid.
void decode_sao_syntax(SliceDecodingState& s, std::uint32_t rx, std::uint32_t ry);

}  // namespace avno::hevc
