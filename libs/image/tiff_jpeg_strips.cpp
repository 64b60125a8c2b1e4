#include "libs/image/tiff_jpeg_strips.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "libs/image/image_error.h"
#include "libs/image/jpeg_scans.h"

namespace avno::image {
namespace {

// What all strips may name together, in bytes of the file, besides what strips named again may
// name (below): the strips of a file as writers make it name each byte once.
constexpr std::uint64_t kNamedBytesPerFileByte = 4;
// A strip named again costs reading its bytes again. An uncompressed strip's bytes are what it
// decodes to; compressed bytes cost many times more to decode than to copy, so a compressed strip
// may name a sixteenth of what it decodes to. A blank tile, which writers store once for all the
// blank tiles of a picture, holds far less.
constexpr std::uint64_t kDecodedBytesPerNamedByte = 16;
// libjpeg's set-up of a strip (its header, tables and buffers) costs about what a block decoded
// at the budget does: each strip is charged it, and each distinct stream brings it.
constexpr std::uint64_t kStripSetUp = kMaxJpegWorkPerBlock;

struct Strile {
  std::uint64_t offset = 0, bytes = 0;
  std::uint32_t index = 0;
};

// The most of the picture a strip or tile holds: a stream's frame counts toward the budget only
// as far as its place reaches, so a few bytes that claim a huge frame bring no more than that.
std::pair<std::uint32_t, std::uint32_t> segment_size(TIFF* tif, bool tiled) {
  std::uint32_t width = 0, height = 0;
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &height);
    return {width, height};
  }
  std::uint32_t rows = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
  return {width, std::min(rows, height)};
}

}  // namespace

