/*
 * Turns an encoded picture into a small JPEG in three steps: decode, shrink to the target size,
 * encode. The size rule is a pure function used both by the decoder, through a callback, and by
 * the code after it, so the two agree on the final dimensions. The decoder may hand back a whole,
 * reduced or already shrunk picture, and each takes its own path to the shared encoder. No state
 * is kept between calls.
 */
#include "libs/image/image_compression.h"

#include <algorithm>
#include <fmt/format.h>

#include "libs/image/codec.h"
#include "libs/image/decode.h"
#include "libs/image/resize.h"

namespace avno::image {

std::expected<std::vector<std::uint8_t>, ImageProcessingError> compress_attachment_image(
    std::span<const std::uint8_t> file) {
  return compress_image_for_attachment(file, ATTACHMENT_MAX_LONG_EDGE, ATTACHMENT_JPEG_QUALITY);
}

std::expected<std::vector<std::uint8_t>, ImageProcessingError> compress_image_for_attachment(
    std::span<const std::uint8_t> file, std::uint32_t max_long_edge, std::uint8_t jpeg_quality) {
  // Checked before decoding, so a zero edge is reported even when the file is corrupt too.
  if (max_long_edge == 0) return std::unexpected(ImageProcessingError::postprocess("max long edge must be greater than zero"));
  // Decoding may stop at twice the target (JPEG's DCT scaling); the target still comes from the
  // full size, so the result has the size a full decode would give.
  std::pair<std::uint32_t, std::uint32_t> full{0, 0};
  // Doubling an edge above 0x7FFFFFFF would wrap in 32 bits, so 0 is passed instead.
  const std::uint32_t keep = max_long_edge > 0x7FFFFFFFu ? 0 : max_long_edge * 2;
  const ShrinkTarget target = [max_long_edge](std::uint32_t w, std::uint32_t h) {
    return attachment_target_size(w, h, max_long_edge);
  };
  auto decoded = decode_image_for_shrink(file, keep, &full, &target);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // A size still at 0 means the decoder reported none; the decoded size then counts as the full
  // one.
  if (full.first == 0 || full.second == 0 || (full.first == decoded->width && full.second == decoded->height)) {
    return resize_and_encode_jpeg(*decoded, max_long_edge, jpeg_quality);
  }
  // Rounding makes the full size matter: 4000x11 gives 512x1, but the same picture decoded at
  // 2000x6 would give 512x2.
  const auto [tw, th] = attachment_target_size(full.first, full.second, max_long_edge);
  // Shrunk while it was decoded.
  if (decoded->width == tw && decoded->height == th) return encode_jpeg(decoded->pixels, tw, th, jpeg_quality);
  auto shrunk = resize_lanczos3_rgb8(decoded->pixels, decoded->width, decoded->height, tw, th);
  if (!shrunk) return std::unexpected(ImageProcessingError::postprocess("failed to resize image: " + shrunk.error()));
  return encode_jpeg(*shrunk, tw, th, jpeg_quality);
}

std::pair<std::uint32_t, std::uint32_t> attachment_target_size(std::uint32_t width, std::uint32_t height,
                                                               std::uint32_t max_long_edge) {
  // A 0x0 picture returns here, so the division below never sees a zero divisor.
  const std::uint64_t longest = std::max(width, height);
  if (longest <= max_long_edge) return {width, height};
  auto side = [&](std::uint64_t s) {
    // Adding half the divisor rounds to nearest: 1536x1024 at 512 gives (512 * 1024 + 768) / 1536
    // = 341. The long edge comes out as exactly max_long_edge.
    const std::uint64_t v = (static_cast<std::uint64_t>(max_long_edge) * s + longest / 2) / longest;
    // A thin strip would otherwise vanish: 10000x1 at 512 gives 5512 / 10000 = 0, raised to 1.
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(v, 1));
  };
  return {side(width), side(height)};
}

std::expected<std::vector<std::uint8_t>, ImageProcessingError> resize_and_encode_jpeg(
    const Rgb8Image& image, std::uint32_t max_long_edge, std::uint8_t jpeg_quality) {
  if (max_long_edge == 0) return std::unexpected(ImageProcessingError::postprocess("max long edge must be greater than zero"));
  if (image.width == 0 || image.height == 0) {
    return std::unexpected(ImageProcessingError::postprocess("cannot compress image with zero width or height"));
  }
  const auto [tw, th] = attachment_target_size(image.width, image.height, max_long_edge);
  if (tw == image.width && th == image.height) return encode_jpeg(image.pixels, tw, th, jpeg_quality);
  // Only the resize path needs this check, as encode_jpeg tests the length itself.
  if (image.pixels.size() != static_cast<std::uint64_t>(image.width) * image.height * 3) {
    return std::unexpected(ImageProcessingError::postprocess(
        "failed to create resize source image: buffer length does not match the image size"));
  }
  auto shrunk = resize_lanczos3_rgb8(image.pixels, image.width, image.height, tw, th);
  if (!shrunk) return std::unexpected(ImageProcessingError::postprocess("failed to resize image: " + shrunk.error()));
  return encode_jpeg(*shrunk, tw, th, jpeg_quality);
}

std::expected<std::vector<std::uint8_t>, ImageProcessingError> encode_jpeg(std::span<const std::uint8_t> pixels,
                                                                           std::uint32_t width, std::uint32_t height,
                                                                           std::uint8_t jpeg_quality) {
  // Widened before multiplying: 40000x40000x3 is 4.8 billion, too large for 32 bits.
  const std::uint64_t expected = static_cast<std::uint64_t>(width) * height * 3;
  if (pixels.size() != expected) {
    return std::unexpected(ImageProcessingError::postprocess(
        fmt::format("invalid RGB buffer length {}, expected {} for {}x{}", pixels.size(), expected, width, height)));
  }
  auto jpeg = encode_jpeg_rgb8(pixels, width, height, jpeg_quality);
  if (!jpeg) return std::unexpected(ImageProcessingError::postprocess("failed to encode JPEG: " + jpeg.error()));
  return std::move(*jpeg);
}

}  // namespace avno::image
