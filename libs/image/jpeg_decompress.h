// The pixel decode of a JPEG file through libjpeg, which tells its warnings apart: those that
// mean picture data is missing (the data ends before the picture does, a damaged segment) fail
// the decode, those that lose nothing (stray bytes before a marker, a missing end marker after
// the last scan) are ignored. Each scan is checked as it begins (jpeg_scans.h).
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "libs/image/codec.h"
#include "libs/image/jpeg_scans.h"

namespace avno::image {

enum class JpegSamples { grey, rgb, cmyk };

// What the frame header says; `samples` is how the pixels are asked for (YCCK as CMYK, every
// other colour space as RGB).
struct JpegHeader {
  std::uint32_t width = 0, height = 0;
  JpegSamples samples = JpegSamples::rgb;
  // What the decode allocates besides its output: a file of several scans (progressive) is held
  // whole as coefficients at full size, whatever the output scale, until its last scan. 0 for a
  // file of one scan, which is decoded a row of blocks at a time.
  std::uint64_t coefficient_bytes = 0;
};

// The header of `file`. A file that ends before its picture starts is refused as cut short,
// not with whatever error its missing data leads to. Errors as for decompress_jpeg.
std::expected<JpegHeader, CodecError> read_jpeg_header(std::span<const std::uint8_t> file);

// Decodes `file` at the DCT scale num/denom into `out`, rows top to bottom of width x the
// samples' channel count bytes each, where width and height are the scaled size the caller
// computed; a decode of another size is an error, and so is a file whose scans JpegFileCheck
// refuses, stopped before that scan's data is walked. Errors are decoding errors whose text
// starts with "JPEG: ". Thread-safe: each call has its own decoder.
std::expected<void, CodecError> decompress_jpeg(std::span<const std::uint8_t> file, JpegSamples samples,
                                                std::uint32_t scale_num, std::uint32_t scale_denom,
                                                std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> out);

}  // namespace avno::image
