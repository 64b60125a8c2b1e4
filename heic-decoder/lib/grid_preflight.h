#pragma once
// The checks of a grid before any tile sample is decoded: the descriptor, the pixel limit and,
// tile by tile from the parameter sets alone, the CTB size, the coded geometry against the grid
// and each tile's and the whole grid's storage estimate against a budget of 12 bytes a pixel
// plus 64 MiB. Pure function of its arguments.

#include <expected>

#include "heic-decoder/isobmff/grid_items.h"
#include "heic-decoder/lib/heif_decode_error.h"
#include "libs/image/image_error.h"

namespace avno::heic {

std::expected<void, HeifDecodeError> preflight_heic_grid(const isobmff::ResolvedGrid& grid,
                                                         const image::DecodeGuardrails& guardrails);

}  // namespace avno::heic
