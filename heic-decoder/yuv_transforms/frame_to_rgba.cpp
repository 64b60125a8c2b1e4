/*
 * Converts a checked YCbCr frame, or a region of it, into interleaved RGBA bytes. Both output
 * depths follow the same path: validate the frame, the region and the output size, obtain the
 * chroma view, build a sample converter from the frame's colour description, then walk the pixels.
 * convert_any picks the loop for the converter's mode, and the loop passes each RGB result to a
 * small store function that knows the output format. The loops use raw pointers without bounds
 * checks, so they rely entirely on the validation that comes first.
 */
#include "heic-decoder/yuv_transforms/frame_to_rgba.h"

#include <fmt/format.h>

#include <algorithm>

namespace avno::heic {
namespace {

HeicDecodeError invalid(std::string detail) { return HeicDecodeError{InvalidDecodedFrame{std::move(detail)}}; }

// Right shifts that take a luma coordinate to its chroma coordinate; 1 halves it and 0 leaves it
// alone.
struct Factors {
  std::uint32_t shift_x = 0, shift_y = 0;
};
Factors factors(ChromaLayout l) {
  switch (l) {
    case ChromaLayout::Yuv420: return {1, 1};
    case ChromaLayout::Yuv422: return {1, 0};
    // Covers Yuv444, where chroma has full resolution, and Yuv400, where no chroma is read and the
    // shifts have no effect.
    default: return {0, 0};
  }
}

// The checks shared by both outputs: matrix first, then depths, then the luma plane.
std::expected<std::uint8_t, HeicDecodeError> check_frame(const DecodedYuvFrame& f) {
  if (is_unsupported_matrix(f.matrix_coefficients))
    return std::unexpected(HeicDecodeError{UnsupportedMatrixCoefficients{f.matrix_coefficients}});
  auto d = check_bit_depth_pair(f.luma_bit_depth, f.chroma_bit_depth);
  if (!d) return d;
  if (auto ok = check_plane_dimensions(f.y_plane, f.width, f.height, "Y"); !ok) return std::unexpected(ok.error());
  const std::uint64_t n = std::uint64_t{f.width} * f.height;
  // Matching dimensions do not prove that the vector holds that many samples, and the conversion
  // loops index it through a raw pointer.
  if (f.y_plane.samples.size() != n)
    return std::unexpected(invalid(fmt::format("Y plane has {} samples, expected {}", f.y_plane.samples.size(), n)));
  return d;
}

// Converts rows [y0, y0 + h) and columns [x0, x0 + w) with `store(index, rgb)` per pixel.
template <ConversionMode M, class Store>
void convert_rows(const DecodedYuvFrame& f, const ChromaView& cv, const SampleConverter& sc, std::uint32_t x0,
                  std::uint32_t y0, std::uint32_t w, std::uint32_t h, Store store) {
  // The copy's mode is the template constant, equal to sc.mode because convert_any dispatches on
  // it. A compiler that inlines convert_sample can then settle tests on the mode outside the pixel
  // loop.
  SampleConverter local = sc;
  local.mode = M;
  const Factors fx = factors(f.layout);
  // Half of the sample range, the neutral chroma value used when the frame has no chroma: 128 at
  // depth 8, 512 at depth 10. The zero case avoids a negative shift, although check_frame already
  // rejects that depth.
  const std::uint16_t mid = static_cast<std::uint16_t>(f.luma_bit_depth == 0 ? 1 : 1u << (f.luma_bit_depth - 1));
  // Counts pixels within the region, starting at 0 whatever x0 and y0 are; the store function
  // scales it to bytes.
  std::uint64_t o = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t sy = y0 + y;
    const std::uint16_t* yrow = f.y_plane.samples.data() + std::uint64_t{sy} * f.width;
    // The shift applies to the frame coordinate, not the region's, so a crop at an odd offset
    // keeps the right chroma. In 4:2:0 with x0 = 3, the first two pixels are columns 3 and 4 and
    // read chroma columns 1 and 2.
    const std::uint64_t crow = std::uint64_t{sy >> fx.shift_y} * cv.width;
    for (std::uint32_t x = 0; x < w; ++x, ++o) {
      const std::uint32_t sx = x0 + x;
      std::uint16_t cb = mid, cr = mid;
      if (cv.has_chroma) {
        const std::uint64_t ci = crow + (sx >> fx.shift_x);
        cb = cv.u[ci];
        cr = cv.v[ci];
      }
      store(o, convert_sample(local, yrow[sx], cb, cr));
    }
  }
}

// Turns the run-time mode into a template argument once per call. A new mode needs a case here, or
// no pixels would be written for it.
template <class Store>
void convert_any(const DecodedYuvFrame& f, const ChromaView& cv, const SampleConverter& sc, std::uint32_t x0,
                 std::uint32_t y0, std::uint32_t w, std::uint32_t h, Store store) {
  switch (sc.mode) {
    case ConversionMode::Passthrough: return convert_rows<ConversionMode::Passthrough>(f, cv, sc, x0, y0, w, h, store);
    case ConversionMode::IdentityLimited:
      return convert_rows<ConversionMode::IdentityLimited>(f, cv, sc, x0, y0, w, h, store);
    case ConversionMode::FixedPoint: return convert_rows<ConversionMode::FixedPoint>(f, cv, sc, x0, y0, w, h, store);
    case ConversionMode::FloatFull: return convert_rows<ConversionMode::FloatFull>(f, cv, sc, x0, y0, w, h, store);
    case ConversionMode::FloatLimited: return convert_rows<ConversionMode::FloatLimited>(f, cv, sc, x0, y0, w, h, store);
  }
}

}  // namespace

