#pragma once
// Rotations and mirrors composed into one affine map of source pixels to output pixels, so that
// a writer places each pixel in one step instead of walking the transform list. Plain values;
// pure functions.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "heic-decoder/isobmff/item_transforms.h"
#include "heic-decoder/lib/heif_decode_error.h"

namespace avno::heic {

// Output column = x_from_source_x * sx + x_from_source_y * sy + x_offset, output row likewise;
// each coefficient pair holds exactly one +1 or -1.
struct OrientationMap {
  std::uint64_t source_width = 0, source_height = 0;
  std::uint64_t output_width = 0, output_height = 0;
  std::int64_t x_from_source_x = 1, x_from_source_y = 0, x_offset = 0;
  std::int64_t y_from_source_x = 0, y_from_source_y = 1, y_offset = 0;
  std::uint32_t source_width_u32 = 0, source_height_u32 = 0;
  std::uint32_t output_width_u32 = 0, output_height_u32 = 0;

  std::pair<std::uint64_t, std::uint64_t> map(std::uint64_t sx, std::uint64_t sy) const {
    const auto x = static_cast<std::int64_t>(sx), y = static_cast<std::int64_t>(sy);
    return {static_cast<std::uint64_t>(x_from_source_x * x + x_from_source_y * y + x_offset),
            static_cast<std::uint64_t>(y_from_source_x * x + y_from_source_y * y + y_offset)};
  }
};

// None when a clean aperture is present (it drops pixels) or when nothing changes the image;
// an angle that is not a multiple of 90 is refused.
std::expected<std::optional<OrientationMap>, TransformGuardError> build_orientation_map(
    std::uint32_t width, std::uint32_t height, std::span<const isobmff::ItemTransform> transforms);

}  // namespace avno::heic
