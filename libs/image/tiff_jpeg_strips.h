// The JPEG data of a JPEG-compressed TIFF file, checked before libtiff decodes it. libtiff's JPEG
// codec hands each strip (or tile) to libjpeg with its own error manager, whose warnings of an
// invalid progression cannot stop it, and bounds only the scans of each strip, while any number
// of strips may point at one stream: 900 strips of 99 scans took 18 s.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace avno::image {

// The refusal of the first strip or tile (in their order) whose stream JpegScanCheck refuses, or
// whose scans take the picture past its budget of work (jpeg_scans.h), which all its strips or
// tiles share; also of strips or tiles whose bytes overlap without being the same. Each byte of
// `file` (the bytes `tif` reads) is walked at most once: strips of the same bytes share one walk.
// None for a file of another compression.
std::optional<std::string> refuse_jpeg_strips(TIFF* tif, std::span<const std::uint8_t> file);

}  // namespace avno::image
