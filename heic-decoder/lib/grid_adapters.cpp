/*
 * Turns a resolved grid into the caller's RGBA bytes, with one template serving 8-bit samples
 * (Bytes = 1) and 16-bit ones (Bytes = 2). grid_adapter decodes tile 0 first, because its layout,
 * bit depth and size decide the route. One route hands assembled planes to the single-image
 * writer; the other fills a GridPlacement and lets assemble write tile by tile into `out`. The
 * decode tasks share that GridPlacement, so its settings, target and gap fill must be finished
 * before assemble starts.
 */
#include "heic-decoder/lib/grid_adapters.h"

#include <fmt/format.h>

#include <cstring>

#include "heic-decoder/lib/grid_assembly.h"
#include "heic-decoder/lib/grid_preflight.h"
#include "heic-decoder/lib/grid_schedule.h"
#include "heic-decoder/lib/planar_transforms.h"
#include "heic-decoder/lib/storage_decode.h"
#include "heic-decoder/yuv_transforms/frame_to_rgba.h"

namespace avno::heic {
namespace {

HeicDecodeError invalid(std::string detail) { return HeicDecodeError{InvalidDecodedFrame{std::move(detail)}}; }

// The grid's nclx when it describes a colour, else tile 0's (already on the tile).
GridTileSettings settings_for(const isobmff::ResolvedGrid& grid, const DecodedYuvFrame& tile0) {
  // The three conversion fields give way to the grid's nclx; layout, bit depths and tile size stay
  // tile 0's, and place_tile checks tiles against these settings.
  GridTileSettings s = grid_tile_settings_from(tile0);
  if (const auto colour = nclx_override(grid.nclx)) {
    s.conversion_matrix_coefficients = colour->matrix_coefficients;
    s.conversion_colour_primaries = colour->colour_primaries;
    s.conversion_limited_range = colour->limited_range;
  }
  return s;
}

// Runs a 1x1 frame of zero samples through the same converters as the tiles, so the gap colour
// follows the matrix, range and bit depth in use. Zero chroma is not the neutral midpoint, so the
// result need not be black.
template <std::size_t Bytes>
std::expected<std::array<std::uint8_t, 4 * Bytes>, HeifDecodeError> gap_pixel(const GridTileSettings& s) {
  DecodedYuvFrame f;
  f.width = f.height = 1;
  f.y_plane = {{0}, 1, 1};
  if (s.layout != ChromaLayout::Yuv400) f.u_plane = f.v_plane = SamplePlane{{0}, 1, 1};
  f.layout = s.layout;
  f.luma_bit_depth = s.luma_bit_depth, f.chroma_bit_depth = s.chroma_bit_depth;
  f.matrix_coefficients = s.conversion_matrix_coefficients, f.colour_primaries = s.conversion_colour_primaries;
  f.limited_range = s.conversion_limited_range;
  std::array<std::uint8_t, 4 * Bytes> px{};
  std::expected<void, HeicDecodeError> ok;
  if constexpr (Bytes == 1) ok = hevc_frame_to_rgba8(f, 0, 0, 1, 1, px);
  else ok = hevc_frame_to_rgba16(f, px);
  if (!ok) return std::unexpected(lift(std::move(ok.error())));
  return px;
}

// Tiles after tile 0 are converted and written inside their decode task: that is most of the
// work after the HEVC decode itself, and tiles write disjoint parts of the output.
template <std::size_t Bytes>
struct PlacingTiles {
  GridTileSource source;
  // Shared by concurrent tasks, hence const. That covers the settings and target but not the
  // pixels: a const span of mutable bytes still lets the tasks write to `out`.
  const GridPlacement& placement;
  std::expected<DecodedYuvFrame, HeifDecodeError> decode(std::uint64_t k) const {
    auto tile = source.decode(k);
    if (!tile) return std::unexpected(lift(std::move(tile.error())));
    // Local to the call, so tasks running at the same time do not convert into one buffer, as they
    // would with placement.scratch.
    std::vector<std::uint8_t> scratch;
    std::expected<void, HeifDecodeError> ok;
    if constexpr (Bytes == 1) ok = place_grid_tile_rgba8(placement, k, std::move(*tile), scratch);
    else ok = place_grid_tile_rgba16(placement, k, std::move(*tile), scratch);
    if (!ok) return std::unexpected(std::move(ok.error()));
    // The pixels are already in the output, so an empty frame stands for success and the callback
    // in assemble has nothing left to place.
    return DecodedYuvFrame{};
  }
  std::expected<std::uint64_t, HeicDecodeError> estimate(std::uint64_t k) const { return source.estimate(k); }
};

// Tile 0 is placed before the schedule starts, so its failure returns before another tile is
// decoded. `placement` must arrive with columns, settings, target and gap fill in place, as none
// of them is set here.
template <std::size_t Bytes>
std::expected<void, HeifDecodeError> assemble(const isobmff::ResolvedGrid& grid, DecodedYuvFrame tile0,
                                              GridPlacement& placement) {
  std::expected<void, HeifDecodeError> first;
  if constexpr (Bytes == 1) first = place_grid_tile_rgba8(placement, 0, std::move(tile0));
  else first = place_grid_tile_rgba16(placement, 0, std::move(tile0));
  if (!first) return first;
  placement.scratch = {};
  PlacingTiles<Bytes> tiles{GridTileSource{grid}, placement};
  return decode_and_place_remaining_tiles(tiles, grid.tiles.size(),
                                          [](std::uint64_t, DecodedYuvFrame&&) -> std::expected<void, HeifDecodeError> {
                                            return {};
                                          });
}

template <std::size_t Bytes>
std::expected<void, HeifDecodeError> grid_adapter(const isobmff::ResolvedGrid& grid,
                                                  std::span<const isobmff::ItemTransform> transforms,
                                                  std::span<std::uint8_t> out) {
  const auto& d = grid.descriptor;
  if (d.output_width == 0 || d.output_height == 0)
    return std::unexpected(lift(invalid(fmt::format("grid descriptor output dimensions must be non-zero, got {}x{}",
                                                    d.output_width, d.output_height))));
  const std::uint64_t expected_tiles = std::uint64_t{d.rows} * d.columns;
  if (grid.tiles.size() != expected_tiles)
    return std::unexpected(lift(invalid(fmt::format("grid descriptor {}x{} expects {} tiles, got {}", d.columns,
                                                    d.rows, expected_tiles, grid.tiles.size()))));
  auto first = decode_first_grid_tile(grid);
  if (!first) return std::unexpected(lift(std::move(first.error())));
  auto& [tile0, depth] = *first;
  // The stored depth fixes the output format, and a mismatch is refused rather than converted:
  // depth 10 fails in the RGBA8 adapter, depth 8 in the RGBA16 one.
  if (Bytes == 1 && depth > 8) return std::unexpected(HeifDecodeError{Unsupported{"HEIC grid storage is RGBA16, not RGBA8"}});
  if (Bytes == 2 && depth <= 8) return std::unexpected(HeifDecodeError{Unsupported{"HEIC grid storage is RGBA8, not RGBA16"}});

  // A non-zero prefix means leading transforms have to act on the planes, which needs the whole
  // canvas before colour conversion. This route needs no gap fill: uncovered canvas keeps zero
  // samples and is converted with the rest.
  if (planar_transform_prefix_len(tile0.layout, d.output_width, d.output_height, transforms) != 0) {
    auto canvas = assemble_grid_planes(grid, std::move(tile0));
    if (!canvas) return std::unexpected(std::move(canvas.error()));
    // Tile 0's own nclx is already on the canvas; the grid's replaces it.
    if constexpr (Bytes == 1) return write_heic_rgba8_direct(std::move(*canvas), transforms, out, nullptr, nclx_override(grid.nclx));
    else return write_heic_rgba16_direct(std::move(*canvas), transforms, out, nullptr, nclx_override(grid.nclx));
  }

  auto plan = build_transform_plan(d.output_width, d.output_height, transforms);
  if (!plan) return std::unexpected(lift(std::move(plan.error())));
  // A clean aperture leaves the selector at NotApplicable, so copy_tile maps pixel by pixel.
  // Without one, an empty affine result means a plan with no steps, hence Identity.
  bool has_clap = false;
  for (const auto& t : transforms) has_clap |= t.kind == isobmff::TransformKind::CleanAperture;
  GridPlacement placement;
  placement.columns = d.columns;
  GridOutputTarget& target = placement.target;
  if (!has_clap) {
    target.affine = build_direct_grid_plan(*plan);
    target.selector = target.affine ? DirectPlanSelector::Affine : DirectPlanSelector::Identity;
  }
  // Counted in samples, while `out` is in bytes. A 100x50 RGBA16 result needs 20000 samples, or
  // 40000 bytes; 40001 bytes would also divide down to 20000, so the remainder is tested too.
  const std::uint64_t expected = std::uint64_t{plan->output_width} * plan->output_height * 4;
  const std::uint64_t actual = out.size() / Bytes;
  if (actual != expected || out.size() % Bytes != 0)
    return std::unexpected(lift(TransformGuardError{RgbaSampleCountMismatch{
        Bytes == 1 ? "HEIC grid RGBA8 image adapter output" : "HEIC grid RGBA16 image adapter byte output", actual,
        expected, plan->output_width, plan->output_height}}));
  target.out = out;
  // Canvas size is taken before the transforms, stride after them: a 4000x3000 canvas turned by 90
  // degrees keeps canvas_width 4000 but gets a stride of 3000.
  target.canvas_width = d.output_width, target.canvas_height = d.output_height;
  target.stride = plan->output_width;
  // Points at the local plan, so `placement` must not be used after this function returns.
  target.plan = &*plan;
  placement.settings = settings_for(grid, tile0);
  const GridTileSettings& s = placement.settings;
  // Two columns of 512-pixel tiles reach 1024, so an output width of 1030 would leave six pixels
  // of each row without a tile.
  if (std::uint64_t{d.columns} * s.tile_width < d.output_width || std::uint64_t{d.rows} * s.tile_height < d.output_height) {
    auto gap = gap_pixel<Bytes>(s);
    if (!gap) return std::unexpected(std::move(gap.error()));
    // Fills the whole output, which spares mapping the uncovered strip through the transforms;
    // tiles then overwrite their share, so this must come before the first is placed. The size
    // check above makes out.size() a multiple of gap->size(), so the last copy ends exactly at the
    // buffer's end.
    for (std::size_t at = 0; at < out.size(); at += gap->size()) std::memcpy(out.data() + at, gap->data(), gap->size());
  }
  return assemble<Bytes>(grid, std::move(tile0), placement);
}

}  // namespace

std::expected<std::pair<DecodedYuvFrame, std::uint8_t>, HeicDecodeError> decode_first_grid_tile(
    const isobmff::ResolvedGrid& grid) {
  if (grid.tiles.empty()) return std::unexpected(invalid("grid tile list cannot be empty"));
  // Comes before the decode, so a grid that it rejects costs no HEVC work.
  if (auto ok = preflight_heic_grid(grid, image::DecodeGuardrails{}); !ok)
    return std::unexpected(heif_error_to_heic_error(std::move(ok.error())));
  auto tile0 = decode_grid_tile(grid.tiles[0]);
  if (!tile0) return std::unexpected(std::move(tile0.error()));
  if (auto ok = check_grid_tile_geometry(grid.descriptor, tile0->width, tile0->height); !ok)
    return std::unexpected(std::move(ok.error()));
  auto depth = check_bit_depth_pair(tile0->luma_bit_depth, tile0->chroma_bit_depth);
  if (!depth) return std::unexpected(std::move(depth.error()));
  return std::pair{std::move(*tile0), *depth};
}

std::expected<void, HeifDecodeError> assemble_grid_rgba8(const isobmff::ResolvedGrid& grid, DecodedYuvFrame tile0,
                                                         GridPlacement& placement) {
  return assemble<1>(grid, std::move(tile0), placement);
}
std::expected<void, HeifDecodeError> assemble_grid_rgba16(const isobmff::ResolvedGrid& grid, DecodedYuvFrame tile0,
                                                          GridPlacement& placement) {
  return assemble<2>(grid, std::move(tile0), placement);
}

std::expected<std::array<std::uint8_t, 4>, HeifDecodeError> grid_gap_pixel_rgba8(const GridTileSettings& s) {
  return gap_pixel<1>(s);
}
std::expected<std::array<std::uint16_t, 4>, HeifDecodeError> grid_gap_pixel_rgba16(const GridTileSettings& s) {
  auto bytes = gap_pixel<2>(s);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::array<std::uint16_t, 4> px{};
  // Low byte first, whatever the host's byte order: bytes 0x34, 0x12 give 0x1234.
  for (std::size_t i = 0; i < 4; ++i) px[i] = static_cast<std::uint16_t>((*bytes)[2 * i] | ((*bytes)[2 * i + 1] << 8));
  return px;
}

std::expected<void, HeifDecodeError> grid_rgba8_adapter(const isobmff::ResolvedGrid& grid,
                                                        std::span<const isobmff::ItemTransform> transforms,
                                                        std::span<std::uint8_t> out) {
  return grid_adapter<1>(grid, transforms, out);
}
std::expected<void, HeifDecodeError> grid_rgba16_adapter(const isobmff::ResolvedGrid& grid,
                                                         std::span<const isobmff::ItemTransform> transforms,
                                                         std::span<std::uint8_t> out) {
  return grid_adapter<2>(grid, transforms, out);
}

}  // namespace avno::heic
