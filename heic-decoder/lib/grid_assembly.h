#pragma once
// A grid primary image assembled into one canvas frame of the grid's output size: tile 0 on
// the calling thread, the other tiles by the schedule of grid_schedule.h, each placed into
// full-size planes in tile order. Tiles are clipped at the right and bottom edges and any area
// they leave uncovered stays zero. Start reading at grid_adapters.h for the RGBA output of grids;
// grid_tiles.h holds the per-tile pieces.

#include <expected>
#include <optional>

#include "heic-decoder/isobmff/grid_items.h"
#include "heic-decoder/lib/grid_tiles.h"
#include "heic-decoder/lib/heif_decode_error.h"
#include "libs/image/image_error.h"

namespace avno::heic {

// Decodes tile k of `grid` for the schedule; safe from several threads at once.
struct GridTileSource {
  const isobmff::ResolvedGrid& grid;
  std::expected<DecodedYuvFrame, HeicDecodeError> decode(std::uint64_t k) const { return decode_grid_tile(grid.tiles[k]); }
  std::expected<std::uint64_t, HeicDecodeError> estimate(std::uint64_t k) const {
    return estimate_grid_tile_memory(grid.tiles[k]);
  }
};

// The canvas from tile 0 (consumed) and the other tiles, every plane allocated zero-filled.
std::expected<DecodedYuvFrame, HeifDecodeError> assemble_grid_planes(const isobmff::ResolvedGrid& grid,
                                                                     DecodedYuvFrame tile0);

// The whole grid to planes: descriptor checks, the grid preflight without limits, tile 0, then
// assemble_grid_planes.
std::expected<DecodedYuvFrame, HeicDecodeError> decode_grid_to_planes(const isobmff::ResolvedGrid& grid);

// decode_grid_to_planes under the pixel limit, with the grid's (else tile 0's) nclx applied.
std::expected<DecodedYuvFrame, HeifDecodeError> decode_grid_to_frame(const isobmff::ResolvedGrid& grid,
                                                                     const image::DecodeGuardrails& guardrails);

}  // namespace avno::heic
