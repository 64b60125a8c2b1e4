/*
 * Builds one planar frame out of a grid's tiles, without converting to RGBA. The three entry
 * points nest: decode_grid_to_frame checks the pixel limit and calls decode_grid_to_planes, which
 * validates the descriptor, decodes tile 0 and passes it to assemble_grid_planes. The canvas takes
 * its layout, bit depths and colour from tile 0; the grid's own nclx is applied by
 * decode_grid_to_frame, so callers of the inner two must deal with it themselves.
 */
#include "heic-decoder/lib/grid_assembly.h"

#include <fmt/format.h>

#include <new>

#include "heic-decoder/lib/grid_preflight.h"
#include "heic-decoder/lib/grid_schedule.h"
#include "heic-decoder/lib/heif_probe.h"
#include "heic-decoder/lib/planar_transforms.h"

namespace avno::heic {
namespace {

HeicDecodeError invalid(std::string detail) { return HeicDecodeError{InvalidDecodedFrame{std::move(detail)}}; }
// Rounds up without computing v + 1, which would wrap to 0 for the largest 32-bit value; 5 gives 2
// + 1 = 3.
std::uint32_t ceil_half(std::uint32_t v) { return v / 2 + (v & 1u); }

std::expected<SamplePlane, HeicDecodeError> zero_plane(std::uint32_t w, std::uint32_t h, const char* stage) {
  SamplePlane p{{}, w, h};
  try {
    p.samples.assign(std::uint64_t{w} * h, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(HeicDecodeError{AllocationFailed{stage}});
  }
  return p;
}

// Planes of the output size in tile 0's layout, every sample 0, tile 0's metadata.
std::expected<DecodedYuvFrame, HeicDecodeError> allocate_canvas(const isobmff::GridDescriptor& d,
                                                                const DecodedYuvFrame& tile0) {
  DecodedYuvFrame canvas;
  canvas.width = d.output_width, canvas.height = d.output_height;
  canvas.layout = tile0.layout;
  canvas.luma_bit_depth = tile0.luma_bit_depth, canvas.chroma_bit_depth = tile0.chroma_bit_depth;
  canvas.matrix_coefficients = tile0.matrix_coefficients, canvas.colour_primaries = tile0.colour_primaries;
  canvas.limited_range = tile0.limited_range;
  auto y = zero_plane(canvas.width, canvas.height, "HEIC grid canvas Y");
  if (!y) return std::unexpected(y.error());
  canvas.y_plane = std::move(*y);
  if (canvas.layout == ChromaLayout::Yuv400) return canvas;
  // Odd sizes round up so the last column or row keeps its chroma: a 1001x601 canvas gets 501x301
  // chroma planes in 4:2:0, 501x601 in 4:2:2 and 1001x601 in 4:4:4.
  const std::uint32_t cw = canvas.layout == ChromaLayout::Yuv444 ? canvas.width : ceil_half(canvas.width);
  const std::uint32_t ch = canvas.layout == ChromaLayout::Yuv420 ? ceil_half(canvas.height) : canvas.height;
  auto u = zero_plane(cw, ch, "HEIC grid canvas U");
  if (!u) return std::unexpected(u.error());
  auto v = zero_plane(cw, ch, "HEIC grid canvas V");
  if (!v) return std::unexpected(v.error());
  canvas.u_plane = std::move(*u);
  canvas.v_plane = std::move(*v);
  return canvas;
}

}  // namespace

std::expected<DecodedYuvFrame, HeifDecodeError> assemble_grid_planes(const isobmff::ResolvedGrid& grid,
                                                                     DecodedYuvFrame tile0) {
  const auto& d = grid.descriptor;
  // Copied out because tile 0 is released below while the placing callback still needs its size.
  // The tile count is not compared with rows x columns here; decode_grid_to_planes and
  // grid_adapter do that before calling.
  const std::uint32_t tw = tile0.width, th = tile0.height;
  if (auto ok = check_grid_tile_geometry(d, tw, th); !ok) return std::unexpected(lift(std::move(ok.error())));
  auto canvas = allocate_canvas(d, tile0);
  if (!canvas) return std::unexpected(lift(std::move(canvas.error())));
  if (auto ok = place_grid_tile(tile0, *canvas, tw, th, 0, 0, 0); !ok) return std::unexpected(lift(std::move(ok.error())));
  // Gives back tile 0's planes before the other tiles are decoded, which lowers peak memory.
  tile0 = {};
  GridTileSource tiles{grid};
  auto placed = decode_and_place_remaining_tiles(
      tiles, grid.tiles.size(), [&](std::uint64_t k, DecodedYuvFrame&& tile) -> std::expected<void, HeifDecodeError> {
        // Takes ownership so that the tile's planes are freed when the callback returns, on
        // failure too.
        const DecodedYuvFrame owned = std::move(tile);
        // Tiles are numbered row by row: with 3 columns, k = 7 lands in row 2, column 1.
        if (auto ok = place_grid_tile(owned, *canvas, tw, th, k / d.columns, k % d.columns, k); !ok)
          return std::unexpected(lift(std::move(ok.error())));
        return {};
      });
  if (!placed) return std::unexpected(std::move(placed.error()));
  return std::move(*canvas);
}

std::expected<DecodedYuvFrame, HeicDecodeError> decode_grid_to_planes(const isobmff::ResolvedGrid& grid) {
  const auto& d = grid.descriptor;
  if (d.output_width == 0 || d.output_height == 0)
    return std::unexpected(invalid(fmt::format("grid descriptor output dimensions must be non-zero, got {}x{}",
                                               d.output_width, d.output_height)));
  // The count check below would not catch a descriptor with zero rows or columns and no tiles, as
  // 0 equals 0; tiles[0] would then be read from an empty list.
  if (grid.tiles.empty())
    return std::unexpected(invalid(fmt::format("grid descriptor {}x{} has no decoded tiles", d.columns, d.rows)));
  const std::uint64_t expected = std::uint64_t{d.rows} * d.columns;
  if (grid.tiles.size() != expected)
    return std::unexpected(invalid(fmt::format("grid descriptor {}x{} expects {} tiles, got {}", d.columns, d.rows,
                                               expected, grid.tiles.size())));
  if (auto ok = preflight_heic_grid(grid, image::DecodeGuardrails{}); !ok)
    return std::unexpected(heif_error_to_heic_error(std::move(ok.error())));
  auto tile0 = decode_grid_tile(grid.tiles[0]);
  if (!tile0) return std::unexpected(std::move(tile0.error()));
  auto canvas = assemble_grid_planes(grid, std::move(*tile0));
  if (!canvas) return std::unexpected(heif_error_to_heic_error(std::move(canvas.error())));
  return std::move(*canvas);
}

std::expected<DecodedYuvFrame, HeifDecodeError> decode_grid_to_frame(const isobmff::ResolvedGrid& grid,
                                                                     const image::DecodeGuardrails& guardrails) {
  // Works from the descriptor alone, so an oversized grid is refused before a canvas is allocated
  // or a tile decoded.
  if (auto ok = check_pixel_limit(grid.descriptor.output_width, grid.descriptor.output_height, guardrails); !ok)
    return std::unexpected(ok.error());
  auto canvas = decode_grid_to_planes(grid);
  if (!canvas) return std::unexpected(lift(std::move(canvas.error())));
  // Has to follow the assembly, since the canvas arrives carrying tile 0's colour.
  apply_colour_override(*canvas, nclx_override(grid.nclx));
  return std::move(*canvas);
}

}  // namespace avno::heic
