/*
 * Takes one grid tile from its coded record to its place on the canvas. A tile is first priced by
 * walking its NAL units without decoding, then decoded, cropped and given its colour. Placement
 * takes the expected metadata from the canvas, compares the tile with it, works out the origin
 * from row and column, and copies luma before chroma. Failures travel as HeicDecodeError values,
 * and nothing is shared between calls except the canvas that the caller passes in.
 */
#include "heic-decoder/lib/grid_tiles.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "heic-decoder/chroma_upsampling/chroma_upsampling.h"
#include "heic-decoder/lib/hevc_item_decode.h"
#include "heic-decoder/lib/planar_transforms.h"

namespace avno::heic {
namespace {

// The memory estimate uses saturating arithmetic, so an enormous stream yields the largest value
// instead of wrapping round to a small one that would slip under a budget.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
// The b != 0 test guards the division; a zero factor then takes the plain product, 0.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kMax / b ? kMax : a * b; }

HeicDecodeError invalid(std::string detail) { return HeicDecodeError{InvalidDecodedFrame{std::move(detail)}}; }

// The frame cut to a clean aperture; subsampled chroma is made 4:4:4 first when the aperture
// starts between two chroma samples. The samples keep their range and colour description: the
// tile's own nclx and the grid's conversion colour are set on the tile afterwards, and the tile
// converter applies them once.
std::expected<DecodedYuvFrame, HeicDecodeError> crop_tile_clean_aperture(DecodedYuvFrame frame,
                                                                         const isobmff::ItemTransform& clap) {
  // The crop halves its offset for subsampled chroma, so an odd start has no exact chroma sample.
  // Interpolating the whole frame to full chroma resolution first lets each plane be cut at the
  // same position.
  if (transform_breaks_chroma_alignment(frame.layout, frame.width, frame.height, clap)) {
    auto full = interpolate_chroma_bilinear(frame, {0, 0, frame.width, frame.height});
    if (!full) return std::unexpected(std::move(full.error()));
    frame = std::move(*full);
  }
  return crop_frame_clean_aperture(std::move(frame), clap.clean_aperture);
}

// Reads n bytes, most significant first: 0, 0, 0, 2 gives 2. There is no bounds check here, so the
// caller must have made sure that at + n lies within b.
std::uint64_t read_be(std::span<const std::uint8_t> b, std::uint64_t at, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

}  // namespace

// The initialiser is positional and must follow the field order of GridTileSettings. Matrix and
// primaries appear twice, and so does the range flag, because the conversion fields start out
// equal to the matching fields.
GridTileSettings grid_tile_settings_from(const DecodedYuvFrame& t) {
  return {t.width,          t.height,         t.matrix_coefficients, t.colour_primaries, t.matrix_coefficients,
          t.colour_primaries, t.luma_bit_depth, t.chroma_bit_depth,    t.layout,           t.limited_range,
          t.limited_range};
}

std::expected<DecodedYuvFrame, HeicDecodeError> decode_grid_tile(const isobmff::GridTile& tile) {
  auto frame = decode_heic_primary_frame(*tile.hvcc, *tile.payload);
  if (!frame) return frame;
  if (tile.transforms) {
    for (const isobmff::ItemTransform& t : *tile.transforms) {
      // Checked before the refusal below, so 0 and 360 degrees pass as no-ops while 90 is refused.
      if (t.kind == isobmff::TransformKind::Rotation && t.rotation_ccw_degrees % 360 == 0) continue;
      if (t.kind != isobmff::TransformKind::CleanAperture)
        return std::unexpected(invalid("grid tile irot/imir transforms are not supported"));
      // The frame is moved out and replaced by the result, so a second aperture in the list
      // applies to the size left by the first.
      auto cropped = crop_tile_clean_aperture(std::move(*frame), t);
      if (!cropped) return std::unexpected(std::move(cropped.error()));
      *frame = std::move(*cropped);
    }
  }
  // Comes after the crops, which work on samples and leave the colour description alone. The
  // values set here are the ones check_grid_tile_consistency compares if this frame is placed.
  if (tile.colour) apply_colour_override(*frame, nclx_override(tile.colour->nclx));
  return frame;
}

// Adds up the parameter-set units from the configuration, then the length-prefixed units of the
// payload, and turns the totals into bytes. Nothing is decoded, but broken framing or a missing
// SPS is already an error here.
std::expected<std::uint64_t, HeicDecodeError> estimate_grid_tile_memory(const isobmff::GridTile& tile) {
  const isobmff::HevcDecoderConfiguration& hvcc = *tile.hvcc;
  const unsigned n = hvcc.nal_length_size;
  // Must precede the walk: with a size of 0 the position would not advance over a zero-length
  // unit.
  if (n < 1 || n > 4) return std::unexpected(HeicDecodeError{InvalidNalLengthSize{hvcc.nal_length_size}});
  NalMemoryTotals t;
  for (const auto& array : hvcc.nal_arrays)
    for (const auto& unit : array.nal_units)
      if (auto ok = account_nal_unit_memory(t, 0, unit); !ok) return std::unexpected(std::move(ok.error()));
  const std::span<const std::uint8_t> payload(*tile.payload);
  for (std::uint64_t pos = 0; pos < payload.size();) {
    const std::uint64_t left = payload.size() - pos;
    if (left < n) return std::unexpected(HeicDecodeError{TruncatedNalLengthField{pos, hvcc.nal_length_size, left}});
    const std::uint64_t len = read_be(payload, pos, n);
    pos += n;
    // Written as a subtraction because pos cannot exceed the payload size at this point, so the
    // difference cannot wrap. For bytes 0, 0, 0, 2, 0x40 the prefix declares 2 bytes at offset 4
    // and only 1 is left, which is refused.
    if (len > payload.size() - pos)
      return std::unexpected(HeicDecodeError{TruncatedNalUnit{pos, len, payload.size() - pos}});
    if (auto ok = account_nal_unit_memory(t, pos, payload.subspan(pos, len)); !ok)
      return std::unexpected(std::move(ok.error()));
    pos += len;
  }
  if (t.sps_picture_bytes == 0) return std::unexpected(HeicDecodeError{MissingSpsNalUnit{}});
  // The unit count is doubled and padded before it is priced: 3 units give 10, which add 720 + 240
  // = 960 bytes below.
  const std::uint64_t units = sat_add(sat_mul(2, t.unit_count), 4);
  std::uint64_t e = sat_add(t.sps_picture_bytes, sat_mul(2, t.stream_bytes));
  e = sat_add(sat_add(e, t.payload_bytes), t.escape_bytes);
  e = sat_add(sat_add(e, sat_mul(72, units)), sat_mul(24, units));
  return std::max<std::uint64_t>(e, 1);
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, HeicDecodeError> grid_tile_origin(std::uint32_t tile_width,
                                                                                       std::uint32_t tile_height,
                                                                                       std::uint64_t row,
                                                                                       std::uint64_t column) {
  // A 64-bit index times a 32-bit size needs up to 96 bits, so the product is exact in 128 bits
  // and the range test sees the true value.
  const unsigned __int128 x = static_cast<unsigned __int128>(column) * tile_width;
  if (x > UINT32_MAX)
    return std::unexpected(invalid(fmt::format("grid tile x-origin overflow for column {} with tile width {}", column, tile_width)));
  const unsigned __int128 y = static_cast<unsigned __int128>(row) * tile_height;
  if (y > UINT32_MAX)
    return std::unexpected(invalid(fmt::format("grid tile y-origin overflow for row {} with tile height {}", row, tile_height)));
  return std::pair{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
}

std::expected<void, HeicDecodeError> check_grid_tile_geometry(const isobmff::GridDescriptor& g, std::uint32_t tw,
                                                              std::uint32_t th) {
  if (tw == 0 || th == 0) return std::unexpected(invalid(fmt::format("grid tile geometry must be non-zero, got {}x{}", tw, th)));
  // Integer division rounds down, so an output 100 wide in 3 columns asks for 33, and tiles of 33
  // pass although they cover only 99. Rows and columns must be non-zero here.
  if (tw < g.output_width / g.columns || th < g.output_height / g.rows)
    return std::unexpected(invalid(fmt::format("grid tile {}x{} is too small for a {}x{} grid with output {}x{}", tw, th,
                                               g.columns, g.rows, g.output_width, g.output_height)));
  return {};
}

std::expected<void, HeicDecodeError> check_tile_chroma_alignment(ChromaLayout layout, std::uint32_t x, std::uint32_t y) {
  // The low bit of x | y is set when either is odd. Yuv422 halves only the width, so y is free
  // there.
  const bool bad = (layout == ChromaLayout::Yuv420 && ((x | y) & 1)) || (layout == ChromaLayout::Yuv422 && (x & 1));
  if (!bad) return {};
  return std::unexpected(invalid(
      fmt::format("grid tile origin ({},{}) is not aligned for {} chroma subsampling", x, y, layout_name(layout))));
}

// The first difference found decides the error. The conversion fields of the settings are not
// compared.
std::expected<void, HeicDecodeError> check_grid_tile_consistency(const DecodedYuvFrame& t, const GridTileSettings& s,
                                                                 std::uint64_t index) {
  if (t.width != s.tile_width || t.height != s.tile_height)
    return std::unexpected(invalid(fmt::format("grid tiles have mixed dimensions: expected {}x{}, got {}x{} at index {}",
                                               s.tile_width, s.tile_height, t.width, t.height, index)));
  if (t.layout != s.layout) return std::unexpected(HeicDecodeError{DecodedLayoutMismatch{s.layout, t.layout}});
  if (t.luma_bit_depth != s.luma_bit_depth || t.chroma_bit_depth != s.chroma_bit_depth)
    return std::unexpected(HeicDecodeError{
        DecodedBitDepthMismatch{s.luma_bit_depth, s.chroma_bit_depth, t.luma_bit_depth, t.chroma_bit_depth}});
  if (t.limited_range != s.limited_range || t.matrix_coefficients != s.matrix_coefficients ||
      t.colour_primaries != s.colour_primaries)
    return std::unexpected(invalid(fmt::format("grid tiles have inconsistent YCbCr metadata at index {}", index)));
  return {};
}

std::expected<void, HeicDecodeError> place_tile_plane(const SamplePlane& src, SamplePlane& dst, std::uint32_t x,
                                                      std::uint32_t y, const char* name) {
  // Besides skipping tiles beyond the edge, this keeps the subtractions at the clipping step from
  // wrapping. It returns before the sample counts are looked at.
  if (x >= dst.width || y >= dst.height) return {};
  const std::uint64_t src_n = std::uint64_t{src.width} * src.height, dst_n = std::uint64_t{dst.width} * dst.height;
  if (src.samples.size() != src_n)
    return std::unexpected(invalid(fmt::format("{} source plane has {} samples, expected {}", name, src.samples.size(), src_n)));
  if (dst.samples.size() != dst_n)
    return std::unexpected(
        invalid(fmt::format("{} destination plane has {} samples, expected {}", name, dst.samples.size(), dst_n)));
  const std::uint32_t w = std::min(src.width, dst.width - x), h = std::min(src.height, dst.height - y);
  for (std::uint32_t r = 0; r < h; ++r) {
    // Both planes are allocated, so the indices fit in 64 bits.
    const std::uint64_t start = (std::uint64_t{y} + r) * dst.width + x;
    // The source advances by its full width, not by the clipped w, so samples cut off at the right
    // edge are skipped rather than carried into the next row.
    std::copy_n(src.samples.data() + std::uint64_t{r} * src.width, w, dst.samples.data() + start);
  }
  return {};
}

std::expected<void, HeicDecodeError> place_grid_tile(const DecodedYuvFrame& tile, DecodedYuvFrame& canvas,
                                                     std::uint32_t tw, std::uint32_t th, std::uint64_t row,
                                                     std::uint64_t column, std::uint64_t index) {
  GridTileSettings s = grid_tile_settings_from(canvas);
  // The canvas supplies layout, depths and colour, but its size is that of the whole image, so the
  // tile size is put in before comparing.
  s.tile_width = tw, s.tile_height = th;
  if (auto ok = check_grid_tile_consistency(tile, s, index); !ok) return ok;
  if (auto ok = check_plane_dimensions(tile.y_plane, tile.width, tile.height, "grid tile Y"); !ok) return ok;
  auto origin = grid_tile_origin(tw, th, row, column);
  if (!origin) return std::unexpected(std::move(origin.error()));
  const auto [x, y] = *origin;
  // Luma is written before the chroma checks, so an error returned further down leaves this tile's
  // luma in the canvas.
  if (auto ok = place_tile_plane(tile.y_plane, canvas.y_plane, x, y, "grid tile Y"); !ok) return ok;
  if (tile.layout == ChromaLayout::Yuv400) return {};
  if (auto ok = check_tile_chroma_alignment(tile.layout, x, y); !ok) return ok;
  auto planes = chroma_plane(tile);
  if (!planes) return std::unexpected(std::move(planes.error()));
  if (auto ok = check_plane_dimensions(*planes->u, planes->width, planes->height, "grid tile U"); !ok) return ok;
  if (auto ok = check_plane_dimensions(*planes->v, planes->width, planes->height, "grid tile V"); !ok) return ok;
  // Yuv420 shifts both axes, Yuv422 only x, Yuv444 neither. The alignment check above ensures that
  // the shift drops no odd bit: x = 4 becomes chroma column 2.
  const unsigned sx = tile.layout == ChromaLayout::Yuv444 ? 0 : 1, sy = tile.layout == ChromaLayout::Yuv420 ? 1 : 0;
  if (!canvas.u_plane) return std::unexpected(invalid("missing output U plane for non-monochrome grid"));
  if (auto ok = place_tile_plane(*planes->u, *canvas.u_plane, x >> sx, y >> sy, "grid tile U"); !ok) return ok;
  if (!canvas.v_plane) return std::unexpected(invalid("missing output V plane for non-monochrome grid"));
  return place_tile_plane(*planes->v, *canvas.v_plane, x >> sx, y >> sy, "grid tile V");
}

// The error is moved from only in branches that return, so it is still whole when message reads
// it.
HeicDecodeError heif_error_to_heic_error(HeifDecodeError e) {
  if (auto* g = std::get_if<Guardrail>(&e.v)) return HeicDecodeError{std::move(g->error)};
  if (auto* h = std::get_if<HeicDecode>(&e.v)) return std::move(h->error);
  return invalid(message(e));
}

}  // namespace avno::heic
