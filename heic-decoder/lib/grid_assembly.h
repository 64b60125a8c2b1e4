#pragma once
// A grid primary image decoded tile by tile (on the calling thread) into one canvas frame of the
// grid's output size; tiles are clipped at the right and bottom edges and any uncovered area
// stays zero. Each tile is checked against tile 0 and aligned to the chroma subsampling.

#include <expected>

#include "heic-decoder/isobmff/grid_items.h"
#include "heic-decoder/lib/heif_decode_error.h"
#include "libs/image/image_error.h"

namespace avno::heic {

std::expected<DecodedYuvFrame, HeifDecodeError> decode_grid_to_frame(const isobmff::ResolvedGrid& grid,
                                                                     const image::DecodeGuardrails& guardrails);

// The colour of an nclx colr, which describes the coded samples over the bitstream's own.
void apply_nclx_override(DecodedYuvFrame& frame, const std::optional<isobmff::NclxColour>& nclx);

}  // namespace avno::heic
