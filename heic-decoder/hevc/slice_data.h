#pragma once
// The slice data of the single intra slice of a picture: the CTU loop with its wavefront rules,
// the SAO syntax of every CTB (kept in the slice decoding state for the filter), and the coding
// quadtree of each CTU.

#include "heic-decoder/hevc/hevc_error.h"
#include "heic-decoder/hevc/parallel_rows.h"
#include "heic-decoder/hevc/picture.h"
#include "heic-decoder/hevc/slice_state.h"

namespace avno::hevc {

// Decodes every CTU of the picture. Fails with InvalidBitstream "slice ended before the last
// CTU", "slice data truncated" (the data ran out before the last CTU was complete), Cabac "entry
// point offset beyond slice data", and the errors of the coding quadtree.
HevcResult<void> decode_slice_data(SliceDecodingState& s, DecodedPicture& picture);

// Whether the slice can be decoded by CTU rows side by side: wavefront substreams with an entry
// point for every row, at least two CTUs wide and two rows high.
bool wavefront_rows_apply(const SliceDecodingState& s);

// decode_slice_data by CTU rows on the threads of `run` (not empty), each row behind the second CTU of the
// row above (where its contexts and every sample it predicts from are final). True when every
// CTU decoded and decode_slice_data would have succeeded; false when anything else happened (an
// error, an early end, bytes read past the data): the picture and state are then spoiled, and
// the caller decodes afresh on one thread, which gives the failure exactly. All threads have
// stopped writing before this returns.
bool decode_slice_data_wavefront(const SliceDecodingState& s, DecodedPicture& picture, const ParallelFor& run);

// The SAO parameters of CTB (rx, ry), stored in the state's grid.
void decode_sao_syntax(SliceDecodingState& s, std::uint32_t rx, std::uint32_t ry);

}  // namespace avno::hevc
