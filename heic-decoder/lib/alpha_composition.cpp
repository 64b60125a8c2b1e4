/*
 * Writes alpha samples into the fourth channel of interleaved RGBA output once plane and buffer
 * are known to fit each other. Both compose functions go through check_output, which runs
 * check_alpha_plane first and then compares the buffer's sample count with four per pixel. The
 * pixel count that comes back bounds the write loop, so a failed check leaves the output as it
 * was.
 */
#include "heic-decoder/lib/alpha_composition.h"

#include <fmt/format.h>

#include "heic-decoder/yuv_transforms/sample_converter.h"

namespace avno::heic {
namespace {

HeicDecodeError invalid(std::string detail) { return HeicDecodeError{InvalidDecodedFrame{std::move(detail)}}; }

// The checks both widths share; `samples` is the output length in samples of its width.
std::expected<std::uint64_t, HeicDecodeError> check_output(std::uint64_t samples, std::uint32_t width,
                                                           std::uint32_t height, const AlphaPlane& alpha,
                                                           const char* name) {
  auto n = check_alpha_plane(alpha, width, height);
  if (!n) return n;
  // Keeps 4 * n within 64 bits; from 2^62 pixels on the product would wrap and the comparison
  // below would mean nothing.
  if (*n >= (std::uint64_t{1} << 62))
    return std::unexpected(invalid(fmt::format("{} alpha composition sample-count overflow for {}x{}", name, width, height)));
  if (samples != 4 * *n)
    return std::unexpected(invalid(fmt::format("{} alpha composition input has {} samples, expected {}", name, samples, 4 * *n)));
  return n;
}

}  // namespace

std::expected<std::uint64_t, HeicDecodeError> check_alpha_plane(const AlphaPlane& alpha, std::uint32_t width,
                                                                std::uint32_t height) {
  if (alpha.width != width || alpha.height != height)
    return std::unexpected(invalid(fmt::format("auxiliary alpha plane dimensions {}x{} do not match primary image {}x{}",
                                               alpha.width, alpha.height, width, height)));
  if (alpha.bit_depth < 1 || alpha.bit_depth > 16)
    return std::unexpected(invalid(fmt::format("auxiliary alpha bit depth {} is outside supported range 1..=16", alpha.bit_depth)));
  // Widening before the multiplication keeps it exact, since the product of two 32-bit values fits
  // in 64 bits. A zero side gives 0, which an empty plane satisfies.
  const std::uint64_t n = std::uint64_t{width} * height;
  if (alpha.samples.size() != n)
    return std::unexpected(invalid(fmt::format("auxiliary alpha plane has {} samples, expected {}", alpha.samples.size(), n)));
  return n;
}

std::expected<void, HeicDecodeError> compose_alpha_rgba8(std::span<std::uint8_t> rgba, std::uint32_t width,
                                                         std::uint32_t height, const AlphaPlane& alpha) {
  auto n = check_output(rgba.size(), width, height, alpha, "RGBA8");
  if (!n) return std::unexpected(n.error());
  for (std::uint64_t i = 0; i < *n; ++i) rgba[4 * i + 3] = scale_sample_to_8bit(alpha.samples[i], alpha.bit_depth);
  return {};
}

std::expected<void, HeicDecodeError> compose_alpha_rgba16(std::span<std::uint8_t> rgba, std::uint32_t width,
                                                          std::uint32_t height, const AlphaPlane& alpha) {
  auto n = check_output(rgba.size() / 2, width, height, alpha, "RGBA16");
  if (!n) return std::unexpected(n.error());
  // Halving the byte count rounds down, so 49 bytes for 2x3 pixels pass the check above as 24
  // samples; the odd byte is caught here.
  if (rgba.size() % 2 != 0)
    return std::unexpected(invalid(fmt::format("RGBA16 alpha composition input has {} samples, expected {}", rgba.size() / 2, 4 * *n)));
  for (std::uint64_t i = 0; i < *n; ++i) {
    const std::uint16_t a = widen_sample_to_16bit(alpha.samples[i], alpha.bit_depth);
    // A pixel takes 8 bytes with alpha in the last two. A 10-bit 512 widens to 32800 (0x8020),
    // stored as 0x20, then 0x80.
    rgba[8 * i + 6] = static_cast<std::uint8_t>(a & 0xFF);
    rgba[8 * i + 7] = static_cast<std::uint8_t>(a >> 8);
  }
  return {};
}

}  // namespace avno::heic
