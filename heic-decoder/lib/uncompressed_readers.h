#pragma once
// The bit layout of an uncompressed (unci) payload and its readers: a cursor that never moves
// past the payload's end, one sample read most significant bit first, the pixel, row and tile
// padding rules, and one reader per interleave type that moves the samples of one tile into
// full-resolution planes (subsampled chroma replicated over its block). Pure functions over
// the cursor and planes they are given.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "heic-decoder/lib/uncompressed_layout.h"

namespace avno::heic {

struct UncompressedPayloadCursor {
  std::span<const std::uint8_t> payload;
  std::uint64_t bit_position = 0;  // bit 0 is the most significant bit of byte 0
  std::uint64_t pixel_start = 0;   // bit position where the current pixel or group began
  std::uint64_t row_start = 0;     // byte index where the current row began
  std::uint64_t tile_start = 0;    // byte index where the current tile began
};

// One plane per kind Monochrome .. Alpha, width x height samples; absent kinds are empty.
using UncompressedPlanes = std::array<std::vector<std::uint16_t>, kUncompressedPlaneKinds>;

// Where a tile lies in the image; plane index (y_origin + y) x image_width + (x_origin + x).
struct UncompressedTileRegion {
  std::uint64_t image_width = 0, tile_width = 0, tile_height = 0, x_origin = 0, y_origin = 0;
};

using UncompressedResult = std::expected<void, UncompressedDecodeError>;

std::expected<std::uint16_t, UncompressedDecodeError> read_payload_sample(UncompressedPayloadCursor& cursor,
                                                                          const UncompressedComponent& component);
UncompressedResult skip_payload_bytes(UncompressedPayloadCursor& cursor, std::uint64_t bytes);
// To the next byte, then to a multiple of `row_align_size` bytes from the row's first byte.
UncompressedResult align_row_end(UncompressedPayloadCursor& cursor, std::uint32_t row_align_size);
// To a multiple of `tile_align_size` bytes from the tile's first byte; 0 does nothing.
UncompressedResult align_tile_end(UncompressedPayloadCursor& cursor, std::uint32_t tile_align_size);
// To exactly `pixel_size` bytes after the pixel's start; 0 does nothing.
UncompressedResult pad_pixel_to_size(UncompressedPayloadCursor& cursor, std::uint32_t pixel_size);

UncompressedResult store_channel_sample(UncompressedPlanes& planes, UncompressedChannelKind kind, std::uint64_t index,
                                        std::uint16_t value);
// The value over the x_factor x y_factor block whose top-left pixel is (x, y).
UncompressedResult store_subsampled_sample(UncompressedPlanes& planes, UncompressedChannelKind kind,
                                           const UncompressedTileRegion& region, std::uint64_t x, std::uint64_t y,
                                           std::uint64_t x_factor, std::uint64_t y_factor, std::uint16_t value);

// One tile of each interleave type (components in decode order).
UncompressedResult read_component_interleave(UncompressedPayloadCursor& cursor,
                                             std::span<const UncompressedComponent> components,
                                             const UncompressedTileRegion& region, UncompressedPlanes& planes,
                                             std::uint32_t row_align_size, std::uint32_t tile_align_size,
                                             std::uint8_t sampling_type, bool align_each_component);
UncompressedResult read_pixel_interleave(UncompressedPayloadCursor& cursor,
                                         std::span<const UncompressedComponent> components,
                                         const UncompressedTileRegion& region, UncompressedPlanes& planes,
                                         std::uint32_t pixel_size, std::uint32_t row_align_size);
UncompressedResult read_mixed_interleave(UncompressedPayloadCursor& cursor,
                                         std::span<const UncompressedComponent> components,
                                         const UncompressedTileRegion& region, UncompressedPlanes& planes,
                                         std::uint8_t sampling_type);
UncompressedResult read_row_interleave(UncompressedPayloadCursor& cursor,
                                       std::span<const UncompressedComponent> components,
                                       const UncompressedTileRegion& region, UncompressedPlanes& planes,
                                       std::uint32_t row_align_size);
UncompressedResult read_multi_y_interleave(UncompressedPayloadCursor& cursor,
                                           std::span<const UncompressedComponent> components,
                                           const UncompressedTileRegion& region, UncompressedPlanes& planes,
                                           std::uint32_t pixel_size, std::uint32_t row_align_size,
                                           std::uint8_t sampling_type);
// The whole payload of tile-component interleave: each component's plane for every tile.
UncompressedResult read_tile_component_interleave(std::span<const std::uint8_t> payload,
                                                  std::span<const UncompressedComponent> components,
                                                  const UncompressedTileLayout& layout, std::uint8_t sampling_type,
                                                  UncompressedPlanes& planes);

}  // namespace avno::heic
