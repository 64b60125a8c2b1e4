#pragma once
// The AVIF family's probe and pixel decode: the primary AV1 item's size after its transforms,
// depth and profile without decoding, then its picture decoded and written into the caller's
// RGBA8 or RGBA16 buffer (16-bit samples little-endian) with its alpha and transforms. Pixels
// are fetched one by one through the transform plan, unless a transform would move subsampled
// chroma off its grid; then the planes are widened and go the HEIC writers' way.

#include <cstdint>
#include <expected>
#include <span>

#include "heic-decoder/lib/heif_probe.h"

namespace avno::heic {

std::expected<ProbedImage, HeifDecodeError> probe_avif_image(std::span<const std::uint8_t> input,
                                                             const image::DecodeGuardrails& guardrails);
std::expected<void, HeifDecodeError> decode_avif_storage(std::span<const std::uint8_t> input,
                                                         const image::DecodeGuardrails& guardrails, bool rgba16,
                                                         std::span<std::uint8_t> out);

}  // namespace avno::heic
