#pragma once
// One decoded grid tile written into the final RGBA output (after the primary item's clean
// aperture, rotation and mirror): checked against tile 0, converted into a scratch buffer that
// every tile reuses, placed at its origin and clipped to the canvas, then copied row by row
// (identity or one affine map of rotations and mirrors) or pixel by pixel through the transform
// plan when a clean aperture is present. Tiles cover disjoint parts of the output, so several
// may be placed at once, each with its own scratch buffer.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "heic-decoder/lib/grid_tiles.h"
#include "heic-decoder/lib/transform_plan.h"

namespace avno::heic {

// Canvas pixel (x, y) lands at output (x_offset + xx x + xy y, y_offset + yx x + yy y).
struct DirectGridPlan {
  std::uint64_t source_width = 0, source_height = 0;
  std::uint64_t destination_width = 0, destination_height = 0;
  std::int64_t xx = 1, xy = 0, x_offset = 0, yx = 0, yy = 1, y_offset = 0;
};
// The plan's rotations and mirrors as one affine map; none when it has no steps (identity) or
// a clean aperture (which needs the per-pixel path).
std::optional<DirectGridPlan> build_direct_grid_plan(const TransformPlan& plan);

enum class DirectPlanSelector : std::uint8_t { NotApplicable, Identity, Affine };

// Where and how tiles are written; the output has `stride` pixels a row.
struct GridOutputTarget {
  DirectPlanSelector selector = DirectPlanSelector::NotApplicable;
  std::optional<DirectGridPlan> affine;
  std::span<std::uint8_t> out;  // RGBA8, or RGBA16 little-endian
  std::uint64_t canvas_width = 0, canvas_height = 0;
  std::uint64_t stride = 0;
  const TransformPlan* plan = nullptr;
};

struct GridPlacement {
  GridTileSettings settings;
  std::vector<std::uint8_t> scratch;  // the converted tile, reused on the calling thread
  std::uint64_t columns = 1;
  GridOutputTarget target;
};

std::expected<void, HeifDecodeError> place_grid_tile_rgba8(GridPlacement& placement, std::uint64_t index,
                                                           DecodedYuvFrame tile);
std::expected<void, HeifDecodeError> place_grid_tile_rgba16(GridPlacement& placement, std::uint64_t index,
                                                            DecodedYuvFrame tile);
// The same with the caller's scratch buffer, safe to call from several threads at once.
std::expected<void, HeifDecodeError> place_grid_tile_rgba8(const GridPlacement& placement, std::uint64_t index,
                                                           DecodedYuvFrame tile, std::vector<std::uint8_t>& scratch);
std::expected<void, HeifDecodeError> place_grid_tile_rgba16(const GridPlacement& placement, std::uint64_t index,
                                                            DecodedYuvFrame tile, std::vector<std::uint8_t>& scratch);

// Tile samples (w x h pixels, 4 samples each) clipped to the canvas at (x0, y0).
std::expected<void, HeifDecodeError> copy_grid_tile_rgba8(const GridOutputTarget& target, std::uint32_t w,
                                                          std::uint32_t h, std::span<const std::uint8_t> tile,
                                                          std::uint32_t x0, std::uint32_t y0);
std::expected<void, HeifDecodeError> copy_grid_tile_rgba16(const GridOutputTarget& target, std::uint32_t w,
                                                           std::uint32_t h, std::span<const std::uint8_t> tile,
                                                           std::uint32_t x0, std::uint32_t y0);

// "{label} {role} sample count overflow for {width}x{height}".
HeicDecodeError grid_tile_sample_count_overflow(const std::string& label, const std::string& role, std::uint32_t width,
                                                std::uint32_t height);

}  // namespace avno::heic
