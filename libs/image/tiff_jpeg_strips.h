// The strips (or tiles) of a TIFF file, checked before libtiff decodes them. libtiff reads each
// strip whole, copied out of the file, however many strips name the same bytes: 83,000 strips on
// one stream of 500 KB held a thread for half a minute. Its JPEG codec hands each strip to
// libjpeg with its own error manager, whose warnings of an invalid progression cannot stop it,
// and bounds only the scans of each strip: 900 strips of 99 scans took 18 s.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace avno::image {

struct TiffStripCheck {
  // Why the file is refused, in words; none when libtiff may decode it.
  std::optional<std::string> refusal;
  // The bytes the walk through the JPEG streams read: strips of the same bytes share one walk.
  std::uint64_t walked = 0;
};

// Refuses a file whose strips or tiles name, all together, more than a few times the bytes of
// `file` (the bytes `tif` reads) besides what each may name at the cost of decoding it (a
// sixteenth of what it decodes to, all of it uncompressed), as strips that share a blank
// stream do. Of a JPEG-compressed file also: the first strip or tile (in their order) whose
// stream JpegScanCheck refuses, or whose scans take the picture past its budget of work
// (jpeg_scans.h), and strips or tiles whose bytes overlap without being the same. The budget is
// what the distinct streams' frames hold, each as far as its strip or tile reaches, and one
// sequential pass over its place for each strip that names a stream again; every strip is
// charged its set-up as well as its scans: strips that name one stream of many scans again and
// again spend what the others bring. Each byte of `file` is walked at most once.
TiffStripCheck check_tiff_strips(TIFF* tif, std::span<const std::uint8_t> file);

}  // namespace avno::image
