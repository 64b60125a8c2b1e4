/*
 * Gives every luma sample its own chroma pair and, for limited-range input, stretches the result
 * to full range. The interpolation step validates layout, region and plane sizes first, then
 * copies luma and filters U and V separately into a new frame. The wrapper around it settles
 * unspecified colour codes and only then requantizes, because the matrix is chosen from those
 * codes. Requantization rewrites its frame in place, going through RGB unless the matrix code is
 * 0, and the caller's input frame stays untouched because only the new frame is passed on.
 */
#include "heic-decoder/chroma_upsampling/chroma_upsampling.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "heic-decoder/yuv_transforms/matrix_coefficients.h"

namespace avno::heic {
namespace {

HeicDecodeError invalid(std::string detail) { return HeicDecodeError{InvalidDecodedFrame{std::move(detail)}}; }

// The neighbour of chroma index c for output index k: the next sample for odd k, the previous
// one for even k, the sample itself at the edges.
std::uint32_t neighbour(std::uint32_t k, std::uint32_t c, std::uint32_t size) {
  // The clamp repeats the last sample at the far edge: with size 2, k = 3 gives c = 1 and min(2,
  // 1) = 1. For even k above 0, c = k / 2 is at least 1, so c - 1 cannot wrap; k = 0 needs its own
  // case.
  if (k & 1u) return std::min(c + 1, size - 1);
  return k == 0 ? 0 : c - 1;
}

}  // namespace

std::expected<SamplePlane, HeicDecodeError> upsample_plane_bilinear(const SamplePlane& plane,
                                                                    const PlaneRegion& region,
                                                                    std::uint32_t vertical_factor, const char* name) {
  // The row pointers below assume width * height samples. The product is formed in 64 bits so that
  // large dimensions cannot wrap into a matching size.
  if (plane.samples.size() != std::uint64_t{plane.width} * plane.height)
    return std::unexpected(invalid(fmt::format("{} plane has {} samples, expected {}x{}", name, plane.samples.size(),
                                               plane.width, plane.height)));
  SamplePlane out;
  out.width = region.width;
  out.height = region.height;
  try {
    out.samples.reserve(std::uint64_t{region.width} * region.height);
  } catch (const std::bad_alloc&) {
    return std::unexpected(HeicDecodeError{AllocationFailed{"bilinear chroma upsampling"}});
  }
  const std::uint32_t pw = plane.width;
  for (std::uint32_t j = region.top; j < region.top + region.height; ++j) {
    std::uint32_t r = j, rn = j;
    // With factor 1 both row pointers stay on row j, so the vertical weights merge and only the
    // 3:1 horizontal blend remains. With factor 2, output row 1 reads chroma row 0 and leans
    // towards row 1.
    if (vertical_factor == 2) {
      r = j / 2;
      rn = neighbour(j, r, plane.height);
    }
    const std::uint16_t* row = plane.samples.data() + std::uint64_t{r} * pw;
    const std::uint16_t* next = plane.samples.data() + std::uint64_t{rn} * pw;
    for (std::uint32_t k = region.left; k < region.left + region.width; ++k) {
      const std::uint32_t c = k / 2, cn = neighbour(k, c, pw);
      // The weights are the product of a 3:1 blend in each direction and add up to 16; the added 8
      // rounds to nearest. For a single chroma row 10, 20 and k = 1 the sum is 90 + 60 + 30 + 20 +
      // 8 = 208, giving 13. Even with all samples at 65535 the sum fits in 32 bits and the result
      // in 16.
      const std::uint32_t sum = 9u * row[c] + 3u * row[cn] + 3u * next[c] + next[cn] + 8u;
      out.samples.push_back(static_cast<std::uint16_t>(sum / 16u));
    }
  }
  return out;
}

std::expected<DecodedYuvFrame, HeicDecodeError> interpolate_chroma_bilinear(const DecodedYuvFrame& frame,
                                                                            const PlaneRegion& region) {
  std::uint32_t factor = 0;
  if (frame.layout == ChromaLayout::Yuv420) factor = 2;
  if (frame.layout == ChromaLayout::Yuv422) factor = 1;
  if (factor == 0)
    return std::unexpected(invalid(std::string("bilinear chroma upsampling requires subsampled chroma, got ") +
                                   layout_name(frame.layout)));
  std::uint32_t right = 0, bottom = 0;
  // The additions are checked for wrap before the comparison: left 4294967295 plus width 2 would
  // become 1 and pass as inside the image. The filter's loop bounds repeat these sums and depend
  // on this check.
  if (__builtin_add_overflow(region.left, region.width, &right) ||
      __builtin_add_overflow(region.top, region.height, &bottom) || right > frame.width || bottom > frame.height)
    return std::unexpected(invalid(fmt::format("{}x{} upsampling region at ({}, {}) exceeds {}x{} image",
                                               region.width, region.height, region.left, region.top, frame.width,
                                               frame.height)));
  // The region was checked against the frame's dimensions, so the planes must agree with those
  // dimensions before the region can be used to index them.
  if (auto ok = check_plane_dimensions(frame.y_plane, frame.width, frame.height, "Y"); !ok)
    return std::unexpected(ok.error());
  auto chroma = chroma_plane(frame);
  if (!chroma) return std::unexpected(chroma.error());
  for (auto [plane, name] : {std::pair{chroma->u, "U"}, std::pair{chroma->v, "V"}})
    if (auto ok = check_plane_dimensions(*plane, chroma->width, chroma->height, name); !ok)
      return std::unexpected(ok.error());

  DecodedYuvFrame out;
  auto y = copy_plane_region(frame.y_plane.samples, frame.y_plane.width, region, "Y");
  if (!y) return std::unexpected(y.error());
  auto u = upsample_plane_bilinear(*chroma->u, region, factor, "U");
  if (!u) return std::unexpected(u.error());
  auto v = upsample_plane_bilinear(*chroma->v, region, factor, "V");
  if (!v) return std::unexpected(v.error());
  out.y_plane = std::move(*y);
  out.u_plane = std::move(*u);
  out.v_plane = std::move(*v);
  out.width = region.width;
  out.height = region.height;
  out.layout = ChromaLayout::Yuv444;
  out.luma_bit_depth = frame.luma_bit_depth;
  out.chroma_bit_depth = frame.chroma_bit_depth;
  out.limited_range = frame.limited_range;
  out.matrix_coefficients = frame.matrix_coefficients;
  out.colour_primaries = frame.colour_primaries;
  return out;
}

std::expected<DecodedYuvFrame, HeicDecodeError> upsample_chroma_bilinear(const DecodedYuvFrame& frame,
                                                                         const PlaneRegion& region) {
  auto out = interpolate_chroma_bilinear(frame, region);
  if (!out) return out;
  // Code 2 means unspecified. Both codes are settled before requantization, since matrix_for reads
  // them, and they are settled for full-range frames too.
  if (out->matrix_coefficients == 2) out->matrix_coefficients = 6;
  if (out->colour_primaries == 2) out->colour_primaries = 1;
  // A full-range frame skips this step and with it the bit-depth and matrix refusals, so it can
  // succeed with codes that a limited-range frame cannot use.
  if (out->limited_range)
    if (auto ok = requantize_to_full_range(*out); !ok) return std::unexpected(ok.error());
  return out;
}

namespace {

// At 8 bits, luma 235 becomes (235 - 16) * 1.1689, about 255.99, which quantize clamps to 255. A
// chroma distance of 112 from the midpoint becomes about 128.
constexpr float kLumaScale = 1.1689f;
constexpr float kChromaScale = 1.1429f;

// The defaults are used when matrix_for finds no usable weights. The luma encoding row adds up to
// 1 and each chroma encoding row to 0, so equal R, G and B give chroma at its midpoint; changed
// coefficients must keep those sums.
struct Matrix {
  float r_cr = 1.402f, g_cb = -0.344136f, g_cr = -0.714136f, b_cb = 1.772f;  // decoding
  float y_r = 0.299f, y_g = 0.587f, y_b = 0.114f;                            // encoding
  float cb_r = -0.168736f, cb_g = -0.331264f, cb_b = 0.5f;
  float cr_r = 0.5f, cr_g = -0.418688f, cr_b = -0.081312f;
};

Matrix matrix_for(std::uint16_t matrix_coefficients, std::uint16_t colour_primaries) {
  Matrix m;
  const auto w = kr_kb_for_matrix_coefficients(matrix_coefficients, colour_primaries);
  if (!w || (w->first == 0 && w->second == 0)) return m;
  const float kr = w->first, kb = w->second, kg = 1 - kr - kb;
  const float s = kr + kb - 1;
  // s equals -kg, so a zero green weight would divide by zero here; the default decoding row is
  // kept in that case. With kr = 0.299 and kb = 0.114, s is -0.587 and g_cr is 2 * 0.299 * 0.701 /
  // -0.587, about -0.714.
  if (s != 0) {
    m.r_cr = 2 * (1 - kr);
    m.b_cb = 2 * (1 - kb);
    m.g_cr = 2 * kr * (1 - kr) / s;
    m.g_cb = 2 * kb * (1 - kb) / s;
  }
  m.y_r = kr, m.y_g = kg, m.y_b = kb;
  m.cb_r = -kr / (2 * (1 - kb)), m.cb_g = -kg / (2 * (1 - kb)), m.cb_b = 0.5f;
  m.cr_r = 0.5f, m.cr_g = -kg / (2 * (1 - kr)), m.cr_b = -kb / (2 * (1 - kr));
  return m;
}

// Add 0.5, truncate toward zero, clamp to 0..max; not-a-number becomes 0.
std::uint16_t quantize(float x, float max) {
  const float v = x + 0.5f;
  // The negated test also catches not-a-number, for which v <= 0 would be false. Both range checks
  // come before the cast because converting an out-of-range float to an integer is undefined.
  if (!(v > 0)) return 0;
  if (v >= max) return static_cast<std::uint16_t>(max);
  return static_cast<std::uint16_t>(v);
}

}  // namespace

std::expected<void, HeicDecodeError> requantize_to_full_range(DecodedYuvFrame& frame) {
  if (frame.luma_bit_depth != frame.chroma_bit_depth)
    return std::unexpected(invalid(fmt::format("HEIC luma/chroma bit-depth mismatch during PNG conversion: {}/{}",
                                               frame.luma_bit_depth, frame.chroma_bit_depth)));
  const unsigned n = frame.luma_bit_depth;
  // This range keeps the shifts below valid and the largest sample value within 16 bits.
  if (n < 1 || n > 16)
    return std::unexpected(invalid(fmt::format("HEIC bit depth {} is outside supported PNG conversion range 1..=16", n)));
  const std::uint16_t mc = frame.matrix_coefficients;
  // No weights exist for these codes, so without this refusal matrix_for would quietly apply its
  // defaults. It happens before any sample is written.
  if (mc == 8 || mc == 11 || mc == 14 || mc == 16)
    return std::unexpected(HeicDecodeError{UnsupportedMatrixCoefficients{mc}});
  // The offset follows the bit depth: 16 at 8 bits, 16 << 2 = 64 at 10 bits, 16 >> 2 = 4 at 6
  // bits.
  const float luma_offset = n >= 8 ? static_cast<float>(16u << (n - 8)) : static_cast<float>(16u >> (8 - n));
  const float chroma_offset = static_cast<float>(1u << (n - 1));
  const float max = static_cast<float>((1u << n) - 1u);
  if (!frame.u_plane || !frame.v_plane) return std::unexpected(invalid("4:4:4 requantization requires chroma planes"));
  auto& ys = frame.y_plane.samples;
  auto& us = frame.u_plane->samples;
  auto& vs = frame.v_plane->samples;
  // Index i is treated as one pixel across the three planes, so their lengths must match.
  if (ys.size() != us.size() || ys.size() != vs.size())
    return std::unexpected(invalid(fmt::format("4:4:4 planes have {}/{}/{} samples", ys.size(), us.size(), vs.size())));
  if (mc == 0) {
    // G, B and R all use the luma range, so all three take the luma scale.
    for (std::size_t i = 0; i < ys.size(); ++i) {
      ys[i] = quantize((ys[i] - luma_offset) * kLumaScale, max);
      us[i] = quantize((us[i] - luma_offset) * kLumaScale, max);
      vs[i] = quantize((vs[i] - luma_offset) * kLumaScale, max);
    }
  } else {
    const Matrix m = matrix_for(mc, frame.colour_primaries);
    for (std::size_t i = 0; i < ys.size(); ++i) {
      const float y = (ys[i] - luma_offset) * kLumaScale;
      const float cb = (us[i] - chroma_offset) * kChromaScale;
      const float cr = (vs[i] - chroma_offset) * kChromaScale;
      // RGB is rounded and clamped before it is encoded again, so colours outside the RGB range
      // are clipped here. Limited black 16, 128, 128 becomes RGB 0, 0, 0 and returns as 0, 128,
      // 128.
      const float r = quantize(y + m.r_cr * cr, max);
      const float g = quantize(y + m.g_cb * cb + m.g_cr * cr, max);
      const float b = quantize(y + m.b_cb * cb, max);
      ys[i] = quantize(m.y_r * r + m.y_g * g + m.y_b * b, max);
      us[i] = quantize(m.cb_r * r + m.cb_g * g + m.cb_b * b + chroma_offset, max);
      vs[i] = quantize(m.cr_r * r + m.cr_g * g + m.cr_b * b + chroma_offset, max);
    }
  }
  // The function does not read this flag itself, so a second call would stretch the samples again;
  // callers rely on the cleared flag to avoid that.
  frame.limited_range = false;
  return {};
}

}  // namespace avno::heic
