/*
 * Reads unci samples from a payload at bit precision and writes them into one full-resolution
 * plane per channel. A cursor holds the bit position and the starts of the current row, tile and
 * pixel, from which the alignment helpers measure how much padding to skip. Each interleave reader
 * walks one tile in its own order, calling the sample reader, then a store helper, then the
 * padding helpers. The tile-component reader instead walks the whole tile grid, gathering each
 * tile's planes into a scratch buffer for the component reader. A failure stops at once and leaves
 * the samples stored so far in the planes.
 */
#include "heic-decoder/lib/uncompressed_readers.h"

#include <fmt/format.h>

#include <new>

namespace avno::heic {
namespace {

using E = UncompressedDecodeError;
using K = UncompressedChannelKind;

std::uint64_t bit_length(const UncompressedPayloadCursor& c) { return std::uint64_t{c.payload.size()} * 8; }
// Gives 0 for a cursor at or past the end, so the subtraction cannot wrap.
std::uint64_t remaining_bits(const UncompressedPayloadCursor& c) {
  const std::uint64_t n = bit_length(c);
  return c.bit_position < n ? n - c.bit_position : 0;
}
// Moves 12 to 16 and leaves 16 alone. The payload is a whole number of bytes, so a cursor inside
// it is not carried past its end.
void round_to_byte(UncompressedPayloadCursor& c) { c.bit_position = (c.bit_position + 7) & ~std::uint64_t{7}; }
E truncated_skip(std::uint64_t bits, std::uint64_t remaining) {
  return E::invalid(
      fmt::format("uncompressed payload is truncated while skipping {} bits (only {} bits remain)", bits, remaining));
}

// The tile-relative (column, row) of a sample as an image position, for the component reader.
std::expected<std::pair<std::uint64_t, std::uint64_t>, E> sample_origin(const UncompressedTileRegion& r, K kind,
                                                                        std::uint64_t row, std::uint64_t column,
                                                                        std::uint64_t fx, std::uint64_t fy) {
  // Scales the position by the subsampling and adds the tile's origin: column 3 at 2:1 in a tile
  // starting at x = 8 lands on image column 14.
  std::uint64_t x, y;
  if (__builtin_mul_overflow(column, fx, &x) || __builtin_add_overflow(x, r.x_origin, &x))
    return std::unexpected(E::invalid(fmt::format("uncompressed {} sample x-origin overflow at tile origin ({},{}), row={}, column={}",
                                                  display_name(kind), r.x_origin, r.y_origin, row, column)));
  if (__builtin_mul_overflow(row, fy, &y) || __builtin_add_overflow(y, r.y_origin, &y))
    return std::unexpected(E::invalid(fmt::format("uncompressed {} sample y-origin overflow at tile origin ({},{}), row={}, column={}",
                                                  display_name(kind), r.x_origin, r.y_origin, row, column)));
  return std::pair{x, y};
}

// The plane index of tile pixel (column, row), or the reader's own overflow message.
std::expected<std::uint64_t, E> pixel_index(const UncompressedTileRegion& r, std::uint64_t row, std::uint64_t column,
                                            const char* reader) {
  // Planes span the whole image, so the row step is image_width and not the tile's width. Column
  // 2, row 1 of a tile at (4,2) in an image 8 wide gives 3 * 8 + 6 = 30.
  std::uint64_t x, y, index;
  if (__builtin_add_overflow(r.x_origin, column, &x) || __builtin_add_overflow(r.y_origin, row, &y) ||
      __builtin_mul_overflow(y, r.image_width, &index) || __builtin_add_overflow(index, x, &index))
    return std::unexpected(E::invalid(fmt::format("uncompressed {} pixel index overflow at tile origin ({},{}), row={}, column={}",
                                                  reader, r.x_origin, r.y_origin, row, column)));
  return index;
}

E tile_extent_error(K kind, const UncompressedTileRegion& r, const SubsamplingFactors& f) {
  return E::invalid(fmt::format("{} tile extent {}x{} is not divisible by subsampling {}x{}", display_name(kind),
                                r.tile_width, r.tile_height, f.x, f.y));
}

}  // namespace

// Reads one sample, most significant bit first, and leaves the cursor just after it. An aligned
// sample sits in the low bits of its container, so the padding in front is skipped: 12 bits in the
// two bytes 0A BC skip 4 bits and give 0xABC.
std::expected<std::uint16_t, E> read_payload_sample(UncompressedPayloadCursor& c, const UncompressedComponent& comp) {
  const unsigned d = comp.bit_depth;
  if (comp.align_size != 0) {
    // Must come before the padding is computed, since that unsigned subtraction would wrap for a
    // container smaller than the sample.
    if (std::uint64_t{comp.align_size} * 8 < d)
      return std::unexpected(E::invalid(
          fmt::format("component_align_size {} bytes is too small for {}-bit sample", comp.align_size, d)));
    round_to_byte(c);
    const std::uint64_t pad = std::uint64_t{comp.align_size} * 8 - d;
    if (pad > remaining_bits(c)) return std::unexpected(truncated_skip(pad, remaining_bits(c)));
    c.bit_position += pad;
  }
  // At most 16 bits may pass, because the result is returned as a 16-bit value.
  if (d < 1 || d > 16)
    return std::unexpected(E::invalid(fmt::format("unsupported uncompressed component bit depth {}, expected 1..=16", d)));
  if (remaining_bits(c) < d)
    return std::unexpected(E::invalid(fmt::format(
        "uncompressed payload is truncated while reading {}-bit sample (only {} bits remain)", d, remaining_bits(c))));
  std::uint32_t v = 0;
  unsigned left = d;
  while (left > 0) {
    const std::uint8_t byte = c.payload[c.bit_position >> 3];
    // Each round takes what is left of the current byte or of the sample, whichever is smaller. A
    // 10-bit sample starting at bit 6 takes 2 bits and then 8.
    const unsigned offset = c.bit_position & 7, take = std::min(8 - offset, left);
    v = (v << take) | ((byte >> (8 - offset - take)) & ((1u << take) - 1));
    left -= take;
    c.bit_position += take;
  }
  return static_cast<std::uint16_t>(v);
}

// The target is checked before the cursor moves, so a failed skip leaves the position as it was.
// Landing exactly on the end is allowed.
UncompressedResult skip_payload_bytes(UncompressedPayloadCursor& c, std::uint64_t bytes) {
  std::uint64_t bits, length, target;
  if (__builtin_mul_overflow(bytes, 8, &bits)) return std::unexpected(E::invalid("uncompressed payload byte-skip overflow"));
  if (__builtin_mul_overflow(std::uint64_t{c.payload.size()}, 8, &length))
    return std::unexpected(E::invalid("uncompressed payload bit-length overflow"));
  if (__builtin_add_overflow(c.bit_position, bits, &target))
    return std::unexpected(E::invalid("uncompressed payload bit cursor overflow"));
  if (target > length) return std::unexpected(truncated_skip(bits, remaining_bits(c)));
  c.bit_position = target;
  return {};
}

// Ends a row on a byte even when no alignment is declared. The padding is measured from row_start,
// not from the start of the payload: a row from byte 10 to byte 15 with alignment 4 has used 5
// bytes and skips 3, to byte 18.
UncompressedResult align_row_end(UncompressedPayloadCursor& c, std::uint32_t row_align_size) {
  round_to_byte(c);
  if (row_align_size == 0) return {};
  const std::uint64_t current = c.bit_position / 8;
  if (current < c.row_start) return std::unexpected(E::invalid("uncompressed row alignment cursor underflow"));
  const std::uint64_t rem = (current - c.row_start) % row_align_size;
  if (rem == 0) return {};
  return skip_payload_bytes(c, row_align_size - rem);
}

// Measures whole bytes from tile_start and does not round the cursor itself, so the last row must
// already have ended on a byte.
UncompressedResult align_tile_end(UncompressedPayloadCursor& c, std::uint32_t tile_align_size) {
  if (tile_align_size == 0) return {};
  const std::uint64_t current = c.bit_position / 8;
  if (current < c.tile_start) return std::unexpected(E::invalid("uncompressed tile alignment cursor underflow"));
  const std::uint64_t rem = (current - c.tile_start) % tile_align_size;
  if (rem == 0) return {};
  return skip_payload_bytes(c, tile_align_size - rem);
}

// Moves to pixel_start plus the fixed size, in bits. Four 8-bit samples with pixel_size 5 use 32
// of 40 bits, so 8 are skipped. Samples that need more than the declared size are an error, since
// the next pixel would begin inside this one.
UncompressedResult pad_pixel_to_size(UncompressedPayloadCursor& c, std::uint32_t pixel_size) {
  if (pixel_size == 0) return {};
  if (c.bit_position < c.pixel_start) return std::unexpected(E::invalid("uncompressed pixel alignment cursor underflow"));
  const std::uint64_t used = c.bit_position - c.pixel_start, size_bits = std::uint64_t{pixel_size} * 8;
  if (used > size_bits)
    return std::unexpected(E::invalid(
        fmt::format("uncC pixel_size {} is smaller than decoded pixel payload ({} bits)", pixel_size, used)));
  const std::uint64_t target = c.pixel_start + size_bits;  // pixel_start is within the payload's bits
  if (target > bit_length(c)) return std::unexpected(truncated_skip(target - c.bit_position, remaining_bits(c)));
  c.bit_position = target;
  return {};
}

UncompressedResult store_channel_sample(UncompressedPlanes& planes, K kind, std::uint64_t index, std::uint16_t value) {
  // Padded has the value 8, past the plane kinds 0 to 7, so it must return before the lookup. Its
  // bits have already been consumed by the read.
  if (kind == K::Padded) return {};
  std::vector<std::uint16_t>& plane = planes[static_cast<std::size_t>(kind)];
  // An empty plane means the channel was not prepared by the caller; this gets its own message,
  // apart from an index out of range.
  if (plane.empty())
    return std::unexpected(E::invalid(fmt::format("decoded channel buffer for {} was not initialized", display_name(kind))));
  if (index >= plane.size())
    return std::unexpected(E::invalid(
        fmt::format("decoded sample index {} exceeds {} channel length {}", index, display_name(kind), plane.size())));
  plane[index] = value;
  return {};
}

// Copies one sample over its fx by fy block, which brings chroma up to full resolution. A 4:2:0
// sample at (2,0) in an image 8 wide fills indexes 2, 3, 10 and 11. Only the final index is
// checked against the plane, so keeping the block within its row rests on the region and on the
// callers' divisibility checks.
UncompressedResult store_subsampled_sample(UncompressedPlanes& planes, K kind, const UncompressedTileRegion& region,
                                           std::uint64_t x, std::uint64_t y, std::uint64_t fx, std::uint64_t fy,
                                           std::uint16_t value) {
  if (kind == K::Padded) return {};
  const char* name = display_name(kind);
  for (std::uint64_t dy = 0; dy < fy; ++dy)
    for (std::uint64_t dx = 0; dx < fx; ++dx) {
      std::uint64_t px, py, row, index;
      if (__builtin_add_overflow(x, dx, &px))
        return std::unexpected(E::invalid(fmt::format("uncompressed {} sample x overflow for origin ({},{})", name, x, y)));
      if (__builtin_add_overflow(y, dy, &py))
        return std::unexpected(E::invalid(fmt::format("uncompressed {} sample y overflow for origin ({},{})", name, x, y)));
      if (__builtin_mul_overflow(py, region.image_width, &row))
        return std::unexpected(E::invalid(fmt::format("uncompressed {} row offset overflow for y={} and image width {}",
                                                      name, py, region.image_width)));
      if (__builtin_add_overflow(row, px, &index))
        return std::unexpected(E::invalid(fmt::format("uncompressed {} pixel index overflow for ({},{})", name, px, py)));
      if (auto ok = store_channel_sample(planes, kind, index, value); !ok) return ok;
    }
  return {};
}

// Reads all rows of one component before the next one begins. With align_each_component false, no
// tile padding is skipped here and the end of the tile is left to the caller.
UncompressedResult read_component_interleave(UncompressedPayloadCursor& c, std::span<const UncompressedComponent> components,
                                             const UncompressedTileRegion& r, UncompressedPlanes& planes,
                                             std::uint32_t row_align_size, std::uint32_t tile_align_size,
                                             std::uint8_t sampling_type, bool align_each_component) {
  for (const UncompressedComponent& comp : components) {
    auto f = component_subsampling(comp.kind, sampling_type);
    if (!f) return std::unexpected(f.error());
    if (r.tile_width % f->x != 0 || r.tile_height % f->y != 0) return std::unexpected(tile_extent_error(comp.kind, r, *f));
    for (std::uint64_t row = 0; row < r.tile_height / f->y; ++row) {
      // row_start is kept in whole bytes. From the second row on this is exact, because
      // align_row_end left the cursor on a byte.
      c.row_start = c.bit_position / 8;
      for (std::uint64_t col = 0; col < r.tile_width / f->x; ++col) {
        auto v = read_payload_sample(c, comp);
        if (!v) return std::unexpected(v.error());
        auto at = sample_origin(r, comp.kind, row, col, f->x, f->y);
        if (!at) return std::unexpected(at.error());
        if (auto ok = store_subsampled_sample(planes, comp.kind, r, at->first, at->second, f->x, f->y, *v); !ok) return ok;
      }
      if (auto ok = align_row_end(c, row_align_size); !ok) return ok;
    }
    // tile_start does not move between components. That still works because each earlier plane was
    // padded to a multiple of tile_align_size, so the remainder depends on the current plane
    // alone.
    if (align_each_component)
      if (auto ok = align_tile_end(c, tile_align_size); !ok) return ok;
  }
  return {};
}

// Every component has one sample at every pixel, so a single plane index serves them all and no
// subsampling is applied.
UncompressedResult read_pixel_interleave(UncompressedPayloadCursor& c, std::span<const UncompressedComponent> components,
                                         const UncompressedTileRegion& r, UncompressedPlanes& planes,
                                         std::uint32_t pixel_size, std::uint32_t row_align_size) {
  for (std::uint64_t row = 0; row < r.tile_height; ++row) {
    c.row_start = c.bit_position / 8;
    for (std::uint64_t col = 0; col < r.tile_width; ++col) {
      // Kept in bits, since without a pixel_size a pixel may begin in the middle of a byte. It has
      // to be set before the first sample, as the padding below is measured from it.
      c.pixel_start = c.bit_position;
      auto index = pixel_index(r, row, col, "pixel-interleave");
      if (!index) return std::unexpected(index.error());
      for (const UncompressedComponent& comp : components) {
        auto v = read_payload_sample(c, comp);
        if (!v) return std::unexpected(v.error());
        if (auto ok = store_channel_sample(planes, comp.kind, *index, *v); !ok) return ok;
      }
      if (auto ok = pad_pixel_to_size(c, pixel_size); !ok) return ok;
    }
    if (auto ok = align_row_end(c, row_align_size); !ok) return ok;
  }
  return {};
}

// Non-chroma components are read as full planes. Cb and Cr samples alternate in one shared plane,
// placed where the first of the two stands in the list. Rows end on a byte with no further row
// alignment, as mixed_tile_bytes counts them.
UncompressedResult read_mixed_interleave(UncompressedPayloadCursor& c, std::span<const UncompressedComponent> components,
                                         const UncompressedTileRegion& r, UncompressedPlanes& planes,
                                         std::uint8_t sampling_type) {
  bool pair_read = false;
  for (const UncompressedComponent& comp : components) {
    if (!is_chroma(comp.kind)) {
      for (std::uint64_t row = 0; row < r.tile_height; ++row) {
        for (std::uint64_t col = 0; col < r.tile_width; ++col) {
          auto v = read_payload_sample(c, comp);
          if (!v) return std::unexpected(v.error());
          auto at = sample_origin(r, comp.kind, row, col, 1, 1);
          if (!at) return std::unexpected(at.error());
          if (auto ok = store_subsampled_sample(planes, comp.kind, r, at->first, at->second, 1, 1, *v); !ok) return ok;
        }
        round_to_byte(c);
      }
      continue;
    }
    // The second chroma component was already read with the first; reading it again would take
    // bytes that belong to what follows.
    if (pair_read) continue;
    const K partner_kind = comp.kind == K::ChromaBlue ? K::ChromaRed : K::ChromaBlue;
    const UncompressedComponent* partner = nullptr;
    for (const UncompressedComponent& p : components)
      if (p.kind == partner_kind) {
        partner = &p;
        break;
      }
    if (partner == nullptr) return std::unexpected(E::invalid("uncC mixed interleave is missing a complementary Cb/Cr channel"));
    auto f = chroma_subsampling(sampling_type);
    if (!f) return std::unexpected(f.error());
    if (r.tile_width % f->x != 0 || r.tile_height % f->y != 0) return std::unexpected(tile_extent_error(comp.kind, r, *f));
    for (std::uint64_t row = 0; row < r.tile_height / f->y; ++row) {
      // Within a pair, the channel listed first comes first, so a list with Cr before Cb is read
      // as Cr, Cb.
      for (std::uint64_t col = 0; col < r.tile_width / f->x; ++col)
        for (const UncompressedComponent* pc : {&comp, partner}) {
          auto v = read_payload_sample(c, *pc);
          if (!v) return std::unexpected(v.error());
          auto at = sample_origin(r, pc->kind, row, col, f->x, f->y);
          if (!at) return std::unexpected(at.error());
          if (auto ok = store_subsampled_sample(planes, pc->kind, r, at->first, at->second, f->x, f->y, *v); !ok) return ok;
        }
      // Rounds once after the whole row of pairs and not after each channel, since the two
      // channels share the row's bits.
      round_to_byte(c);
    }
    pair_read = true;
  }
  // A list without chroma reaches this point with its other planes already stored, and is still
  // refused.
  if (!pair_read) return std::unexpected(E::invalid("uncC mixed interleave did not decode any Cb/Cr sample pairs"));
  return {};
}

// Each image row holds one run per component, in list order, before the next image row starts.
// Every component is read at the tile's full width.
UncompressedResult read_row_interleave(UncompressedPayloadCursor& c, std::span<const UncompressedComponent> components,
                                       const UncompressedTileRegion& r, UncompressedPlanes& planes,
                                       std::uint32_t row_align_size) {
  for (std::uint64_t row = 0; row < r.tile_height; ++row)
    for (const UncompressedComponent& comp : components) {
      // Set for each component, because each run is padded on its own. Three 12-bit samples in
      // 2-byte containers take 6 bytes, and a row alignment of 4 pads them to 8.
      c.row_start = c.bit_position / 8;
      for (std::uint64_t col = 0; col < r.tile_width; ++col) {
        auto v = read_payload_sample(c, comp);
        if (!v) return std::unexpected(v.error());
        auto index = pixel_index(r, row, col, "row-interleave");
        if (!index) return std::unexpected(index.error());
        if (auto ok = store_channel_sample(planes, comp.kind, *index, *v); !ok) return ok;
      }
      if (auto ok = align_row_end(c, row_align_size); !ok) return ok;
    }
  return {};
}

// Reads groups that hold f->x * f->y luma samples with one Cb and one Cr. The component list
// describes a whole group, so Luma appears in it several times: Y Cb Y Cr for 4:2:2 covers two
// pixels.
UncompressedResult read_multi_y_interleave(UncompressedPayloadCursor& c, std::span<const UncompressedComponent> components,
                                           const UncompressedTileRegion& r, UncompressedPlanes& planes,
                                           std::uint32_t pixel_size, std::uint32_t row_align_size,
                                           std::uint8_t sampling_type) {
  auto f = chroma_subsampling(sampling_type);
  if (!f) return std::unexpected(f.error());
  if (r.tile_width % f->x != 0 || r.tile_height % f->y != 0)
    return std::unexpected(E::invalid(fmt::format("uncC multi-y interleave requires tile extent {}x{} to be divisible by {}x{}",
                                                  r.tile_width, r.tile_height, f->x, f->y)));
  const std::uint64_t lumas = f->x * f->y;
  for (std::uint64_t row = 0; row < r.tile_height / f->y; ++row) {
    // One row of groups covers f->y image rows, and row padding follows each row of groups.
    c.row_start = c.bit_position / 8;
    for (std::uint64_t col = 0; col < r.tile_width / f->x; ++col) {
      c.pixel_start = c.bit_position;
      std::uint64_t gx, gy;
      // Finds the top left pixel of the group in the image. Luma samples are offset from it, and
      // chroma is spread over the block that starts there.
      if (__builtin_mul_overflow(col, f->x, &gx) || __builtin_add_overflow(gx, r.x_origin, &gx))
        return std::unexpected(E::invalid(fmt::format("uncC multi-y group x-origin overflow at row={}, column={}", row, col)));
      if (__builtin_mul_overflow(row, f->y, &gy) || __builtin_add_overflow(gy, r.y_origin, &gy))
        return std::unexpected(E::invalid(fmt::format("uncC multi-y group y-origin overflow at row={}, column={}", row, col)));
      std::uint64_t luma_seen = 0;
      bool blue_seen = false, red_seen = false;
      for (const UncompressedComponent& comp : components) {
        // Every listed component is read, so the cursor also passes those that are neither luma
        // nor chroma; nothing is stored for them.
        auto v = read_payload_sample(c, comp);
        if (!v) return std::unexpected(v.error());
        if (comp.kind == K::Luma) {
          // Checked before storing, because a surplus luma sample would be placed in rows below
          // this group.
          if (luma_seen >= lumas)
            return std::unexpected(E::invalid(
                fmt::format("uncC multi-y group ({},{}) has more than {} luma samples", col, row, lumas)));
          std::uint64_t lx, ly;
          // Luma samples fill the group left to right, then downward. In 4:2:0 the sample counted
          // as 3 goes to (gx + 1, gy + 1); in 4:2:2 the one counted as 1 goes to (gx + 1, gy).
          if (__builtin_add_overflow(gx, luma_seen % f->x, &lx))
            return std::unexpected(E::invalid(fmt::format("uncC multi-y luma x-origin overflow at row={}, column={}", row, col)));
          if (__builtin_add_overflow(gy, luma_seen / f->x, &ly))
            return std::unexpected(E::invalid(fmt::format("uncC multi-y luma y-origin overflow at row={}, column={}", row, col)));
          ++luma_seen;
          if (auto ok = store_subsampled_sample(planes, comp.kind, r, lx, ly, 1, 1, *v); !ok) return ok;
        } else if (is_chroma(comp.kind)) {
          (comp.kind == K::ChromaBlue ? blue_seen : red_seen) = true;
          if (auto ok = store_subsampled_sample(planes, comp.kind, r, gx, gy, f->x, f->y, *v); !ok) return ok;
        }
      }
      // Checked per group after its samples are stored, so a list with missing luma or chroma
      // fails at the first group.
      if (luma_seen != lumas || !blue_seen || !red_seen)
        return std::unexpected(E::invalid(
            fmt::format("uncC multi-y group ({},{}) does not provide the expected Y/Cb/Cr sample layout", col, row)));
      // Here pixel_size covers the whole group and not a single image pixel.
      if (auto ok = pad_pixel_to_size(c, pixel_size); !ok) return ok;
    }
    if (auto ok = align_row_end(c, row_align_size); !ok) return ok;
  }
  return {};
}

// The payload holds all tiles of the first component, then all tiles of the second, and so on.
// Take an 8x4 image of 8-bit 4:2:0 in 2x2 tiles with row alignment 4 and tile alignment 16: each
// plane of a tile takes 16 bytes, so the component regions start at 0, 64 and 128 and the payload
// needs 192. The tile with index 2 then lies at 32, 96 and 160.
UncompressedResult read_tile_component_interleave(std::span<const std::uint8_t> payload,
                                                  std::span<const UncompressedComponent> components,
                                                  const UncompressedTileLayout& layout, std::uint8_t sampling_type,
                                                  UncompressedPlanes& planes) {
  std::uint64_t tiles;
  if (__builtin_mul_overflow(layout.tile_rows, layout.tile_columns, &tiles))
    return std::unexpected(E::invalid(fmt::format("uncompressed tile-count overflow for tile grid {}x{}",
                                                  layout.tile_columns, layout.tile_rows)));
  // The sizes include row and tile padding, so they serve both as the step between tiles and as
  // the length to copy.
  auto sizes = tile_component_plane_sizes(components, layout, layout.tile_align_size, sampling_type);
  if (!sizes) return std::unexpected(sizes.error());
  std::vector<std::uint64_t> base(components.size());
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < components.size(); ++i) {
    base[i] = end;
    std::uint64_t region;
    if (__builtin_mul_overflow(tiles, sizes->bytes[i], &region))
      return std::unexpected(E::invalid(
          fmt::format("tile-component payload-size overflow for component {} across {} tiles", i, tiles)));
    if (__builtin_add_overflow(end, region, &end))
      return std::unexpected(E::invalid(
          fmt::format("tile-component payload-size overflow while accumulating component {} region", i)));
  }
  // Bytes beyond the need are accepted. With at least one tile, checking this before the
  // allocation also keeps the scratch buffer no larger than the payload.
  if (payload.size() < end)
    return std::unexpected(E::invalid(fmt::format("tile-component payload is truncated: need {} bytes, have {} bytes",
                                                  end, payload.size())));
  std::vector<std::uint8_t> scratch;
  try {
    // One buffer serves all tiles, because every tile has the same plane sizes and overwrites it
    // in full.
    scratch.resize(sizes->total);
  } catch (const std::bad_alloc&) {
    return std::unexpected(E::resource(fmt::format("tile-component scratch allocation of {} bytes failed", sizes->total)));
  }
  for (std::uint64_t tr = 0; tr < layout.tile_rows; ++tr)
    for (std::uint64_t tc = 0; tc < layout.tile_columns; ++tc) {
      std::uint64_t x0, y0, index;
      if (__builtin_mul_overflow(tr, layout.tile_height, &y0))
        return std::unexpected(E::invalid(fmt::format("uncompressed tile y-origin overflow for tile row {}", tr)));
      if (__builtin_mul_overflow(tc, layout.tile_width, &x0))
        return std::unexpected(E::invalid(fmt::format("uncompressed tile x-origin overflow for tile column {}", tc)));
      // Tiles are numbered row by row, so in a grid 2 wide the first tile of the second row has
      // index 2.
      if (__builtin_mul_overflow(tr, layout.tile_columns, &index) || __builtin_add_overflow(index, tc, &index))
        return std::unexpected(E::invalid(fmt::format("uncompressed tile index overflow at row={}, column={}", tr, tc)));
      std::size_t at = 0;
      for (std::size_t i = 0; i < components.size(); ++i) {
        std::uint64_t offset, start, stop;
        if (__builtin_mul_overflow(index, sizes->bytes[i], &offset))
          return std::unexpected(E::invalid(fmt::format("tile-component offset overflow for component {} tile index {}", i, index)));
        if (__builtin_add_overflow(base[i], offset, &start))
          return std::unexpected(E::invalid(
              fmt::format("tile-component base offset overflow for component {} tile index {}", i, index)));
        if (__builtin_add_overflow(start, sizes->bytes[i], &stop))
          return std::unexpected(E::invalid(fmt::format("tile-component range overflow for component {} tile index {}", i, index)));
        if (stop > payload.size())
          return std::unexpected(E::invalid(fmt::format(
              "tile-component payload is truncated for component {} tile index {}: end offset {} exceeds payload size {}",
              i, index, stop, payload.size())));
        // Puts this tile's planes one behind another, in the order in which the component reader
        // expects them.
        std::copy(payload.begin() + static_cast<std::ptrdiff_t>(start), payload.begin() + static_cast<std::ptrdiff_t>(stop),
                  scratch.begin() + static_cast<std::ptrdiff_t>(at));
        at += sizes->bytes[i];
      }
      // A fresh cursor for each tile makes row and tile padding count from the start of the
      // scratch buffer and not from the tile's place in the payload.
      UncompressedPayloadCursor cursor{scratch};
      const UncompressedTileRegion region{layout.image_width, layout.tile_width, layout.tile_height, x0, y0};
      // Passes true so that the reader skips the padding after each plane; it was copied along and
      // would otherwise be read as the next component's samples.
      if (auto ok = read_component_interleave(cursor, components, region, planes, layout.row_align_size,
                                              layout.tile_align_size, sampling_type, true);
          !ok)
        return ok;
    }
  return {};
}

}  // namespace avno::heic
