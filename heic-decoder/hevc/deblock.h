#pragma once
// The deblocking filter of an all-intra picture: every transform edge marked in the picture's
// edge map on the 8-sample grid has boundary strength 2. Runs in place over the whole picture and
// never fails; samples of bypass coding units are never changed.

#include <cstdint>

#include "heic-decoder/hevc/picture.h"

namespace avno::hevc {

// Luma vertical edges, luma horizontal edges, then chroma vertical and horizontal edges.
void deblock_picture(DecodedPicture& picture, std::int32_t beta_offset, std::int32_t tc_offset,
                     std::int32_t cb_qp_offset, std::int32_t cr_qp_offset);

// The four-line luma segment starting at (x, y): rows y..y+3 of column edge x when vertical,
// columns x..x+3 of row edge y otherwise.
void filter_luma_edge(DecodedPicture& picture, std::uint32_t x, std::uint32_t y, bool vertical, int qp_p, int qp_q,
                      std::int32_t beta_offset, std::int32_t tc_offset);

}  // namespace avno::hevc
