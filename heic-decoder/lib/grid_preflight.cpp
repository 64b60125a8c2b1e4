/*
 * Walks the length-prefixed NAL units of each tile in turn and refuses the grid at the first
 * broken rule. preflight_heic_grid settles the descriptor first, because the later divisions and
 * roundings need non-zero output sides, and derives one byte budget that it hands to
 * preflight_grid_tile for each tile. That walk adds each unit to the memory totals and takes each
 * SPS on through check_sps_for_grid and then check_tile_fits_grid. The tile's total comes back to
 * be held against the budget alone and as part of the grid's running sum.
 */
#include "heic-decoder/lib/grid_preflight.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <span>

#include "heic-decoder/lib/hevc_preflight.h"
#include "heic-decoder/lib/transform_plan.h"

namespace avno::heic {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kFixedBudget = 67'108'864;
// Comparing with kMax - b keeps the test itself from wrapping. A result stuck at kMax still
// compares as too large against a budget, where a wrapped sum could look small.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
// The zero test guards the division. With a = 2^63 and b = 2, kMax / 2 is 2^63 - 1, which is below
// a, so the answer is kMax and not the wrapped 0.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kMax / b ? kMax : a * b; }

HeifDecodeError invalid(std::string detail) { return lift(HeicDecodeError{InvalidDecodedFrame{std::move(detail)}}); }

// The caller must have checked that at + n lies within b. The bytes 00 00 01 02 read with n = 4
// give 258.
std::uint64_t read_be(std::span<const std::uint8_t> b, std::uint64_t at, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

// The CTB size, the coded size against max_pixels; answers the SPS estimate.
std::expected<std::uint64_t, HeifDecodeError> check_sps_for_grid(const hevc::Sps& s, const HevcStreamInfo& info,
                                                                 const image::DecodeGuardrails& g) {
  const int ctb = hevc::ctb_log2_size(s);
  // This range must hold before check_tile_fits_grid runs, since that function shifts by the
  // exponent without testing it again.
  if (ctb < 4 || ctb > 6) return std::unexpected(invalid("HEVC CTB exponent must be between 4 and 6"));
  // One side is widened first so that the product of the two sides is formed in 64 bits.
  const std::uint64_t coded = std::uint64_t{info.coded_width} * info.coded_height;
  if (g.max_pixels && coded > *g.max_pixels)
    return std::unexpected(
        lift(GuardrailError{PixelCountExceeded{info.coded_width, info.coded_height, coded, *g.max_pixels}}));
  // Estimated bytes per coded pixel, indexed by chroma_format_idc: 4:0:0, 4:2:0, 4:2:2, 4:4:4. A
  // 64x64 tile in 4:2:0 gives 4096 * 6 = 24576. The clamp to 3 keeps a larger idc inside the
  // table.
  static constexpr std::uint64_t kFactor[] = {4, 6, 8, 12};
  return sat_mul(coded, kFactor[std::min<std::uint8_t>(s.chroma_format_idc, 3)]);
}

// The tile's displayed and coded size against the largest tile the grid's output allows.
std::expected<void, HeifDecodeError> check_tile_fits_grid(const isobmff::GridDescriptor& d, const hevc::Sps& s,
                                                          const HevcStreamInfo& info, std::uint32_t shown_w,
                                                          std::uint32_t shown_h,
                                                          std::span<const isobmff::ItemTransform> transforms,
                                                          std::uint64_t estimate, std::uint64_t budget) {
  const std::uint64_t k = std::uint64_t{1} << hevc::ctb_log2_size(s);
  // Rounds up to a whole number of CTBs: with k = 64, 40 becomes 64 and 64 stays 64.
  auto roundup = [k](std::uint64_t x) { return (x + k - 1) / k * k; };
  // The caller has refused zero output sides, so ow - 1 and oh - 1 below cannot wrap.
  const std::uint64_t C = d.columns, R = d.rows, ow = d.output_width, oh = d.output_height;
  // A single column or row, one-tile grids included, allows tiles up to 512: encoders pad a
  // small picture to a whole tile (40x24 shown from a 64x64 tile coded in 32-sample CTBs),
  // and a one-tile grid without the allowance refused such a valid file.
  std::uint64_t wmax = C > 1 ? (ow - 1) / (C - 1) : roundup(ow);
  if (C <= 1 && wmax < 512) wmax = 512;
  // All rows but the last must end before the last output line, so that the last row still shows
  // something. For oh = 1000 and R = 4 the limit is 999 / 3 = 333, and three such rows cover 999
  // lines.
  std::uint64_t hmax = R > 1 ? (oh - 1) / (R - 1) : roundup(oh);
  if (R <= 1 && hmax < 512) hmax = 512;
  if (wmax < shown_w || hmax < shown_h) return std::unexpected(invalid("HEVC tile geometry exceeds grid output"));
  // The coded size may exceed the tile's own size only by the padding to the next CTB border. This
  // compares unrotated sides with unrotated sides, so it comes before the swap.
  if (roundup(info.width) < info.coded_width || roundup(info.height) < info.coded_height)
    return std::unexpected(invalid("HEVC tile coded geometry exceeds visible geometry padding"));
  std::uint64_t w = info.coded_width, h = info.coded_height;
  // Each quarter turn swaps the sides, and two of them cancel out. The limits are in output
  // orientation, so the coded sides must be turned the same way before they are compared.
  for (const auto& t : transforms)
    if (t.kind == isobmff::TransformKind::Rotation && t.rotation_ccw_degrees % 180 == 90) std::swap(w, h);
  if (w > roundup(wmax) || h > roundup(hmax)) return std::unexpected(invalid("HEVC tile coded geometry exceeds grid output"));
  if (estimate > budget) return std::unexpected(lift(GuardrailError{DecodedByteCountExceeded{"HEVC tile", estimate, budget}}));
  return {};
}

// One tile's walk over its NAL units; answers its storage estimate.
std::expected<std::uint64_t, HeifDecodeError> preflight_grid_tile(const isobmff::GridDescriptor& d,
                                                                  const isobmff::GridTile& tile,
                                                                  const image::DecodeGuardrails& g,
                                                                  std::uint64_t budget) {
  // hvcc and payload must be present, as both are dereferenced directly. Only transforms may be
  // absent, which counts as an empty list.
  const isobmff::HevcDecoderConfiguration& hvcc = *tile.hvcc;
  const unsigned n = hvcc.nal_length_size;
  // A size of 0 would read each length as 0 and leave pos where it was, so the payload loop would
  // not advance.
  if (n < 1 || n > 4) return std::unexpected(lift(HeicDecodeError{InvalidNalLengthSize{hvcc.nal_length_size}}));
  const std::span<const isobmff::ItemTransform> transforms =
      tile.transforms ? std::span<const isobmff::ItemTransform>(*tile.transforms) : std::span<const isobmff::ItemTransform>();
  NalMemoryTotals totals;
  bool seen_sps = false;
  // Answers an error to stop the walk; a unit that is not an SPS only counts.
  auto visit = [&](std::uint64_t offset, std::span<const std::uint8_t> unit) -> std::expected<void, HeifDecodeError> {
    // Accounting comes before the type test so that slices and other units count towards the
    // tile's total too.
    if (auto ok = account_nal_unit_memory(totals, offset, unit); !ok) return std::unexpected(lift(std::move(ok.error())));
    // The NAL type sits in bits 1 to 6 of the first header byte, and 33 is an SPS: 0x42 >> 1 is
    // 0x21, which is 33.
    if (unit.size() < 2 || ((unit[0] >> 1) & 0x3F) != 33) return {};
    seen_sps = true;
    auto sps = preflight_sps_nal(unit, offset);
    if (!sps) return std::unexpected(lift(std::move(sps.error())));
    auto info = sps_geometry(*sps);
    if (!info) return std::unexpected(lift(std::move(info.error())));
    auto shown = transformed_size(info->width, info->height, transforms);
    if (!shown) return std::unexpected(lift(std::move(shown.error())));
    auto estimate = check_sps_for_grid(*sps, *info, g);
    if (!estimate) return std::unexpected(std::move(estimate.error()));
    return check_tile_fits_grid(d, *sps, *info, shown->first, shown->second, transforms, *estimate, budget);
  };
  for (const auto& array : hvcc.nal_arrays)
    for (const auto& unit : array.nal_units)
      if (auto ok = visit(0, unit); !ok) return std::unexpected(std::move(ok.error()));
  // An SPS may also arrive inside the payload, so this loop uses the same visitor as the
  // configuration record, whose units were reported at offset 0.
  const std::span<const std::uint8_t> payload(*tile.payload);
  for (std::uint64_t pos = 0; pos < payload.size();) {
    const std::uint64_t left = payload.size() - pos;
    if (left < n) return std::unexpected(lift(HeicDecodeError{TruncatedNalLengthField{pos, hvcc.nal_length_size, left}}));
    const std::uint64_t len = read_be(payload, pos, n);
    pos += n;
    // pos cannot exceed the size here, because at least n bytes were left before it moved, so the
    // subtraction does not wrap. A length that ends exactly at the end of the payload is accepted
    // and ends the loop.
    if (len > payload.size() - pos)
      return std::unexpected(lift(HeicDecodeError{TruncatedNalUnit{pos, len, payload.size() - pos}}));
    if (auto ok = visit(pos, payload.subspan(pos, len)); !ok) return std::unexpected(std::move(ok.error()));
    pos += len;
  }
  if (!seen_sps) return std::unexpected(lift(HeicDecodeError{MissingSpsNalUnit{}}));
  std::uint64_t t = sat_add(sat_add(sat_mul(2, totals.stream_bytes), totals.payload_bytes), totals.escape_bytes);
  if (totals.unit_count > 0) {
    // Three units give 2 * 3 + 4 = 10 entries, which add 720 + 240 = 960 bytes.
    const std::uint64_t units = sat_add(sat_mul(2, totals.unit_count), 4);
    t = sat_add(sat_add(t, sat_mul(72, units)), sat_mul(24, units));
  }
  return sat_add(t, totals.sps_picture_bytes);
}

}  // namespace

std::expected<void, HeifDecodeError> preflight_heic_grid(const isobmff::ResolvedGrid& grid,
                                                         const image::DecodeGuardrails& g) {
  const auto& d = grid.descriptor;
  if (d.output_width == 0 || d.output_height == 0)
    return std::unexpected(
        invalid(fmt::format("grid descriptor output dimensions must be non-zero, got {}x{}", d.output_width, d.output_height)));
  const std::uint64_t expected = std::uint64_t{d.rows} * d.columns;
  if (grid.tiles.size() != expected)
    return std::unexpected(
        invalid(fmt::format("grid descriptor {}x{} expects {} tiles, got {}", d.columns, d.rows, expected, grid.tiles.size())));
  const std::uint64_t pixels = std::uint64_t{d.output_width} * d.output_height;
  if (g.max_pixels && pixels > *g.max_pixels)
    return std::unexpected(lift(GuardrailError{PixelCountExceeded{d.output_width, d.output_height, pixels, *g.max_pixels}}));
  // The widening mirrors the 512 allowance for single-column and single-row grids. An output of
  // 100x2000 in one column of four rows counts as 512x2000, or 1,024,000 pixels, for a budget of
  // 12,288,000 + 67,108,864 = 79,396,864 bytes. A one-tile grid keeps its plain output size here.
  const std::uint64_t wt = d.columns == 1 && d.rows >= 2 ? std::max<std::uint64_t>(d.output_width, 512) : d.output_width;
  const std::uint64_t ht = d.rows == 1 && d.columns >= 2 ? std::max<std::uint64_t>(d.output_height, 512) : d.output_height;
  std::uint64_t p = wt * ht;
  if (g.max_pixels) p = std::min(p, *g.max_pixels);
  const std::uint64_t budget = sat_add(sat_mul(p, 12), kFixedBudget);
  std::uint64_t sum = 0;
  for (const isobmff::GridTile& tile : grid.tiles) {
    auto t = preflight_grid_tile(d, tile, g, budget);
    if (!t) return std::unexpected(std::move(t.error()));
    // Tested before the sum so that a single oversized tile is reported as a tile and not as the
    // grid.
    if (*t > budget) return std::unexpected(lift(GuardrailError{DecodedByteCountExceeded{"HEVC tile", *t, budget}}));
    sum = sat_add(sum, *t);
    if (sum > budget) return std::unexpected(lift(GuardrailError{DecodedByteCountExceeded{"HEIC grid", sum, budget}}));
  }
  return {};
}

}  // namespace avno::heic
