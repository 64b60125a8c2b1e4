/*
 * Turns one HEVC item into a frame of cropped planes and refuses it if it differs from what its
 * headers declared. The primary path runs a preflight, builds the length-prefixed stream, decodes
 * it, cuts off the conformance window and then compares size, layout and bit depths with the
 * preflight's result. Cutting to a clean aperture is a separate step on a frame that is already
 * decoded. Failures travel back as values, and no state is shared between calls.
 */
#include "heic-decoder/lib/hevc_item_decode.h"

#include <fmt/format.h>

#include "heic-decoder/hevc/decoder.h"
#include "heic-decoder/lib/tile_pool.h"
#include "heic-decoder/lib/transform_plan.h"

namespace avno::heic {
namespace {

HeicDecodeError invalid(std::string detail) { return HeicDecodeError{InvalidDecodedFrame{std::move(detail)}}; }
// Rounds up without computing v + d - 1, which could wrap for a large v: 5 / 2 gives 2 + 1 = 3.
// The divisor must not be zero.
std::uint32_t ceil_div(std::uint32_t v, std::uint32_t d) { return v / d + (v % d != 0); }

}  // namespace

std::expected<SamplePlane, HeicDecodeError> crop_plane(std::vector<std::uint16_t>&& samples, std::uint32_t stride,
                                                       std::uint32_t plane_height, const PlaneRegion& r,
                                                       const char* name) {
  // The buffer must also have exactly the expected length to be moved; one with extra samples at
  // the end goes through the copy below, which drops them. The product is taken in 64 bits so that
  // it cannot wrap.
  if (r.left == 0 && r.top == 0 && r.width == stride && r.height == plane_height &&
      std::uint64_t{stride} * r.height == samples.size()) {
    return SamplePlane{std::move(samples), r.width, r.height};
  }
  // Takes ownership here, so the caller's vector is used up on the error paths too.
  std::vector<std::uint16_t> source = std::move(samples);
  // Widened to 64 bits so that x + w cannot wrap and slip past the stride test.
  const std::uint64_t x = r.left, y = r.top, w = r.width, h = r.height, s = stride, n = source.size();
  if (x + w > s) return std::unexpected(invalid(fmt::format("{} plane stride {} smaller than crop+width bound {}", name, s, x + w)));
  SamplePlane out;
  try {
    // Reserving the full size first puts the large allocation inside the try block, and the
    // inserts below then never need to grow the vector.
    out.samples.reserve(w * h);
  } catch (const std::bad_alloc&) {
    return std::unexpected(HeicDecodeError{AllocationFailed{name}});
  }
  for (std::uint64_t i = 0; i < h; ++i) {
    const std::uint64_t start = (y + i) * s + x, end = start + w;
    // Tested before the iterators are formed, since pointing past the end of the buffer is
    // undefined. The row in the message counts from the top of the rectangle.
    if (end > n)
      return std::unexpected(invalid(fmt::format("{} plane row {} exceeds decoded buffer: end={}, available={}", name, i, end, n)));
    out.samples.insert(out.samples.end(), source.begin() + static_cast<std::ptrdiff_t>(start),
                       source.begin() + static_cast<std::ptrdiff_t>(end));
  }
  out.width = r.width;
  out.height = r.height;
  return out;
}

std::expected<DecodedYuvFrame, HeicDecodeError> crop_frame_clean_aperture(DecodedYuvFrame frame,
                                                                          const isobmff::CleanAperture& clap) {
  auto bounds = clean_aperture_bounds(frame.width, frame.height, clap);
  if (!bounds)
    return std::unexpected(invalid(fmt::format("grid tile clean-aperture crop is invalid for {}x{}: {}", frame.width,
                                               frame.height, message(bounds.error()))));
  // The bounds are wider than 32 bits; without these tests the casts below would silently cut them
  // to some other position.
  if (bounds->left < 0 || bounds->left > UINT32_MAX)
    return std::unexpected(invalid("grid tile clean-aperture left bound is out of range: " + int128_to_string(bounds->left)));
  if (bounds->top < 0 || bounds->top > UINT32_MAX)
    return std::unexpected(invalid("grid tile clean-aperture top bound is out of range: " + int128_to_string(bounds->top)));
  const auto left = static_cast<std::uint32_t>(bounds->left), top = static_cast<std::uint32_t>(bounds->top);
  const std::uint32_t w = bounds->crop_width, h = bounds->crop_height;
  // Returned before the plane sizes are looked at, so a whole-frame aperture does not validate the
  // planes.
  if (left == 0 && top == 0 && w == frame.width && h == frame.height) return frame;
  // The rectangles are inside the frame's size, so planes of that size hold them.
  if (auto ok = check_plane_dimensions(frame.y_plane, frame.width, frame.height, "grid tile Y"); !ok)
    return std::unexpected(std::move(ok.error()));
  // The cut planes stay in locals until each copy has succeeded, because the chroma lookup and
  // checks still need the frame's old size and planes.
  auto y = copy_plane_region(frame.y_plane.samples, frame.y_plane.width, {left, top, w, h}, "grid tile Y");
  if (!y) return std::unexpected(std::move(y.error()));
  if (frame.layout != ChromaLayout::Yuv400) {
    auto planes = chroma_plane(frame);
    if (!planes) return std::unexpected(std::move(planes.error()));
    if (auto ok = check_plane_dimensions(*planes->u, planes->width, planes->height, "grid tile U"); !ok)
      return std::unexpected(std::move(ok.error()));
    if (auto ok = check_plane_dimensions(*planes->v, planes->width, planes->height, "grid tile V"); !ok)
      return std::unexpected(std::move(ok.error()));
    // 4:2:0 halves both directions, 4:2:2 the horizontal one alone.
    const bool sx = frame.layout != ChromaLayout::Yuv444, sy = frame.layout == ChromaLayout::Yuv420;
    // Sizes round up so that a last odd luma column keeps its chroma: left 4 and width 5 in 4:2:0
    // give chroma left 2 and width 3.
    const PlaneRegion c{sx ? left / 2 : left, sy ? top / 2 : top, sx ? ceil_div(w, 2) : w, sy ? ceil_div(h, 2) : h};
    auto u = copy_plane_region(planes->u->samples, planes->u->width, c, "grid tile U");
    if (!u) return std::unexpected(std::move(u.error()));
    auto v = copy_plane_region(planes->v->samples, planes->v->width, c, "grid tile V");
    if (!v) return std::unexpected(std::move(v.error()));
    frame.u_plane = std::move(*u);
    frame.v_plane = std::move(*v);
  }
  frame.y_plane = std::move(*y);
  frame.width = w;
  frame.height = h;
  return frame;
}

std::expected<DecodedYuvFrame, HeicDecodeError> decode_hevc_item(std::span<const std::uint8_t> stream) {
  auto units = split_length_prefixed_nal_units(stream);
  if (!units) return std::unexpected(units.error());
  bool has_vcl = false;
  for (const auto& [offset, unit] : *units)
    if (unit.size() >= 2 && (unit[0] & 0x40) == 0) {
      has_vcl = true;
      break;
    }
  if (!has_vcl) return std::unexpected(HeicDecodeError{MissingVclNalUnit{}});
  // The pool's threads; on a pool worker (a grid tile) the decode stays on that thread.
  const hevc::ParallelFor rows = [](std::size_t count, const std::function<void(std::size_t)>& body) {
    parallel_for(count, body);
  };
  auto decoded = hevc::decode_hevc_picture(stream, rows);
  if (!decoded) {
    // Running out of memory keeps its own error kind; the decoder's other failures are passed on
    // as text.
    if (decoded.error().kind == hevc::HevcError::Kind::AllocationFailed)
      return std::unexpected(HeicDecodeError{AllocationFailed{"HEVC frame"}});
    return std::unexpected(HeicDecodeError{BackendDecodeFailed{hevc::message(decoded.error())}});
  }
  hevc::DecodedPicture& p = *decoded;
  const std::uint32_t W = p.width, H = p.height;
  // Summed in 64 bits, so two large offsets cannot wrap to a small crop.
  const std::uint64_t hcrop = std::uint64_t{p.conf_win_left} + p.conf_win_right;
  const std::uint64_t vcrop = std::uint64_t{p.conf_win_top} + p.conf_win_bottom;
  // A window that removes everything gives 0 and is refused below, where a plain subtraction would
  // wrap to a huge size. Normal case: height 1088 with 8 rows cut at the bottom gives 1080.
  const std::uint32_t dw = hcrop >= W ? 0 : static_cast<std::uint32_t>(W - hcrop);
  const std::uint32_t dh = vcrop >= H ? 0 : static_cast<std::uint32_t>(H - vcrop);
  if (dw == 0 || dh == 0) return std::unexpected(invalid(fmt::format("cropped geometry must be non-zero, got {}x{}", dw, dh)));
  const auto format = static_cast<std::uint8_t>(p.chroma_layout);
  // Must come before the cast to ChromaLayout further down, which would accept any number.
  if (format > 3) return std::unexpected(HeicDecodeError{UnsupportedSpsChromaArrayType{format}});
  DecodedYuvFrame f;
  auto y = crop_plane(std::move(p.luma), W, H, {p.conf_win_left, p.conf_win_top, dw, dh}, "Y");
  if (!y) return std::unexpected(y.error());
  f.y_plane = std::move(*y);
  f.width = dw;
  f.height = dh;
  f.layout = static_cast<ChromaLayout>(format);
  f.limited_range = p.video_full_range_flag == 0;
  f.matrix_coefficients = p.matrix_coeffs;
  f.colour_primaries = p.colour_primaries;
  f.luma_bit_depth = f.chroma_bit_depth = p.bit_depth;
  // Monochrome ends here with no chroma planes set, and so is free of the alignment rule below.
  if (f.layout == ChromaLayout::Yuv400) return f;
  const std::uint32_t fx = f.layout == ChromaLayout::Yuv444 ? 1 : 2;
  const std::uint32_t fy = f.layout == ChromaLayout::Yuv420 ? 2 : 1;
  // Offsets are in luma samples and must fall on whole chroma samples: in 4:2:0 a left offset of 1
  // would be half a chroma column.
  if (p.conf_win_left % fx || p.conf_win_right % fx || p.conf_win_top % fy || p.conf_win_bottom % fy)
    return std::unexpected(invalid(fmt::format("chroma crop alignment mismatch for layout {}: crop=({}, {}, {}, {})",
                                               layout_name(f.layout), p.conf_win_left, p.conf_win_right,
                                               p.conf_win_top, p.conf_win_bottom)));
  // For 1920x1088 in 4:2:0 with 8 rows cut at the bottom this is 960x540 out of a 960x544 plane,
  // so the rows are copied and not moved.
  const PlaneRegion cr{p.conf_win_left / fx, p.conf_win_top / fy, ceil_div(dw, fx), ceil_div(dh, fy)};
  const std::uint32_t stride = ceil_div(W, fx), ph = ceil_div(H, fy);
  auto u = crop_plane(std::move(p.cb), stride, ph, cr, "U");
  if (!u) return std::unexpected(u.error());
  auto v = crop_plane(std::move(p.cr), stride, ph, cr, "V");
  if (!v) return std::unexpected(v.error());
  f.u_plane = std::move(*u);
  f.v_plane = std::move(*v);
  return f;
}

std::expected<DecodedYuvFrame, HeicDecodeError> decode_heic_primary_frame(const isobmff::HevcDecoderConfiguration& hvcc,
                                                                          std::span<const std::uint8_t> payload) {
  // Reads the declared properties before the costly decode, so a refused item never reaches the
  // decoder.
  auto info = preflight_hevc_item(hvcc, payload);
  if (!info) return std::unexpected(info.error());
  auto stream = build_hevc_item_stream(hvcc, payload);
  if (!stream) return std::unexpected(stream.error());
  auto frame = decode_hevc_item(*stream);
  if (!frame) return frame;
  // The frame's size is the one after the conformance window, so the preflight's size has to be
  // the cropped one as well. The first difference found is the one reported.
  if (frame->width != info->width || frame->height != info->height)
    return std::unexpected(HeicDecodeError{DecodedGeometryMismatch{info->width, info->height, frame->width, frame->height}});
  if (frame->layout != info->layout) return std::unexpected(HeicDecodeError{DecodedLayoutMismatch{info->layout, frame->layout}});
  if (frame->luma_bit_depth != info->luma_bit_depth || frame->chroma_bit_depth != info->chroma_bit_depth)
    return std::unexpected(HeicDecodeError{DecodedBitDepthMismatch{info->luma_bit_depth, info->chroma_bit_depth,
                                                                   frame->luma_bit_depth, frame->chroma_bit_depth}});
  return frame;
}

}  // namespace avno::heic
