#include "libs/image/tiff_jpeg_strips.h"

#include <fmt/format.h>

#include <algorithm>

#include "libs/image/jpeg_scans.h"

namespace avno::image {

std::optional<std::string> refuse_jpeg_strips(TIFF* tif, std::span<const std::uint8_t> file) {
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression != COMPRESSION_JPEG) return std::nullopt;
  const bool tiled = TIFFIsTiled(tif) != 0;
  const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (std::uint32_t i = 0; i < count; ++i) {
    int failed = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &failed);
    const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, i, &failed);
    // libtiff refuses a strip it cannot read whole; what it can read is checked.
    if (failed != 0 || offset >= file.size()) continue;
    const auto stream = file.subspan(
        static_cast<std::size_t>(offset),
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes, file.size() - offset)));
    if (auto refused = check_jpeg_stream(stream)) {
      return describe(*refused,
                      fmt::format("{} {} of the TIFF file", tiled ? "tile" : "strip", i + 1));
    }
  }
  return std::nullopt;
}

}  // namespace avno::image
