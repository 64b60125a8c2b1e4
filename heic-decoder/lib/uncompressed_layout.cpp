/*
 * Works out how many bits and bytes a declared unci geometry takes. There are two kinds of answer:
 * a bare count of sample bits for the whole image, which saturates, and the byte size of one tile,
 * which reports overflow as an error. The tile size is chosen by interleave type and built upward
 * from the stored width of a sample through rows and planes, with padding added at the row and
 * tile levels. The tile-component reader finds its tiles by the plane sizes computed here, so they
 * must equal what the reader consumes.
 */
#include "heic-decoder/lib/uncompressed_layout.h"

#include <fmt/format.h>

#include <limits>

namespace avno::heic {
namespace {

using E = UncompressedDecodeError;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Overflow sticks at the maximum, so an absurd geometry yields a huge requirement and not a small
// wrapped one.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? kMax : r;
}
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? kMax : r;
}
// Adds the remainder test after dividing, since a + b - 1 could wrap for a near the maximum. The
// divisor must not be zero; callers here pass 8 or a subsampling factor.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }
E size_overflow(const char* what) { return E::invalid(fmt::format("uncompressed {} size overflow", what)); }

// Bytes of one row of `samples` samples of the listed bit counts, rounded up to whole bytes.
std::expected<std::uint64_t, E> row_bytes(std::uint64_t bits_per_sample, std::uint64_t samples, const char* what) {
  std::uint64_t bits;
  if (__builtin_mul_overflow(bits_per_sample, samples, &bits)) return std::unexpected(size_overflow(what));
  return ceil_div(bits, 8);
}

// One group covers f->x pixels across, so a tile 8 wide with 2:1 chroma holds 4 groups per row. A
// nonzero pixel_size fixes the bytes of a group whatever its components add up to. Without one,
// groups follow each other by bit position and the row is rounded up to a byte at its end.
std::expected<std::uint64_t, E> pixel_group_tile_bytes(const UncompressedDecodeContext& ctx) {
  auto f = chroma_subsampling(ctx.sampling_type);
  if (!f) return std::unexpected(f.error());
  const std::uint64_t groups = ctx.tiles.tile_width >> (f->x == 2 ? 1 : 0);
  std::uint64_t row;
  if (ctx.pixel_size != 0) {
    if (__builtin_mul_overflow(std::uint64_t{ctx.pixel_size}, groups, &row))
      return std::unexpected(size_overflow("pixel-group row"));
  } else {
    auto bits = pixel_group_run_bits(ctx.components, groups);
    if (!bits) return std::unexpected(bits.error());
    row = ceil_div(*bits, 8);
  }
  // Rows are padded before they are multiplied by the height, and the tile is padded last, because
  // the tile padding depends on the padded rows.
  auto aligned = align_up(row, ctx.tiles.row_align_size, "row");
  if (!aligned) return std::unexpected(aligned.error());
  std::uint64_t tile;
  if (__builtin_mul_overflow(*aligned, ctx.tiles.tile_height, &tile))
    return std::unexpected(size_overflow("pixel-group tile"));
  return align_up(tile, ctx.tiles.tile_align_size, "tile");
}