// A single converter and output scaling serve all three planes, so they must share one depth: 8/10
// fails even though each is usable alone. The upper bound matches the 16-bit sample storage.
std::expected<std::uint8_t, HeicDecodeError> check_bit_depth_pair(std::uint8_t luma, std::uint8_t chroma) {
  if (luma != chroma)
    return std::unexpected(invalid(fmt::format("HEIC luma/chroma bit-depth mismatch during PNG conversion: {}/{}", luma, chroma)));
  if (luma == 0 || luma > 16)
    return std::unexpected(invalid(fmt::format("HEIC bit depth {} is outside supported PNG conversion range 1..=16", luma)));
  return luma;
}

std::expected<ChromaView, HeicDecodeError> chroma_sample_views(const DecodedYuvFrame& frame) {
  // Must come before chroma_plane, which fails when U or V is absent. Any chroma planes attached
  // to a Yuv400 frame are ignored.
  if (frame.layout == ChromaLayout::Yuv400) return ChromaView{};
  auto planes = chroma_plane(frame);
  if (!planes) return std::unexpected(planes.error());
  if (auto ok = check_plane_dimensions(*planes->u, planes->width, planes->height, "U"); !ok) return std::unexpected(ok.error());
  if (auto ok = check_plane_dimensions(*planes->v, planes->width, planes->height, "V"); !ok) return std::unexpected(ok.error());
  const std::uint64_t n = std::uint64_t{planes->width} * planes->height;
  if (planes->u->samples.size() != n)
    return std::unexpected(invalid(fmt::format("U plane has {} samples, expected {}", planes->u->samples.size(), n)));
  if (planes->v->samples.size() != n)
    return std::unexpected(invalid(fmt::format("V plane has {} samples, expected {}", planes->v->samples.size(), n)));
  // The view borrows the frame's sample buffers, so the frame must stay alive and unmodified while
  // it is in use.
  return ChromaView{true, planes->width, planes->u->samples.data(), planes->v->samples.data()};
}

