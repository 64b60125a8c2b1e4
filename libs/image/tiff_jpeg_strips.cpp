#include "libs/image/tiff_jpeg_strips.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "libs/image/jpeg_scans.h"

namespace avno::image {
namespace {

std::uint64_t round_up(std::uint64_t v, std::uint64_t m) {
  return m == 0 ? v : (v + m - 1) / m * m;
}

// The picture the strips or tiles make together, as far as they cover it (whole tiles, whole
// strips): its components are the samples of a pixel, or of a plane when each plane has strips
// of its own, the luma subsampled as the YCbCr tags say.
JpegFrame covered_picture(TIFF* tif, bool tiled) {
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  std::uint64_t across = width, down = height;
  if (tiled) {
    std::uint32_t tile_width = 0, tile_height = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
    across = round_up(across, tile_width), down = round_up(down, tile_height);
  } else {
    std::uint32_t rows = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    if (rows < height) down = round_up(down, rows);
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  JpegFrame picture;
  picture.width = static_cast<std::uint32_t>(std::min(across, kMax));
  picture.height = static_cast<std::uint32_t>(std::min(down, kMax));
  std::uint16_t samples = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  picture.components.resize(std::max<std::uint16_t>(samples, 1));
  if (planar == PLANARCONFIG_CONTIG && photometric == PHOTOMETRIC_YCBCR) {
    std::uint16_t h = 1, v = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
    picture.components[0].h = std::max<int>(h, 1), picture.components[0].v = std::max<int>(v, 1);
  }
  return picture;
}

struct Strile {
  std::uint64_t offset = 0, bytes = 0;
  std::uint32_t index = 0;
};

}  // namespace

std::optional<std::string> refuse_jpeg_strips(TIFF* tif, std::span<const std::uint8_t> file) {
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression != COMPRESSION_JPEG) return std::nullopt;
  const bool tiled = TIFFIsTiled(tif) != 0;
  const char* kind = tiled ? "tile" : "strip";
  auto subject = [&](std::uint32_t i) {
    return fmt::format("{} {} of the TIFF file", kind, i + 1);
  };
  const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  std::vector<Strile> striles;
  striles.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    int failed = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &failed);
    const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, i, &failed);
    // libtiff refuses a strip it cannot read whole; what it can read is checked.
    if (failed != 0 || offset >= file.size() || bytes == 0) continue;
    striles.push_back({offset, std::min<std::uint64_t>(bytes, file.size() - offset), i});
  }
  // In the order of their bytes, strips of the same bytes next to each other: each stretch of
  // the file is walked once. Writers never overlap strips, so strips that share only part of
  // their bytes are refused rather than walked again.
  std::sort(striles.begin(), striles.end(), [](const Strile& a, const Strile& b) {
    return a.offset != b.offset ? a.offset < b.offset
           : a.bytes != b.bytes ? a.bytes < b.bytes
                                : a.index < b.index;
  });
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> walk_of(count, kNone);
  std::vector<JpegStreamScans> walks;
  for (std::size_t k = 0; k < striles.size(); ++k) {
    const Strile& s = striles[k];
    if (k > 0) {
      const Strile& before = striles[k - 1];
      if (s.offset == before.offset && s.bytes == before.bytes) {
        walk_of[s.index] = walk_of[before.index];
        continue;
      }
      if (s.offset < before.offset + before.bytes) {
        return fmt::format(
            "{}s {} and {} of the TIFF file share part of their bytes, which no TIFF writer does",
            kind, std::min(s.index, before.index) + 1, std::max(s.index, before.index) + 1);
      }
    }
    walk_of[s.index] = static_cast<std::uint32_t>(walks.size());
    walks.push_back(walk_jpeg_stream(
        file.subspan(static_cast<std::size_t>(s.offset), static_cast<std::size_t>(s.bytes))));
  }
  // Every strip is decoded, also one whose bytes another strip has, so each is charged.
  const JpegFrame picture = covered_picture(tif, tiled);
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  const std::size_t planes = planar == PLANARCONFIG_SEPARATE ? picture.components.size() : 1;
  const std::uint32_t per_plane =
      std::max<std::uint32_t>(count / static_cast<std::uint32_t>(planes), 1);
  // What each walked stream costs each of its frame's components, all scans together.
  std::vector<std::vector<std::uint64_t>> totals(walks.size());
  for (std::size_t w = 0; w < walks.size(); ++w) {
    for (const JpegScanCost& cost : walks[w].costs) {
      for (int n = 0; n < cost.count; ++n) {
        const auto c = static_cast<std::size_t>(cost.components[static_cast<std::size_t>(n)]);
        if (totals[w].size() <= c) totals[w].resize(c + 1, 0);
        totals[w][c] += cost.work[static_cast<std::size_t>(n)];
      }
    }
  }
  JpegWorkBudget budget(picture);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (walk_of[i] == kNone) continue;
    const JpegStreamScans& walk = walks[walk_of[i]];
    // A plane's strips hold its one component.
    const std::size_t first = planes > 1 ? std::min<std::size_t>(i / per_plane, planes - 1) : 0;
    const JpegWorkBudget before = budget;
    bool within = true;
    for (std::size_t c = 0; c < totals[walk_of[i]].size(); ++c)
      within = budget.charge(first + c, totals[walk_of[i]][c]) && within;
    if (!within) {
      // The scan that went past it, for the refusal.
      JpegWorkBudget replay = before;
      std::size_t n = 0;
      while (n + 1 < walk.costs.size() && replay.charge(walk.costs[n], first)) ++n;
      return describe(
          JpegScanRefusal{JpegScanRefusal::Kind::too_much_work, static_cast<int>(n + 1)},
          subject(i));
    }
    if (walk.refused) return describe(*walk.refused, subject(i));
  }
  return std::nullopt;
}

}  // namespace avno::image