// Adds a full-size plane for each non-chroma component and one shared plane for the Cb/Cr pair. A
// 4x2 tile of 8-bit 4:2:2 takes 4 * 2 = 8 luma bytes and 2 pairs * 2 bytes * 2 rows = 8 chroma
// bytes, 16 in all before tile alignment.
std::expected<std::uint64_t, E> mixed_tile_bytes(const UncompressedDecodeContext& ctx) {
  std::uint64_t total = 0;
  bool pair_done = false;
  for (const UncompressedComponent& c : ctx.components) {
    auto bits = stored_sample_bits(c);
    if (!bits) return std::unexpected(bits.error());
    std::uint64_t add;
    if (!is_chroma(c.kind)) {
      auto row = row_bytes(*bits, ctx.tiles.tile_width, "mixed tile");
      if (!row) return std::unexpected(row.error());
      if (__builtin_mul_overflow(*row, ctx.tiles.tile_height, &add)) return std::unexpected(size_overflow("mixed tile"));
    } else {
      // The first chroma component met accounts for both channels, so the second must not be
      // counted again.
      if (pair_done) continue;
      pair_done = true;
      const auto partner_kind =
          c.kind == UncompressedChannelKind::ChromaBlue ? UncompressedChannelKind::ChromaRed : UncompressedChannelKind::ChromaBlue;
      const UncompressedComponent* partner = nullptr;
      for (const UncompressedComponent& p : ctx.components)
        if (p.kind == partner_kind) {
          partner = &p;
          break;
        }
      if (partner == nullptr)
        return std::unexpected(E::invalid("uncC mixed interleave is missing a complementary Cb/Cr channel"));
      auto f = chroma_subsampling(ctx.sampling_type);
      if (!f) return std::unexpected(f.error());
      auto partner_bits = stored_sample_bits(*partner);
      if (!partner_bits) return std::unexpected(partner_bits.error());
      // The pair's bits are summed before rounding because its samples share one row. A row with a
      // single pair of 12-bit samples takes 3 bytes, where two separately rounded rows would take
      // 4.
      auto row = row_bytes(*bits + *partner_bits, ctx.tiles.tile_width >> (f->x == 2 ? 1 : 0), "mixed tile");
      if (!row) return std::unexpected(row.error());
      if (__builtin_mul_overflow(*row, ctx.tiles.tile_height >> (f->y == 2 ? 1 : 0), &add))
        return std::unexpected(size_overflow("mixed tile"));
    }
    if (__builtin_add_overflow(total, add, &total)) return std::unexpected(size_overflow("mixed tile"));
  }
  return align_up(total, ctx.tiles.tile_align_size, "tile");
}

}  // namespace

// The table is indexed by the enumerator's value without a range check, so its order must match
// the enum, and a new kind needs an entry here and in variant_name.
const char* display_name(UncompressedChannelKind kind) {
  static constexpr const char* kNames[] = {"monochrome", "luma", "Cb", "Cr", "red", "green", "blue", "alpha", "padded"};
  return kNames[static_cast<std::size_t>(kind)];
}

