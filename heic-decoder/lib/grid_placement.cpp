/*
 * Carries one decoded tile to its final pixels. place_tile checks the tile, converts it into
 * scratch, works out its origin on the canvas and calls copy_tile, which picks a route by the
 * target's selector: copy_direct for identity or an affine map, otherwise a lookup in the
 * transform plan for each pixel. Origins and clipping are in canvas coordinates, before the
 * transforms; stride and the written positions belong to the output, after them. The placement is
 * read-only throughout, apart from the scratch buffer and the bytes behind `out`.
 */
#include "heic-decoder/lib/grid_placement.h"

#include <fmt/format.h>

#include <cstring>
#include <new>

#include "heic-decoder/yuv_transforms/frame_to_rgba.h"

namespace avno::heic {
namespace {

constexpr const char* kLabel = "grid tile RGBA";
HeifDecodeError invalid(std::string detail) { return lift(HeicDecodeError{InvalidDecodedFrame{std::move(detail)}}); }

// A whole tile into `scratch` of exactly w * h * 4 samples of Bytes bytes each.
template <std::size_t Bytes>
std::expected<void, HeicDecodeError> convert_tile(const DecodedYuvFrame& f, std::vector<std::uint8_t>& scratch) {
  const std::uint64_t pixels = std::uint64_t{f.width} * f.height;
  // 2^62 pixels times 4 samples is 2^64, which would wrap to 0 in 64 bits.
  if (pixels >= (std::uint64_t{1} << 62))
    return std::unexpected(HeicDecodeError{
        InvalidDecodedFrame{fmt::format("RGBA output sample count overflow for {}x{}", f.width, f.height)}});
  try {
    // Resizing the caller's vector lets a later tile of the same size reuse its allocation.
    scratch.resize(pixels * 4 * Bytes);
  } catch (const std::bad_alloc&) {
    return std::unexpected(HeicDecodeError{AllocationFailed{"grid tile RGBA"}});
  }
  if constexpr (Bytes == 1) return hevc_frame_to_rgba8(f, 0, 0, f.width, f.height, scratch);
  else return hevc_frame_to_rgba16(f, scratch);
}

template <std::size_t Bytes>
std::expected<void, HeifDecodeError> copy_direct(const GridOutputTarget& t, std::uint32_t w, std::uint32_t h,
                                                 std::span<const std::uint8_t> tile, std::uint32_t x0, std::uint32_t y0) {
  constexpr std::size_t P = 4 * Bytes;  // bytes a pixel
  const std::uint64_t W = t.canvas_width, H = t.canvas_height, stride = t.stride;
  // A tile wholly outside the canvas is a success that writes nothing. Returning here also keeps H
  // - y0 and W - x0 below from wrapping.
  if (x0 >= W || y0 >= H) return {};
  const std::uint64_t rows = std::min<std::uint64_t>(h, H - y0), cols = std::min<std::uint64_t>(w, W - x0);
  std::uint8_t* out = t.out.data();
  if (t.selector == DirectPlanSelector::Identity) {
    // Source rows advance by the full tile width w even when clipped: at x0 = 768 on a 1000-pixel
    // canvas, a 512-pixel tile copies 232 pixels a row and skips the other 280.
    for (std::uint64_t j = 0; j < rows; ++j)
      std::memcpy(out + (x0 + stride * (y0 + j)) * P, tile.data() + j * w * P, cols * P);
    return {};
  }
  const DirectGridPlan& a = *t.affine;
  // Distance in output pixels between two horizontal neighbours on the canvas. A vertical mirror
  // gives 1, so rows can be copied whole; a horizontal mirror gives -1; a quarter turn gives plus
  // or minus the stride, as a canvas row becomes an output column.
  const std::int64_t step = a.xx + static_cast<std::int64_t>(stride) * a.yx;
  const std::int64_t A = static_cast<std::int64_t>(a.destination_width), B = static_cast<std::int64_t>(a.destination_height);
  for (std::uint64_t j = 0; j < rows; ++j) {
    const std::uint64_t y = y0 + j;
    const auto sx = static_cast<std::int64_t>(x0), sy = static_cast<std::int64_t>(y);
    auto overflow = [&](const char* stage, std::uint64_t width, std::uint64_t height) {
      return lift(TransformGuardError{PixelIndexOverflow{stage, x0, y, static_cast<std::uint32_t>(width),
                                                         static_cast<std::uint32_t>(height)}});
    };
    if (sx < 0 || sy < 0) return std::unexpected(overflow("direct grid source", a.source_width, a.source_height));
    // Bounds are tested for the row's first pixel. The rest of the row relies on `affine` having
    // been built from the plan for this same canvas and stride.
    const std::int64_t X = a.x_offset + a.xx * sx + a.xy * sy, Y = a.y_offset + a.yx * sx + a.yy * sy;
    if (X < 0 || X >= A) return std::unexpected(overflow("direct grid destination x", a.destination_width, a.destination_height));
    if (Y < 0 || Y >= B) return std::unexpected(overflow("direct grid destination y", a.destination_width, a.destination_height));
    const std::uint8_t* src = tile.data() + j * w * P;
    // Signed because step can be negative. With a 1000-pixel-wide canvas mirrored horizontally, x0
    // = 512 starts at X = 999 - 512 = 487 and runs on to 486, 485 and so forth.
    std::int64_t at = X + static_cast<std::int64_t>(stride) * Y;
    if (step == 1) {
      std::memcpy(out + at * static_cast<std::int64_t>(P), src, cols * P);
      continue;
    }
    for (std::uint64_t i = 0; i < cols; ++i, at += step) std::memcpy(out + at * static_cast<std::int64_t>(P), src + i * P, P);
  }
  return {};
}

template <std::size_t Bytes>
std::expected<void, HeifDecodeError> copy_tile(const GridOutputTarget& t, std::uint32_t w, std::uint32_t h,
                                               std::span<const std::uint8_t> tile, std::uint32_t x0, std::uint32_t y0) {
  constexpr std::size_t P = 4 * Bytes;
  const std::uint64_t pixels = std::uint64_t{w} * h;
  if (pixels >= (std::uint64_t{1} << 62))
    return std::unexpected(lift(grid_tile_sample_count_overflow(kLabel, "source", w, h)));
  if (tile.size() / Bytes != pixels * 4 || tile.size() % Bytes != 0)
    return std::unexpected(invalid(fmt::format("{} {} has {} samples, expected {}", kLabel, "source", tile.size() / Bytes, pixels * 4)));
  if (t.selector != DirectPlanSelector::NotApplicable) return copy_direct<Bytes>(t, w, h, tile, x0, y0);
  for (std::uint64_t j = 0; j < h; ++j) {
    const std::uint64_t y = y0 + j;
    if (y >= t.canvas_height) break;
    for (std::uint64_t i = 0; i < w; ++i) {
      const std::uint64_t x = x0 + i;
      if (x >= t.canvas_width) break;
      // Two layers of result: an error ends the copy, while an empty optional marks a pixel that
      // the clean aperture cuts away, which is skipped. This route needs t.plan to be set.
      auto to = map_source_to_destination(*t.plan, x, y);
      if (!to) return std::unexpected(lift(std::move(to.error())));
      if (!*to) continue;
      const std::uint64_t at = (std::uint64_t{(*to)->second} * t.stride + (*to)->first) * P;
      std::memcpy(t.out.data() + at, tile.data() + (j * w + i) * P, P);
    }
  }
  return {};
}

template <std::size_t Bytes>
std::expected<void, HeifDecodeError> place_tile(const GridPlacement& g, std::uint64_t k, DecodedYuvFrame tile,
                                                std::vector<std::uint8_t>& scratch) {
  if (auto ok = check_grid_tile_consistency(tile, g.settings, k); !ok) return std::unexpected(lift(std::move(ok.error())));
  // Replaced after the check, which thus sees the tile's own values. Converting the tiles with one
  // shared matrix and range avoids colour steps where they meet.
  tile.matrix_coefficients = g.settings.conversion_matrix_coefficients;
  tile.colour_primaries = g.settings.conversion_colour_primaries;
  tile.limited_range = g.settings.conversion_limited_range;
  if (auto ok = convert_tile<Bytes>(tile, scratch); !ok) return std::unexpected(lift(std::move(ok.error())));
  const std::uint32_t w = tile.width, h = tile.height;
  // The pixels now live in scratch, so the planes can go before the copy; width and height had to
  // be saved first.
  tile = {};
  auto origin = grid_tile_origin(g.settings.tile_width, g.settings.tile_height, k / g.columns, k % g.columns);
  if (!origin) return std::unexpected(lift(std::move(origin.error())));
  const auto [x0, y0] = *origin;
  // Tiles are converted separately, so a chroma sample must not straddle two of them. In 4:2:0, a
  // tile starting at x = 511 would split the pair 510 and 511 with its neighbour.
  if (auto ok = check_tile_chroma_alignment(g.settings.layout, x0, y0); !ok)
    return std::unexpected(lift(std::move(ok.error())));
  return copy_tile<Bytes>(g.target, w, h, scratch, x0, y0);
}

}  // namespace

HeicDecodeError grid_tile_sample_count_overflow(const std::string& label, const std::string& role, std::uint32_t width,
                                                std::uint32_t height) {
  return HeicDecodeError{
      InvalidDecodedFrame{fmt::format("{} {} sample count overflow for {}x{}", label, role, width, height)}};
}

// Finds the map by probing three points, which is enough because rotations and mirrors are affine.
// For a 4x3 canvas turned so that (0,0) goes to (2,0), (1,0) to (2,1) and (0,1) to (1,0), the
// offset is (2,0), xx = 0, yx = 1, xy = -1, yy = 0; corner (3,2) then lands at (0,3).
std::optional<DirectGridPlan> build_direct_grid_plan(const TransformPlan& plan) {
  if (plan.steps.empty()) return std::nullopt;
  for (const TransformStep& s : plan.steps)
    if (s.kind == TransformStep::Kind::Crop) return std::nullopt;
  auto at = [&plan](std::uint64_t x, std::uint64_t y) {
    const auto p = *map_source_to_destination(plan, x, y);  // inside the source, no crop step
    return std::pair{static_cast<std::int64_t>(p->first), static_cast<std::int64_t>(p->second)};
  };
  DirectGridPlan d;
  d.source_width = plan.source_width, d.source_height = plan.source_height;
  d.destination_width = plan.output_width, d.destination_height = plan.output_height;
  const auto origin = at(0, 0);
  d.x_offset = origin.first, d.y_offset = origin.second;
  // Clears the struct's identity defaults. On an axis of size 1 there is no second point to probe,
  // and the coordinate is 0 there, so a zero coefficient is right.
  d.xx = d.yx = d.xy = d.yy = 0;
  if (plan.source_width > 1) {
    const auto p = at(1, 0);
    d.xx = p.first - origin.first, d.yx = p.second - origin.second;
  }
  if (plan.source_height > 1) {
    const auto p = at(0, 1);
    d.xy = p.first - origin.first, d.yy = p.second - origin.second;
  }
  return d;
}

// Uses the placement's own scratch, so calls sharing one placement must not overlap; the overloads
// below take a buffer from the caller instead.
std::expected<void, HeifDecodeError> place_grid_tile_rgba8(GridPlacement& g, std::uint64_t k, DecodedYuvFrame tile) {
  return place_tile<1>(g, k, std::move(tile), g.scratch);
}
std::expected<void, HeifDecodeError> place_grid_tile_rgba16(GridPlacement& g, std::uint64_t k, DecodedYuvFrame tile) {
  return place_tile<2>(g, k, std::move(tile), g.scratch);
}
std::expected<void, HeifDecodeError> place_grid_tile_rgba8(const GridPlacement& g, std::uint64_t k,
                                                           DecodedYuvFrame tile, std::vector<std::uint8_t>& scratch) {
  return place_tile<1>(g, k, std::move(tile), scratch);
}
std::expected<void, HeifDecodeError> place_grid_tile_rgba16(const GridPlacement& g, std::uint64_t k,
                                                            DecodedYuvFrame tile, std::vector<std::uint8_t>& scratch) {
  return place_tile<2>(g, k, std::move(tile), scratch);
}
std::expected<void, HeifDecodeError> copy_grid_tile_rgba8(const GridOutputTarget& t, std::uint32_t w, std::uint32_t h,
                                                          std::span<const std::uint8_t> tile, std::uint32_t x0,
                                                          std::uint32_t y0) {
  return copy_tile<1>(t, w, h, tile, x0, y0);
}
std::expected<void, HeifDecodeError> copy_grid_tile_rgba16(const GridOutputTarget& t, std::uint32_t w, std::uint32_t h,
                                                           std::span<const std::uint8_t> tile, std::uint32_t x0,
                                                           std::uint32_t y0) {
  return copy_tile<2>(t, w, h, tile, x0, y0);
}

}  // namespace avno::heic
