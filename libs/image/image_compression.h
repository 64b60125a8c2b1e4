// Attachment pictures: any supported file to one small JPEG.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "libs/image/image_error.h"
#include "libs/image/picture.h"

namespace avno::image {

inline constexpr std::uint32_t ATTACHMENT_MAX_LONG_EDGE = 512;
inline constexpr std::uint8_t ATTACHMENT_JPEG_QUALITY = 85;

// compress_image_for_attachment(file, 512, 85).
std::expected<std::vector<std::uint8_t>, ImageProcessingError> compress_attachment_image(
    std::span<const std::uint8_t> file);

// Decodes (decode errors unchanged), shrinks the long edge to at most `max_long_edge` (never
// enlarges) and encodes a JPEG of `jpeg_quality`, 4:4:4. Thread-safe, no state.
std::expected<std::vector<std::uint8_t>, ImageProcessingError> compress_image_for_attachment(
    std::span<const std::uint8_t> file, std::uint32_t max_long_edge, std::uint8_t jpeg_quality);

// The size rule, the shrink and the encoding; failures are postprocess errors.
std::expected<std::vector<std::uint8_t>, ImageProcessingError> resize_and_encode_jpeg(
    const Rgb8Image& image, std::uint32_t max_long_edge, std::uint8_t jpeg_quality);

// The target size for a picture: unchanged when its long edge fits, otherwise the long edge
// becomes `max_long_edge` and the short one is rounded (halves up), at least 1.
std::pair<std::uint32_t, std::uint32_t> attachment_target_size(std::uint32_t width, std::uint32_t height,
                                                               std::uint32_t max_long_edge);

std::expected<std::vector<std::uint8_t>, ImageProcessingError> encode_jpeg(std::span<const std::uint8_t> pixels,
                                                                           std::uint32_t width, std::uint32_t height,
                                                                           std::uint8_t jpeg_quality);

}  // namespace avno::image