std::expected<void, HeicDecodeError> hevc_frame_to_rgba8(const DecodedYuvFrame& f, std::uint32_t x0, std::uint32_t y0,
                                                         std::uint32_t w, std::uint32_t h, std::span<std::uint8_t> out) {
  auto d = check_frame(f);
  if (!d) return std::unexpected(d.error());
  // In 32 bits, x0 = 4294967295 with w = 2 would wrap to 1 and pass as inside the frame.
  const std::uint64_t right = std::uint64_t{x0} + w, bottom = std::uint64_t{y0} + h;
  if (right > f.width || bottom > f.height)
    return std::unexpected(invalid(fmt::format("RGBA8 source region ({},{}) {}x{} exceeds {}x{}", x0, y0, w, h, f.width, f.height)));
  const std::uint64_t n = std::uint64_t{w} * h;
  // Keeps n * 4 below from wrapping, which could make a wrong output size look correct.
  if (n >= (std::uint64_t{1} << 62))
    return std::unexpected(invalid(fmt::format("RGBA8 region output sample count overflow for {}x{}", w, h)));
  if (out.size() != n * 4)
    return std::unexpected(invalid(fmt::format("RGBA8 output has {} samples, expected {}", out.size(), n * 4)));
  auto cv = chroma_sample_views(f);
  if (!cv) return std::unexpected(cv.error());
  const YcbcrCoefficients c = derive_ycbcr_coefficients(f.matrix_coefficients, f.colour_primaries);
  const SampleConverter sc = build_sample_converter(*d, f.limited_range, c, f.layout == ChromaLayout::Yuv420);
  std::uint8_t* p = out.data();
  // Gray 8-bit frames skip the converter, and Y goes straight to R, G and B.
  if (*d == 8 && !cv->has_chroma) {
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint16_t* row = f.y_plane.samples.data() + std::uint64_t{y0 + y} * f.width + x0;
      for (std::uint32_t x = 0; x < w; ++x, p += 4) {
        // Samples are stored in 16 bits and may exceed 255; a bare cast would turn 256 into 0, so
        // they are clamped first.
        const std::uint8_t v = static_cast<std::uint8_t>(std::min<std::uint16_t>(row[x], 255));
        p[0] = p[1] = p[2] = v;
        p[3] = 255;
      }
    }
    return {};
  }
  const std::uint8_t depth = *d;
  // The index is a pixel position in the region, so pixel 3 begins at byte 12.
  convert_any(f, *cv, sc, x0, y0, w, h, [p, depth](std::uint64_t i, Rgb16 rgb) {
    std::uint8_t* q = p + i * 4;
    q[0] = scale_sample_to_8bit(rgb.r, depth);
    q[1] = scale_sample_to_8bit(rgb.g, depth);
    q[2] = scale_sample_to_8bit(rgb.b, depth);
    q[3] = 255;
  });
  return {};
}

std::expected<void, HeicDecodeError> hevc_frame_to_rgba16(const DecodedYuvFrame& f, std::span<std::uint8_t> out) {
  return hevc_frame_region_to_rgba16(f, 0, 0, f.width, f.height, out);
}

std::expected<void, HeicDecodeError> hevc_frame_region_to_rgba16(const DecodedYuvFrame& f, std::uint32_t x0,
                                                                 std::uint32_t y0, std::uint32_t w, std::uint32_t h,
                                                                 std::span<std::uint8_t> out) {
  auto d = check_frame(f);
  if (!d) return std::unexpected(d.error());
  const std::uint64_t right = std::uint64_t{x0} + w, bottom = std::uint64_t{y0} + h;
  if (right > f.width || bottom > f.height)
    return std::unexpected(invalid(fmt::format("RGBA16 source region ({},{}) {}x{} exceeds {}x{}", x0, y0, w, h, f.width, f.height)));
  const std::uint64_t n = std::uint64_t{w} * h;
  // Sizes are compared in bytes but reported in 16-bit samples: a 2x2 region needs 32 bytes, shown
  // as 16 samples.
  if (out.size() != n * 8)
    return std::unexpected(invalid(fmt::format("RGBA16 output has {} samples, expected {}", out.size() / 2, n * 4)));
  auto cv = chroma_sample_views(f);
  if (!cv) return std::unexpected(cv.error());
  const YcbcrCoefficients c = derive_ycbcr_coefficients(f.matrix_coefficients, f.colour_primaries);
  const SampleConverter sc = build_sample_converter(*d, f.limited_range, c, f.layout == ChromaLayout::Yuv420);
  std::uint8_t* p = out.data();
  const std::uint8_t depth = *d;
  // Writing byte by byte gives little-endian output on any host and needs no alignment of the
  // buffer: 0x1234 becomes 0x34, 0x12.
  auto put = [](std::uint8_t* q, std::uint16_t v) {
    q[0] = static_cast<std::uint8_t>(v);
    q[1] = static_cast<std::uint8_t>(v >> 8);
  };
  // Each pixel takes four 2-byte samples, so pixel 3 begins at byte 24. Alpha is the 16-bit
  // maximum whatever the source depth.
  convert_any(f, *cv, sc, x0, y0, w, h, [p, depth, put](std::uint64_t i, Rgb16 rgb) {
    std::uint8_t* q = p + i * 8;
    put(q, widen_sample_to_16bit(rgb.r, depth));
    put(q + 2, widen_sample_to_16bit(rgb.g, depth));
    put(q + 4, widen_sample_to_16bit(rgb.b, depth));
    put(q + 6, 65535);
  });
  return {};
}

}  // namespace avno::heic
