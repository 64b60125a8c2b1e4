// The second road for TIFF files the codec layer refused: libtiff's scanline reader for 8- and
// 16-bit grey, grey+alpha, RGB and RGBA, and the merge of the two attempts' errors.
#pragma once

#include <expected>
#include <optional>
#include <span>

#include "libs/image/codec.h"
#include "libs/image/image_error.h"
#include "libs/image/picture.h"

namespace avno::image {

struct TiffFallbackResult {
  Picture picture;
  std::optional<Bytes> profile;
  std::optional<int> orientation;  // 1..8 only
};

// Decodes the first image. too_large above MAX_DECODE_PIXELS pixels or MAX_DECODE_BYTES bytes,
// decode with a message naming the source "<bytes>" otherwise. Thread-safe.
std::expected<TiffFallbackResult, ImageProcessingError> decode_tiff_fallback(std::span<const std::uint8_t> file);

// A size limit of the first attempt wins; two decode errors are joined into one text naming
// both attempts; a too_large of the fallback is returned unchanged.
ImageProcessingError merge_tiff_errors(CodecError first, ImageProcessingError fallback);

}  // namespace avno::image