TiffStripCheck check_tiff_strips(TIFF* tif, std::span<const std::uint8_t> file) {
  TiffStripCheck out;
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const bool jpeg = compression == COMPRESSION_JPEG;
  const bool tiled = TIFFIsTiled(tif) != 0;
  const char* kind = tiled ? "tile" : "strip";
  const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  std::vector<Strile> striles;
  if (jpeg) striles.reserve(count);
  // What one strip or tile may name at no more cost than decoding it, of what it decodes to as
  // libtiff holds it before any conversion.
  const std::uint64_t cheap = (tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif)) /
                              (compression == COMPRESSION_NONE ? 1 : kDecodedBytesPerNamedByte);
  std::uint64_t named = 0, named_cheaply = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    int failed = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &failed);
    const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, i, &failed);
    // libtiff refuses a strip it cannot read whole and reads no further than the file ends.
    if (failed != 0 || offset >= file.size() || bytes == 0) continue;
    const std::uint64_t read = std::min<std::uint64_t>(bytes, file.size() - offset);
    named += read;
    named_cheaply += std::min(read, cheap);
    if (jpeg) striles.push_back({offset, read, i});
  }
  // What the decoder may hold bounds what decoding the picture costs, and so what strips named
  // again may name at that cost.
  if (named > kNamedBytesPerFileByte * file.size() + std::min(named_cheaply, MAX_DECODE_BYTES)) {
    out.refusal = fmt::format(
        "the {}s of the TIFF file name {} bytes in all, more than {} times its {} bytes: so many "
        "of them name the same bytes, far more than a blank {} that TIFF writers share holds, and "
        "each would be read again",
        kind, named, kNamedBytesPerFileByte, file.size(), kind);
    return out;
  }
  if (!jpeg) return out;
  auto subject = [&](std::uint32_t i) {
    return fmt::format("{} {} of the TIFF file", kind, i + 1);
  };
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
  std::vector<std::uint32_t> owner;  // of each walk, the first strip that names its bytes
  for (std::size_t k = 0; k < striles.size(); ++k) {
    const Strile& s = striles[k];
    if (k > 0) {
      const Strile& before = striles[k - 1];
      if (s.offset == before.offset && s.bytes == before.bytes) {
        walk_of[s.index] = walk_of[before.index];
        continue;
      }
      if (s.offset < before.offset + before.bytes) {
        out.refusal = fmt::format(
            "{}s {} and {} of the TIFF file share part of their bytes, which no TIFF writer does",
            kind, std::min(s.index, before.index) + 1, std::max(s.index, before.index) + 1);
        return out;
      }
    }
    walk_of[s.index] = static_cast<std::uint32_t>(walks.size());
    owner.push_back(s.index);
    walks.push_back(walk_jpeg_stream(
        file.subspan(static_cast<std::size_t>(s.offset), static_cast<std::size_t>(s.bytes))));
    out.walked += s.bytes;
  }
  // The picture's components: the samples of a pixel, or the planes when each plane has strips
  // of its own, whose strips hold its one component.
  std::uint16_t samples = 1, planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  const std::size_t components = std::max<std::uint16_t>(samples, 1);
  const std::size_t planes = planar == PLANARCONFIG_SEPARATE ? components : 1;
  const std::uint32_t per_plane =
      std::max<std::uint32_t>(count / static_cast<std::uint32_t>(planes), 1);
  auto first_of = [&](std::uint32_t strip) {
    return planes > 1 ? std::min<std::size_t>(strip / per_plane, planes - 1) : std::size_t{0};
  };
  // Every strip is decoded, also one whose bytes another strip has, so each is charged; the
  // distinct streams bring shares, and a strip that names a stream again brings one sequential
  // pass over its place (what a shared blank tile costs), but not its set-up.
  const auto [segment_width, segment_height] = segment_size(tif, tiled);
  JpegWorkBudget budget(components);
  std::vector<std::optional<JpegFrame>> placed(walks.size());  // as far as its strip reaches
  for (std::size_t w = 0; w < walks.size(); ++w) {
    const std::size_t first = first_of(owner[w]);
    budget.grant(first, kStripSetUp);
    if (!walks[w].frame) continue;
    JpegFrame& within = placed[w].emplace(*walks[w].frame);
    within.width = std::min(within.width, segment_width);
    within.height = std::min(within.height, segment_height);
    budget.grant(within, first);
  }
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
  std::optional<std::pair<std::uint32_t, std::uint32_t>> shared;  // the first strip named again
  for (std::uint32_t i = 0; i < count; ++i) {
    if (walk_of[i] == kNone) continue;
    const std::uint32_t w = walk_of[i];
    const JpegStreamScans& walk = walks[w];
    const std::size_t first = first_of(i);
    if (owner[w] != i) {
      if (!shared) shared.emplace(owner[w], i);
      if (placed[w]) budget.grant(*placed[w], first, kSequentialJpegWorkPerBlock);
    }
    const JpegWorkBudget before = budget;
    bool within = budget.charge(first, kStripSetUp);
    for (std::size_t c = 0; c < totals[w].size(); ++c)
      within = budget.charge(first + c, totals[w][c]) && within;
    if (!within && shared) {
      out.refusal = fmt::format(
          "{}s {} and {} of the TIFF file name the same bytes, and so many {}s share theirs that "
          "decoding them would take more than twice the work of a progressive photo of what the "
          "file holds; saved with each {} stored on its own, the picture would decode",
          kind, shared->first + 1, shared->second + 1, kind, kind);
      return out;
    }
    if (!within) {
      // The scan that went past it, for the refusal.
      JpegWorkBudget replay = before;
      replay.charge(first, kStripSetUp);
      std::size_t n = 0;
      while (n + 1 < walk.costs.size() && replay.charge(walk.costs[n], first)) ++n;
      out.refusal =
          describe(JpegScanRefusal{JpegScanRefusal::Kind::too_much_work, static_cast<int>(n + 1)},
                   subject(i));
      return out;
    }
    if (walk.refused) {
      out.refusal = describe(*walk.refused, subject(i));
      return out;
    }
  }
  return out;
}

}  // namespace avno::image
