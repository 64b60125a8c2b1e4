#include "heic-decoder/lib/grid_assembly.h"

#include <fmt/format.h>

#include <algorithm>
#include <new>

#include "heic-decoder/lib/heif_probe.h"
#include "heic-decoder/lib/hevc_item_decode.h"

namespace avno::heic {
namespace {

HeifDecodeError invalid(std::string detail) { return lift(HeicDecodeError{InvalidDecodedFrame{std::move(detail)}}); }
std::uint32_t ceil_half(std::uint32_t v) { return v / 2 + (v & 1u); }

// Copies the part of `tile` that lies inside `canvas` at (x0, y0).
void place_plane(const SamplePlane& tile, SamplePlane& canvas, std::uint32_t x0, std::uint32_t y0) {
  if (x0 >= canvas.width || y0 >= canvas.height) return;
  const std::uint32_t w = std::min(tile.width, canvas.width - x0), h = std::min(tile.height, canvas.height - y0);
  for (std::uint32_t y = 0; y < h; ++y)
    std::copy_n(tile.samples.data() + std::uint64_t{y} * tile.width, w,
                canvas.samples.data() + std::uint64_t{y0 + y} * canvas.width + x0);
}

std::expected<SamplePlane, HeifDecodeError> zero_plane(std::uint32_t w, std::uint32_t h, const char* stage) {
  SamplePlane p{{}, w, h};
  try {
    p.samples.assign(std::uint64_t{w} * h, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(lift(HeicDecodeError{AllocationFailed{stage}}));
  }
  return p;
}

}  // namespace

void apply_nclx_override(DecodedYuvFrame& frame, const std::optional<isobmff::NclxColour>& nclx) {
  if (!nclx) return;
  frame.matrix_coefficients = nclx->matrix_coefficients;
  frame.colour_primaries = nclx->colour_primaries;
  frame.limited_range = !nclx->full_range_flag;
}

std::expected<DecodedYuvFrame, HeifDecodeError> decode_grid_to_frame(const isobmff::ResolvedGrid& grid,
                                                                     const image::DecodeGuardrails& guardrails) {
  const auto& d = grid.descriptor;
  if (d.output_width == 0 || d.output_height == 0)
    return std::unexpected(invalid(fmt::format("grid descriptor output dimensions must be non-zero, got {}x{}",
                                               d.output_width, d.output_height)));
  const std::uint64_t expected = std::uint64_t{d.rows} * d.columns;
  if (grid.tiles.size() != expected)
    return std::unexpected(invalid(fmt::format("grid descriptor {}x{} expects {} tiles, got {}", d.columns, d.rows,
                                               expected, grid.tiles.size())));
  if (auto ok = check_pixel_limit(d.output_width, d.output_height, guardrails); !ok) return std::unexpected(ok.error());
  DecodedYuvFrame canvas;
  std::uint32_t tile_w = 0, tile_h = 0;
  for (std::size_t k = 0; k < grid.tiles.size(); ++k) {
    const isobmff::GridTile& tile = grid.tiles[k];
    if (auto ok = hevc_stream_preflight(*tile.hvcc, *tile.payload, std::nullopt, guardrails); !ok)
      return std::unexpected(ok.error());
    auto frame = decode_heic_primary_frame(*tile.hvcc, *tile.payload);
    if (!frame) return std::unexpected(lift(std::move(frame.error())));
    if (k == 0) {
      tile_w = frame->width, tile_h = frame->height;
      if (tile_w < d.output_width / d.columns || tile_h < d.output_height / d.rows)
        return std::unexpected(invalid(fmt::format("grid tile {}x{} is too small for a {}x{} grid with output {}x{}",
                                                   tile_w, tile_h, d.columns, d.rows, d.output_width, d.output_height)));
      canvas.width = d.output_width, canvas.height = d.output_height;
      canvas.layout = frame->layout;
      canvas.luma_bit_depth = frame->luma_bit_depth, canvas.chroma_bit_depth = frame->chroma_bit_depth;
      canvas.matrix_coefficients = frame->matrix_coefficients, canvas.colour_primaries = frame->colour_primaries;
      canvas.limited_range = frame->limited_range;
      auto y = zero_plane(canvas.width, canvas.height, "HEIC grid canvas");
      if (!y) return std::unexpected(y.error());
      canvas.y_plane = std::move(*y);
      if (canvas.layout != ChromaLayout::Yuv400) {
        const std::uint32_t cw = canvas.layout == ChromaLayout::Yuv444 ? canvas.width : ceil_half(canvas.width);
        const std::uint32_t ch = canvas.layout == ChromaLayout::Yuv420 ? ceil_half(canvas.height) : canvas.height;
        auto u = zero_plane(cw, ch, "HEIC grid canvas");
        if (!u) return std::unexpected(u.error());
        auto v = zero_plane(cw, ch, "HEIC grid canvas");
        if (!v) return std::unexpected(v.error());
        canvas.u_plane = std::move(*u);
        canvas.v_plane = std::move(*v);
      }
    } else if (frame->width != tile_w || frame->height != tile_h || frame->layout != canvas.layout ||
               frame->luma_bit_depth != canvas.luma_bit_depth) {
      return std::unexpected(invalid(fmt::format("grid tile {} is {}x{} {} at {} bits, tile 0 is {}x{} {} at {} bits", k,
                                                 frame->width, frame->height, layout_name(frame->layout),
                                                 frame->luma_bit_depth, tile_w, tile_h, layout_name(canvas.layout),
                                                 canvas.luma_bit_depth)));
    }
    const std::uint64_t x0 = std::uint64_t{tile_w} * (k % d.columns), y0 = std::uint64_t{tile_h} * (k / d.columns);
    if (x0 >= canvas.width || y0 >= canvas.height) continue;
    const bool odd_x = (x0 & 1) && canvas.layout != ChromaLayout::Yuv444 && canvas.layout != ChromaLayout::Yuv400;
    const bool odd_y = (y0 & 1) && canvas.layout == ChromaLayout::Yuv420;
    if (odd_x || odd_y)
      return std::unexpected(invalid(fmt::format("grid tile origin ({},{}) is not aligned for {} chroma subsampling", x0,
                                                 y0, layout_name(canvas.layout))));
    const auto x = static_cast<std::uint32_t>(x0), y = static_cast<std::uint32_t>(y0);
    place_plane(frame->y_plane, canvas.y_plane, x, y);
    if (canvas.layout == ChromaLayout::Yuv400) continue;
    const std::uint32_t cx = canvas.layout == ChromaLayout::Yuv444 ? x : x / 2;
    const std::uint32_t cy = canvas.layout == ChromaLayout::Yuv420 ? y / 2 : y;
    place_plane(*frame->u_plane, *canvas.u_plane, cx, cy);
    place_plane(*frame->v_plane, *canvas.v_plane, cx, cy);
  }
  const auto& tile_colour = grid.tiles[0].colour;
  apply_nclx_override(canvas, grid.nclx ? grid.nclx : (tile_colour ? tile_colour->nclx : std::nullopt));
  return canvas;
}

}  // namespace avno::heic