const char* variant_name(UncompressedChannelKind kind) {
  static constexpr const char* kNames[] = {"Monochrome", "Luma", "ChromaBlue", "ChromaRed", "Red",
                                           "Green",      "Blue", "Alpha",      "Padded"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::expected<SubsamplingFactors, E> chroma_subsampling(std::uint8_t sampling_type) {
  switch (sampling_type) {
    case 0: return SubsamplingFactors{1, 1};
    case 1: return SubsamplingFactors{2, 1};
    case 2: return SubsamplingFactors{2, 2};
    default:
      return std::unexpected(
          E::unsupported(fmt::format("unsupported uncC sampling_type {} for Cb/Cr component decoding", sampling_type)));
  }
}

// Other kinds never look at sampling_type, so an unsupported value is reported only once a chroma
// component asks for it.
std::expected<SubsamplingFactors, E> component_subsampling(UncompressedChannelKind kind, std::uint8_t sampling_type) {
  if (!is_chroma(kind)) return SubsamplingFactors{1, 1};
  return chroma_subsampling(sampling_type);
}

// The depth is rounded up to bytes and then to the alignment: 12 bits with align_size 2 occupy 16
// bits, with align_size 4 they occupy 32, and with align_size 0 just 12.
std::expected<std::uint64_t, E> stored_sample_bits(const UncompressedComponent& c) {
  if (c.align_size == 0) return c.bit_depth;
  const std::uint64_t bytes = ceil_div(c.bit_depth, 8);
  auto aligned = align_up(bytes, c.align_size, "component");
  if (!aligned) return std::unexpected(aligned.error());
  if (*aligned > kMax / 8) return std::unexpected(E::invalid("component bit-size overflow after alignment expansion"));
  return *aligned * 8;
}

// Works by remainder and not by bit mask, so alignments that are not powers of two are fine: 10
// aligned to 4 gives 12, and 5 aligned to 3 gives 6. A value already on a multiple is returned
// unchanged, even near the maximum.
std::expected<std::uint64_t, E> align_up(std::uint64_t value, std::uint64_t alignment, const char* label) {
  if (alignment == 0) return value;
  const std::uint64_t rem = value % alignment;
  if (rem == 0) return value;
  std::uint64_t out;
  if (__builtin_add_overflow(value, alignment - rem, &out))
    return std::unexpected(
        E::invalid(fmt::format("{} alignment overflow while aligning {} bytes to {} bytes", label, value, alignment)));
  return out;
}

// Multiplies each component's depth by its sample count. An 8x4 image of 8-bit 4:2:0 needs 8 * 32
// = 256 luma bits and 8 * 8 = 64 for each chroma channel, 384 bits or 48 bytes.
std::expected<std::uint64_t, E> uncompressed_payload_bits(std::span<const UncompressedComponent> components,
                                                          std::uint8_t sampling_type, std::uint8_t interleave_type,
                                                          std::uint64_t width, std::uint64_t height) {
  std::uint64_t total = 0;
  std::uint64_t groups = 0;
  // In multi-y the luma components are listed once per luma sample of a group, so every entry
  // counts one sample per group. For 4x2 pixels of Y Cb Y Cr in 4:2:2 that is 4 groups of 4
  // samples, which at 8 bits makes 128 bits.
  if (interleave_type == 5) {
    auto f = chroma_subsampling(sampling_type);
    if (!f) return std::unexpected(f.error());
    groups = sat_mul(ceil_div(width, f->x), ceil_div(height, f->y));
  }
  for (const UncompressedComponent& c : components) {
    if (c.bit_depth < 1 || c.bit_depth > 16)
      return std::unexpected(
          E::invalid(fmt::format("uncC component bit depth {} is outside the supported 1..=16 range", c.bit_depth)));
    std::uint64_t samples = groups;
    if (interleave_type != 5) {
      if (is_chroma(c.kind)) {
        auto f = chroma_subsampling(sampling_type);
        if (!f) return std::unexpected(f.error());
        // Chroma extents round up, so an odd image edge still has its sample: width 5 at 2:1 gives
        // 3.
        samples = sat_mul(ceil_div(width, f->x), ceil_div(height, f->y));
      } else {
        samples = sat_mul(width, height);
      }
    }
    total = sat_add(total, sat_mul(c.bit_depth, samples));
  }
  return total;
}

// Sizes each plane as stored row bits, rounded to bytes, padded to the row alignment, multiplied
// by the rows and padded to tile_align. Components stay in list order, Padded ones included,
// because their bytes occupy the payload too.
std::expected<TileComponentPlaneSizes, E> tile_component_plane_sizes(std::span<const UncompressedComponent> components,
                                                                     const UncompressedTileLayout& layout,
                                                                     std::uint32_t tile_align, std::uint8_t sampling_type) {
  TileComponentPlaneSizes out;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const UncompressedComponent& c = components[i];
    auto f = component_subsampling(c.kind, sampling_type);
    if (!f) return std::unexpected(f.error());
    // The divisions below must be exact, or the plane would lose a column or row of chroma.
    if (layout.tile_width % f->x != 0 || layout.tile_height % f->y != 0)
      return std::unexpected(E::invalid(fmt::format("{} tile extent {}x{} is not divisible by subsampling {}x{}",
                                                    display_name(c.kind), layout.tile_width, layout.tile_height, f->x,
                                                    f->y)));
    const std::uint64_t plane_width = layout.tile_width / f->x, plane_height = layout.tile_height / f->y;
    auto bits = stored_sample_bits(c);
    if (!bits) return std::unexpected(bits.error());
    std::uint64_t row_bits;
    if (__builtin_mul_overflow(*bits, plane_width, &row_bits))
      return std::unexpected(E::invalid(fmt::format(
          "component row bit-size overflow for tile width {} and component bit-size {}", plane_width, *bits)));
    auto row = align_up(ceil_div(row_bits, 8), layout.row_align_size, "row");
    if (!row) return std::unexpected(row.error());
    std::uint64_t plane;
    if (__builtin_mul_overflow(*row, plane_height, &plane))
      return std::unexpected(E::invalid(
          fmt::format("component tile byte-size overflow for {} bytes/row and tile height {}", *row, plane_height)));
    auto aligned = align_up(plane, tile_align, "tile");
    if (!aligned) return std::unexpected(aligned.error());
    out.bytes.push_back(*aligned);
    if (__builtin_add_overflow(out.total, *aligned, &out.total))
      return std::unexpected(
          E::invalid(fmt::format("tile-component payload-size overflow while accumulating component {}", i)));
  }
  return out;
}

// Returns an end position and not a length: the phase is included, so callers subtract it to get
// the bits used.
std::expected<std::uint64_t, E> pixel_group_bits(std::span<const UncompressedComponent> components, std::uint64_t phase) {
  std::uint64_t pos = phase;
  for (const UncompressedComponent& c : components) {
    // A sample with its own alignment starts on a byte, just as read_payload_sample rounds the
    // cursor before such a sample.
    if (c.align_size != 0) {
      auto rounded = align_up(pos, 8, "group");
      if (!rounded) return std::unexpected(size_overflow("group"));
      pos = *rounded;
    }
    auto bits = stored_sample_bits(c);
    if (!bits) return std::unexpected(bits.error());
    if (__builtin_add_overflow(pos, *bits, &pos)) return std::unexpected(size_overflow("group"));
  }
  return pos;
}

// Two measurements are enough for any number of groups. Without aligned components every group
// takes the same bits; with one, the end position within a byte no longer depends on where the
// group began, so the advance settles from the second group on. For an aligned 8-bit sample
// followed by a packed 1-bit one, the first group ends at 9 and later ones advance 16, so 3 groups
// take 9 + 2 * 16 = 41 bits.
std::expected<std::uint64_t, E> pixel_group_run_bits(std::span<const UncompressedComponent> components,
                                                     std::uint64_t groups) {
  // Returns early because groups - 1 below would wrap.
  if (groups == 0) return 0;
  auto first = pixel_group_bits(components, 0);
  if (!first) return std::unexpected(first.error());
  const std::uint64_t phase = *first % 8;
  auto next = pixel_group_bits(components, phase);
  if (!next) return std::unexpected(next.error());
  std::uint64_t rest, total;
  if (__builtin_mul_overflow(groups - 1, *next - phase, &rest) || __builtin_add_overflow(*first, rest, &total))
    return std::unexpected(size_overflow("group run"));
  return total;
}

std::vector<UncompressedComponent> collect_sample_components(std::span<const UncompressedComponent> components) {
  std::vector<UncompressedComponent> out;
  for (const UncompressedComponent& c : components)
    if (c.kind != UncompressedChannelKind::Padded) out.push_back(c);
  return out;
}

// Only interleave 4 pads each component's plane to the tile alignment. The others pad the tile
// once at its end, which the default case does by asking for planes with alignment 0.
std::expected<std::uint64_t, E> uncompressed_tile_byte_size(const UncompressedDecodeContext& ctx) {
  switch (ctx.interleave_type) {
    case 1:
    case 5: return pixel_group_tile_bytes(ctx);
    case 2: return mixed_tile_bytes(ctx);
    case 4: {
      auto sizes = tile_component_plane_sizes(ctx.components, ctx.tiles, ctx.tiles.tile_align_size, ctx.sampling_type);
      if (!sizes) return std::unexpected(sizes.error());
      return sizes->total;
    }
    default: {
      // Component and row interleave: each component's rows, the tile aligned as a whole.
      auto sizes = tile_component_plane_sizes(ctx.components, ctx.tiles, 0, ctx.sampling_type);
      if (!sizes) return std::unexpected(sizes.error());
      return align_up(sizes->total, ctx.tiles.tile_align_size, "tile");
    }
  }
}

// Leaves out padded components and all alignment, so this is a count of useful bits, smaller than
// the stored size wherever padding exists.
std::expected<std::uint64_t, E> uncompressed_sample_bit_count(const UncompressedDecodeContext& ctx) {
  const std::vector<UncompressedComponent> samples = collect_sample_components(ctx.components);
  return uncompressed_payload_bits(samples, ctx.sampling_type, ctx.interleave_type, ctx.width, ctx.height);
}

}  // namespace avno::heic
