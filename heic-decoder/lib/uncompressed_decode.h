#pragma once
// Uncompressed (unci) images decoded into one full-resolution plane of 16-bit samples per
// channel kind, then served pixel by pixel as R, G, B, A at the image's output bit depth. The
// decoded subset: unsigned components of 1 to 16 bits, big-endian packing without blocks,
// monochrome, RGB or YCbCr (each with optional alpha and padding), no subsampling, 4:2:2 or
// 4:2:0, interleave types 0 to 5, tiles and the row, pixel and tile alignments. Everything else
// is refused with UnsupportedFeature naming the field. Pure functions; safe on any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "heic-decoder/isobmff/primary_item.h"
#include "heic-decoder/lib/uncompressed_readers.h"
#include "heic-decoder/yuv_transforms/sample_converter.h"

namespace avno::heic {

// Per kind Monochrome .. Alpha: present, the depth of its component, how many components.
struct UncompressedChannelMap {
  std::array<bool, kUncompressedPlaneKinds> present{};
  std::array<std::uint8_t, kUncompressedPlaneKinds> bit_depth{};
  std::array<std::uint8_t, kUncompressedPlaneKinds> count{};
};

// The components in decode order with the sampling and interleave they decode with.
struct ResolvedUncompressedComponents {
  std::vector<UncompressedComponent> components;
  std::uint8_t sampling_type = 0, interleave_type = 0;
};

// A decoded image, owned by the caller.
struct UncompressedImage {
  UncompressedPlanes planes;  // present kinds hold width x height samples at their own depth
  std::optional<std::vector<std::uint8_t>> icc_profile;
  std::optional<SampleConverter> converter;  // YCbCr channel sets only
  std::array<bool, kUncompressedPlaneKinds> present{};
  std::array<std::uint8_t, kUncompressedPlaneKinds> bit_depth{};
  std::uint32_t width = 0, height = 0;
  std::uint16_t output_max = 255;
  bool monochrome = false, ycbcr = false;
  std::uint8_t output_bit_depth = 8;
};

// The whole decode of the file's primary unci item; nothing partial on failure.
std::expected<UncompressedImage, UncompressedDecodeError> decode_uncompressed_image(std::span<const std::uint8_t> input);

std::expected<ResolvedUncompressedComponents, UncompressedDecodeError> resolve_uncompressed_components(
    const isobmff::UncompressedPrimaryProperties& properties);
std::expected<UncompressedChannelMap, UncompressedDecodeError> map_uncompressed_channels(
    std::span<const UncompressedComponent> components, std::uint8_t interleave_type);
// All present kinds of one depth give it; else 16 when one is above 8, else 8.
std::expected<std::uint8_t, UncompressedDecodeError> uncompressed_output_bit_depth(
    const std::array<bool, kUncompressedPlaneKinds>& present,
    const std::array<std::uint8_t, kUncompressedPlaneKinds>& bit_depth);

// The coefficients of an nclx matrix code, or the refused code (8, 11, 14, 16).
std::expected<YcbcrCoefficients, std::uint16_t> uncompressed_matrix_coefficients(std::uint16_t matrix_coefficients,
                                                                                 std::uint16_t colour_primaries);
// The converter of a YCbCr item: the 8-bit integer mode only for 4:2:0 (sampling_type 2).
SampleConverter build_uncompressed_sample_converter(std::uint8_t bit_depth, bool limited_range,
                                                    std::uint8_t sampling_type, const YcbcrCoefficients& coefficients);

// 2^depth - 1 for depths 1 to 16.
std::expected<std::uint16_t, UncompressedDecodeError> output_sample_max(std::uint8_t bit_depth);
// A sample between depths: bit replication when widening, rounded division when narrowing.
std::expected<std::uint16_t, UncompressedDecodeError> rescale_sample_depth(std::uint16_t value, std::uint8_t source_depth,
                                                                           std::uint8_t target_depth, const char* name);

struct UncompressedRgba {
  std::uint16_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const UncompressedRgba&) const = default;
};
// The pixel at index y x width + x, each sample at the output bit depth.
std::expected<UncompressedRgba, UncompressedDecodeError> uncompressed_pixel_rgba(const UncompressedImage& image,
                                                                                  std::uint64_t index);

}  // namespace avno::heic
