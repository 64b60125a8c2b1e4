#pragma once
// One grid tile: decoded from its own record (with its colour override and clean aperture),
// its memory estimate from its NAL units alone, its checks against tile 0 and the grid, its
// origin on the canvas and its placement into full-size planes. decode_grid_tile and
// estimate_grid_tile_memory read only their tile and may run on several threads at once; the
// rest are pure functions of their arguments.

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "heic-decoder/isobmff/grid_items.h"
#include "heic-decoder/lib/heif_decode_error.h"

namespace avno::heic {

// The tile every other tile must match (the first group) and the colour tiles are converted
// with (the conversion fields).
struct GridTileSettings {
  std::uint32_t tile_width = 0, tile_height = 0;
  std::uint16_t matrix_coefficients = 2, colour_primaries = 2;
  std::uint16_t conversion_matrix_coefficients = 2, conversion_colour_primaries = 2;
  std::uint8_t luma_bit_depth = 8, chroma_bit_depth = 8;
  ChromaLayout layout = ChromaLayout::Yuv420;
  bool limited_range = false;
  bool conversion_limited_range = false;
};
// Tile 0's values for both groups, with tile 0's size.
GridTileSettings grid_tile_settings_from(const DecodedYuvFrame& tile0);

// Built, preflighted, decoded and checked against its SPS; then its own transforms (rotations
// by multiples of 360 ignored, other rotations and mirrors refused, clean apertures cropped)
// and its nclx colour applied.
std::expected<DecodedYuvFrame, HeicDecodeError> decode_grid_tile(const isobmff::GridTile& tile);

// The tile's cost for the in-flight budget, at least 1; walks its NAL units and parses its SPS.
std::expected<std::uint64_t, HeicDecodeError> estimate_grid_tile_memory(const isobmff::GridTile& tile);

// (column * tile width, row * tile height), each required to fit in 32 bits.
std::expected<std::pair<std::uint32_t, std::uint32_t>, HeicDecodeError> grid_tile_origin(std::uint32_t tile_width,
                                                                                       std::uint32_t tile_height,
                                                                                       std::uint64_t row,
                                                                                       std::uint64_t column);

// Non-zero tile 0 size large enough that the tiles cover the output up to the rounding of
// output / columns and output / rows.
std::expected<void, HeicDecodeError> check_grid_tile_geometry(const isobmff::GridDescriptor& grid,
                                                              std::uint32_t tile_width, std::uint32_t tile_height);

// Yuv420 needs an even x and y, Yuv422 an even x.
std::expected<void, HeicDecodeError> check_tile_chroma_alignment(ChromaLayout layout, std::uint32_t x, std::uint32_t y);

// Size, layout, bit depths, then range flag, matrix and primaries against the settings.
std::expected<void, HeicDecodeError> check_grid_tile_consistency(const DecodedYuvFrame& tile,
                                                                 const GridTileSettings& settings, std::uint64_t index);

// Copies the part of `source` that falls inside `destination` at (x, y); a plane wholly
// outside writes nothing.
std::expected<void, HeicDecodeError> place_tile_plane(const SamplePlane& source, SamplePlane& destination,
                                                      std::uint32_t x, std::uint32_t y, const char* name);

// The tile checked against the canvas's (tile 0's) metadata and copied into its planes.
std::expected<void, HeicDecodeError> place_grid_tile(const DecodedYuvFrame& tile, DecodedYuvFrame& canvas,
                                                     std::uint32_t tile_width, std::uint32_t tile_height,
                                                     std::uint64_t row, std::uint64_t column, std::uint64_t index);

// A top-level error as a HEIC one: Guardrail stays, HeicDecode unwraps, the rest by text.
HeicDecodeError heif_error_to_heic_error(HeifDecodeError e);

}  // namespace avno::heic
