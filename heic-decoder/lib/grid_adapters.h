#pragma once
// The RGBA8 and RGBA16 output of a HEIC grid primary image, the start of the grid path:
// the descriptor checked, tile 0 decoded, then either the direct path (every tile converted on
// its own and written to its final position, uncovered canvas filled with the gap colour) or,
// when a transform would break the chroma subsampling of the planes, the whole canvas assembled
// into planes and written like a single image. Tile 0 is converted and written on the calling
// thread; the tiles after it may be decoded, converted and written inside their own tasks on
// the data-parallel pool (grid_schedule.h). That is safe without a lock because every tile
// writes its own pixels of the output and nothing else (uncovered canvas is filled before the
// first tile), and the schedule still reports the first failure in tile order.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>

#include "heic-decoder/isobmff/grid_items.h"
#include "heic-decoder/lib/grid_placement.h"

namespace avno::heic {

// The whole buffer written on success; its contents are unspecified after a failure.
std::expected<void, HeifDecodeError> grid_rgba8_adapter(const isobmff::ResolvedGrid& grid,
                                                        std::span<const isobmff::ItemTransform> transforms,
                                                        std::span<std::uint8_t> out);
// The same into little-endian 16-bit samples.
std::expected<void, HeifDecodeError> grid_rgba16_adapter(const isobmff::ResolvedGrid& grid,
                                                         std::span<const isobmff::ItemTransform> transforms,
                                                         std::span<std::uint8_t> out);

// Tile 0 after the grid preflight and its geometry and bit-depth checks, with its bit depth.
std::expected<std::pair<DecodedYuvFrame, std::uint8_t>, HeicDecodeError> decode_first_grid_tile(
    const isobmff::ResolvedGrid& grid);

// Tile 0 (consumed) placed on the calling thread, then every other tile decoded, converted and
// placed through `placement` inside its own task; the first failure in tile order is returned.
std::expected<void, HeifDecodeError> assemble_grid_rgba8(const isobmff::ResolvedGrid& grid, DecodedYuvFrame tile0,
                                                         GridPlacement& placement);
std::expected<void, HeifDecodeError> assemble_grid_rgba16(const isobmff::ResolvedGrid& grid, DecodedYuvFrame tile0,
                                                          GridPlacement& placement);

// What Y = Cb = Cr = 0 converts to with the settings' depths, layout and conversion colour: the
// colour of canvas areas that no tile covers.
std::expected<std::array<std::uint8_t, 4>, HeifDecodeError> grid_gap_pixel_rgba8(const GridTileSettings& settings);
std::expected<std::array<std::uint16_t, 4>, HeifDecodeError> grid_gap_pixel_rgba16(const GridTileSettings& settings);

}  // namespace avno::heic
