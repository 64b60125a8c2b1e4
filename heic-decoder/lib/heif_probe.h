#pragma once
// The decode entry: the image family from the ftyp brands, the limits that the container and
// the coded headers allow checking, and the size, depth and profile of the primary image after
// its transforms. No sample is decoded. Pure functions of the input bytes.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "heic-decoder/isobmff/grid_items.h"
#include "heic-decoder/lib/heif_decode_error.h"
#include "libs/image/image_error.h"

namespace avno::heic {

enum class ImageFamily : std::uint8_t { Avif = 0, Heif = 1 };

struct ProbedImage {
  std::optional<std::vector<std::uint8_t>> icc_profile;
  std::uint32_t width = 0, height = 0;  // after clean aperture, rotation and mirror
  std::uint8_t bit_depth = 8;
  std::uint8_t output_bits = 8;  // 8: RGBA8, 16: RGBA16
  // The grid-capable parse of the primary item when the probe made it, reused by the decode.
  std::optional<isobmff::HeicPrimaryImage> resolved_hevc_primary;
};

// The brands decide (AVIF before HEIF); the hint only when they name no family.
std::expected<ImageFamily, HeifDecodeError> detect_image_family(std::span<const std::uint8_t> input,
                                                                std::optional<ImageFamily> hint,
                                                                std::optional<std::uint64_t> max_input_bytes);

std::expected<ProbedImage, HeifDecodeError> probe_heif_image(std::span<const std::uint8_t> input,
                                                             std::optional<ImageFamily> hint,
                                                             const image::DecodeGuardrails& guardrails);

// The primary item's ICC profile (embedded, or made from its nclx code points), completed from
// the first tile's colour for a grid; none when unknown.
std::optional<std::vector<std::uint8_t>> primary_icc_profile(std::span<const std::uint8_t> input);

// HEVC properties of `item_id`, refused when the container's primary item is another one.
std::expected<isobmff::HeicPrimaryProperties, HeicDecodeError> parse_primary_heic_properties(
    std::span<const std::uint8_t> input, std::uint32_t item_id);

// The probe's size, depth and output width after the transforms; the profile is moved in.
std::expected<ProbedImage, HeifDecodeError> finish_probe(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                                                         std::span<const isobmff::ItemTransform> transforms,
                                                         std::optional<std::vector<std::uint8_t>> icc);

// PixelCountExceeded when width x height is above max_pixels.
std::expected<void, HeifDecodeError> check_pixel_limit(std::uint32_t width, std::uint32_t height,
                                                       const image::DecodeGuardrails& guardrails);

}  // namespace avno::heic
