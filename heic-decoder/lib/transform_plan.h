#pragma once
// The primary item's clean aperture, rotation and mirror as a plan of steps, each stamped with
// the size of its own input, and the mappings of pixels through it in both directions. Plain
// values; pure functions.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "heic-decoder/isobmff/item_transforms.h"
#include "heic-decoder/lib/heif_decode_error.h"

namespace avno::heic {

// Inclusive pixel bounds of a clean aperture over a width x height image.
struct CleanApertureBounds {
  __int128 left = 0, right = 0, top = 0, bottom = 0;
  std::uint32_t crop_width = 0, crop_height = 0;
};
// Exact in signed 128 bits: the left edge truncated, the top edge rounded, both clamped.
std::expected<CleanApertureBounds, TransformGuardError> clean_aperture_bounds(std::uint32_t width, std::uint32_t height,
                                                                              const isobmff::CleanAperture& clap);

struct TransformStep {
  enum class Kind : std::uint8_t { Crop, Rotate, Mirror } kind = Kind::Crop;
  std::uint32_t in_width = 0, in_height = 0;
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;  // Crop, inclusive
  std::uint16_t degrees = 0;                               // Rotate: 90, 180 or 270 anticlockwise
  bool left_right = false;                                 // Mirror: left and right swap (else top and bottom)
};

struct TransformPlan {
  std::vector<TransformStep> steps;
  std::uint32_t source_width = 0, source_height = 0;
  std::uint32_t output_width = 0, output_height = 0;
};

std::expected<TransformPlan, TransformGuardError> build_transform_plan(std::uint32_t width, std::uint32_t height,
                                                                       std::span<const isobmff::ItemTransform> transforms);
// The output position of a source pixel, none when a crop drops it.
std::expected<std::optional<std::pair<std::uint32_t, std::uint32_t>>, TransformGuardError> map_source_to_destination(
    const TransformPlan& plan, std::uint64_t x, std::uint64_t y);
// The source pixel of an output pixel.
std::expected<std::pair<std::uint32_t, std::uint32_t>, TransformGuardError> map_destination_to_source(
    const TransformPlan& plan, std::uint64_t x, std::uint64_t y);

// The size after the transforms (clean aperture, rotation, mirror) without building a plan's pixels.
std::expected<std::pair<std::uint32_t, std::uint32_t>, TransformGuardError> transformed_size(
    std::uint32_t width, std::uint32_t height, std::span<const isobmff::ItemTransform> transforms);

}  // namespace avno::heic
