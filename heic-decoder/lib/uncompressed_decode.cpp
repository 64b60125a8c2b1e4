/*
 * Decodes an uncompressed image item into one plane of 16-bit samples per channel, and turns
 * single samples of those planes into RGBA on request. decode_uncompressed_image settles the
 * component list, tile grid and channel set from the parsed properties, then checks the payload
 * length before it allocates planes and reads tiles. The planes keep the stored bit depths;
 * uncompressed_pixel_rgba rescales to the common output depth and applies the YCbCr converter when
 * a pixel is asked for. The channel kind serves as the index into the planes and the per-channel
 * tables, and a failed step ends the work with its error.
 */
#include "heic-decoder/lib/uncompressed_decode.h"

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "heic-decoder/isobmff/item_payload.h"
#include "heic-decoder/lib/colour_profile.h"
#include "heic-decoder/lib/generic_compression.h"

namespace avno::heic {
namespace {

using E = UncompressedDecodeError;
using K = UncompressedChannelKind;

// The numeric value of a kind is its position in planes, present, bit_depth and count, so
// reordering the enum moves data as well.
std::size_t slot(K k) { return static_cast<std::size_t>(k); }

// Types 0 to 7 are cast straight to the enum, which therefore has to keep the same numbering;
// padding sits at 12 and is mapped by hand. Other types give nullopt, which the caller reports as
// unsupported.
std::optional<K> kind_of_component_type(std::uint16_t type) {
  if (type <= 7) return static_cast<K>(type);
  if (type == 12) return K::Padded;
  return std::nullopt;
}

std::string four_cc_text(const isobmff::FourCc& c) { return std::string(c.bytes.begin(), c.bytes.end()); }

// Version 1 is resolved from its profile code alone, with 8 bits per component and without cmpd.
// The order of kinds is the order in which the pixel reader gets the components, so abgr starts
// with alpha.
std::expected<ResolvedUncompressedComponents, E> version1_components(const isobmff::UncompressedFrameConfig& uncc) {
  ResolvedUncompressedComponents out;
  out.sampling_type = 0;
  out.interleave_type = 1;
  std::vector<K> kinds;
  if (uncc.profile == isobmff::FourCc::of("rgb3")) {
    kinds = {K::Red, K::Green, K::Blue};
  } else if (uncc.profile == isobmff::FourCc::of("rgba")) {
    kinds = {K::Red, K::Green, K::Blue, K::Alpha};
  } else if (uncc.profile == isobmff::FourCc::of("abgr")) {
    kinds = {K::Alpha, K::Blue, K::Green, K::Red};
  } else {
    return std::unexpected(E::unsupported(fmt::format("unsupported uncC v1 profile {} for baseline uncompressed decode",
                                                      four_cc_text(uncc.profile))));
  }
  for (K k : kinds) out.components.push_back({k, 8, 0});
  return out;
}

// The channel set: exactly one of monochrome, full RGB and full YCbCr.
struct ChannelSet {
  bool monochrome = false, rgb = false, ycbcr = false;
};

// Works on presence flags, so a sum of 3 means three different channels and a repeated luma still
// counts once. Alpha is left out of the sums: it can go with any of the sets, but on its own it
// fails the last test.
std::expected<ChannelSet, E> channel_set(const UncompressedChannelMap& map) {
  const bool mono = map.present[slot(K::Monochrome)];
  const int rgb = map.present[slot(K::Red)] + map.present[slot(K::Green)] + map.present[slot(K::Blue)];
  const int ycc = map.present[slot(K::Luma)] + map.present[slot(K::ChromaBlue)] + map.present[slot(K::ChromaRed)];
  if (mono && (rgb > 0 || ycc > 0))
    return std::unexpected(E::unsupported(
        "simultaneous monochrome and RGB/YCbCr component sets are not supported in this baseline decoder"));
  if (rgb > 0 && ycc > 0)
    return std::unexpected(E::unsupported("simultaneous RGB and YCbCr component sets are not supported in this baseline decoder"));
  if (rgb > 0 && rgb < 3)
    return std::unexpected(E::unsupported("baseline uncompressed decoder requires full RGB channel sets (R/G/B)"));
  if (ycc > 0 && ycc < 3)
    return std::unexpected(E::unsupported("baseline uncompressed decoder requires full YCbCr channel sets (Y/Cb/Cr)"));
  if (!mono && rgb == 0 && ycc == 0)
    return std::unexpected(E::unsupported(
        "baseline uncompressed decoder requires either monochrome, full RGB, or full YCbCr components"));
  return ChannelSet{mono, rgb == 3, ycc == 3};
}

std::size_t count_kind(std::span<const UncompressedComponent> cs, K k) {
  return static_cast<std::size_t>(std::count_if(cs.begin(), cs.end(), [k](const auto& c) { return c.kind == k; }));
}

// The checks of a subsampled (4:2:2 or 4:2:0) or multi-y item.
std::expected<void, E> check_subsampling(const ResolvedUncompressedComponents& rc, const ChannelSet& set,
                                         const isobmff::UncompressedFrameConfig& uncc, std::uint32_t width,
                                         std::uint32_t height, const UncompressedTileLayout& tiles) {
  const std::uint8_t st = rc.sampling_type, it = rc.interleave_type;
  // Stands before the early return for sampling_type 0, because multi-y without subsampling has to
  // be refused too.
  if (it == 5) {
    if (st != 1)
      return std::unexpected(E::unsupported("uncC multi-y interleave currently supports only sampling_type 1 (4:2:2)"));
    for (const UncompressedComponent& c : rc.components)
      if (c.kind != K::Luma && !is_chroma(c.kind) && c.kind != K::Padded)
        return std::unexpected(E::unsupported(fmt::format(
            "uncC multi-y interleave currently supports only Y/Cb/Cr/padded components, found {}", variant_name(c.kind))));
  }
  if (st == 0) return {};
  if (!set.ycbcr)
    return std::unexpected(E::unsupported(fmt::format(
        "uncC sampling_type {} requires full YCbCr channels (Y/Cb/Cr) in this decoder path", st)));
  if (it == 1 || it == 3)
    return std::unexpected(E::unsupported(fmt::format(
        "uncC sampling_type {} currently supports only component/mixed/tile-component/multi-y interleave", st)));
  auto f = chroma_subsampling(st);
  if (!f) return std::unexpected(f.error());
  const std::span<const UncompressedComponent> cs = rc.components;
  const std::size_t y = count_kind(cs, K::Luma), cb = count_kind(cs, K::ChromaBlue), cr = count_kind(cs, K::ChromaRed);
  if (it == 2 && (y != 1 || cb != 1 || cr != 1))
    return std::unexpected(E::unsupported(
        "uncC mixed interleave currently requires one Y, one Cb, and one Cr component in decode order"));
  // Multi-y samples count their luma components in 8 bits, as the channel map does.
  if (it == 5 && y > 255) return std::unexpected(E::invalid("uncC multi-y luma component-count overflow"));
  // For 4:2:2 the factors are 2 and 1, so the list has to hold two Y, one Cb and one Cr. Padding
  // components are not counted.
  if (it == 5 && (y != f->x * f->y || cb != 1 || cr != 1))
    return std::unexpected(E::unsupported(fmt::format(
        "uncC multi-y interleave currently requires {} Y components plus one Cb and one Cr component", f->x * f->y)));
  if (width % f->x != 0 || height % f->y != 0)
    return std::unexpected(E::invalid(fmt::format("uncC sampling_type {} requires image extent {}x{} to be divisible by {}x{}",
                                                  st, width, height, f->x, f->y)));
  // A divisible image does not settle this: 6 pixels in 2 columns give tiles 3 wide, which cannot
  // be halved for chroma.
  if (tiles.tile_width % f->x != 0 || tiles.tile_height % f->y != 0)
    return std::unexpected(E::invalid(fmt::format("uncC sampling_type {} requires tile extent {}x{} to be divisible by {}x{}",
                                                  st, tiles.tile_width, tiles.tile_height, f->x, f->y)));
  // Zero passes this and the two tests below, as its remainder is 0.
  if (uncc.row_align_size % 2 != 0)
    return std::unexpected(E::unsupported(fmt::format("uncC sampling_type {} requires even row_align_size when non-zero", st)));
  if (st == 1 && uncc.tile_align_size % 2 != 0)
    return std::unexpected(
        E::unsupported("uncC sampling_type 1 requires tile_align_size to be a multiple of 2 when non-zero"));
  if (st == 2 && uncc.tile_align_size % 4 != 0)
    return std::unexpected(
        E::unsupported("uncC sampling_type 2 requires tile_align_size to be a multiple of 4 when non-zero"));
  return {};
}

// Steps 3 to 8 of the configuration: the frame fields and the tile grid.
std::expected<UncompressedTileLayout, E> check_frame(const ResolvedUncompressedComponents& rc,
                                                     const isobmff::UncompressedFrameConfig& uncc, std::uint32_t width,
                                                     std::uint32_t height) {
  if (rc.sampling_type > 2)
    return std::unexpected(E::unsupported(fmt::format(
        "unsupported uncC sampling_type {}; baseline currently supports no-subsampling, 4:2:2, and 4:2:0", rc.sampling_type)));
  if (rc.interleave_type > 5)
    return std::unexpected(E::unsupported(fmt::format(
        "unsupported uncC interleave_type {}; baseline supports component/pixel/mixed/row/tile-component/multi-y interleave",
        rc.interleave_type)));
  if (uncc.block_size != 0 || uncc.components_little_endian || uncc.block_pad_lsb || uncc.block_little_endian ||
      uncc.block_reversed || uncc.pad_unknown)
    return std::unexpected(E::unsupported("uncC block/endian flags are not supported in this baseline uncompressed decoder"));
  if (uncc.pixel_size != 0 && rc.interleave_type != 1 && rc.interleave_type != 5)
    return std::unexpected(E::invalid(fmt::format("uncC pixel_size must be zero for interleave_type {}", rc.interleave_type)));
  if (rc.components.empty()) return std::unexpected(E::invalid("uncompressed primary item has no component descriptors"));
  const std::uint32_t cols = uncc.num_tile_cols, rows = uncc.num_tile_rows;
  if (cols > width || rows > height)
    return std::unexpected(
        E::invalid(fmt::format("uncC tile grid {}x{} exceeds image extent {}x{}", cols, rows, width, height)));
  // One tile_width and one tile_height describe the whole grid, so the tiles must all be equal. A
  // 1920x1080 image in 4 columns and 2 rows gives tiles of 480x540.
  if (width % cols != 0 || height % rows != 0)
    return std::unexpected(
        E::invalid(fmt::format("uncC tile grid {}x{} does not evenly divide image extent {}x{}", cols, rows, width, height)));
  return UncompressedTileLayout{rows, cols, width / cols, height / rows, width, uncc.row_align_size, uncc.tile_align_size};
}

std::expected<void, E> read_tiles(std::span<const std::uint8_t> payload, const ResolvedUncompressedComponents& rc,
                                  const UncompressedTileLayout& tiles, std::uint32_t pixel_size, UncompressedPlanes& planes) {
  // This layout is handed over whole, with the full payload and the grid, and does not go through
  // the per-tile cursor below.
  if (rc.interleave_type == 4)
    return read_tile_component_interleave(payload, rc.components, tiles, rc.sampling_type, planes);
  // One cursor serves the whole image. Tiles are taken row by row, and each reader starts where
  // the one before it, with its alignment, stopped.
  UncompressedPayloadCursor cursor{payload};
  for (std::uint64_t r = 0; r < tiles.tile_rows; ++r)
    for (std::uint64_t c = 0; c < tiles.tile_columns; ++c) {
      cursor.tile_start = cursor.bit_position / 8;
      // r and c are 64 bits wide, so the pixel origin is computed without a 32-bit wrap. With
      // 480x540 tiles, row 1 and column 2 start at x 960, y 540.
      const UncompressedTileRegion region{tiles.image_width, tiles.tile_width, tiles.tile_height, c * tiles.tile_width,
                                          r * tiles.tile_height};
      UncompressedResult ok;
      switch (rc.interleave_type) {
        case 0:
          ok = read_component_interleave(cursor, rc.components, region, planes, tiles.row_align_size,
                                         tiles.tile_align_size, rc.sampling_type, false);
          break;
        case 1: ok = read_pixel_interleave(cursor, rc.components, region, planes, pixel_size, tiles.row_align_size); break;
        case 2: ok = read_mixed_interleave(cursor, rc.components, region, planes, rc.sampling_type); break;
        case 3: ok = read_row_interleave(cursor, rc.components, region, planes, tiles.row_align_size); break;
        // With checked input only 5 arrives here: 4 returned above and check_frame refuses values
        // over 5.
        default:
          ok = read_multi_y_interleave(cursor, rc.components, region, planes, pixel_size, tiles.row_align_size,
                                       rc.sampling_type);
      }
      if (!ok) return ok;
      // The alignment has to follow each tile before the next tile_start is taken, or the next
      // tile would be read from the wrong byte.
      if (auto aligned = align_tile_end(cursor, tiles.tile_align_size); !aligned) return aligned;
    }
  return {};
}

// Each present channel gets the full image size, chroma under subsampling included, so that one
// index fits all planes. Absent kinds stay empty, which plane_sample takes as the sign of a
// missing channel.
std::expected<void, E> allocate_planes(const UncompressedChannelMap& map, std::uint64_t samples, UncompressedPlanes& planes) {
  for (std::size_t k = 0; k < kUncompressedPlaneKinds; ++k) {
    if (!map.present[k]) continue;
    // The vector throws length_error when the count exceeds max_size and bad_alloc when memory
    // runs out; both become an error value, so neither leaves this function as an exception.
    try {
      planes[k].assign(samples, 0);
    } catch (const std::bad_alloc&) {
      return std::unexpected(E::resource(fmt::format("uncompressed channel allocation of {} u16 samples failed", samples)));
    } catch (const std::length_error&) {
      return std::unexpected(E::resource(fmt::format("uncompressed channel allocation of {} u16 samples failed", samples)));
    }
  }
  return {};
}

// The converter of a YCbCr set from the item's nclx (none: codes 2 and 2, full range).
std::expected<SampleConverter, E> ycbcr_converter(const isobmff::UncompressedPrimaryProperties& p, std::uint8_t depth,
                                                  std::uint8_t sampling_type) {
  const std::uint16_t matrix = p.nclx ? p.nclx->matrix_coefficients : 2;
  const std::uint16_t primaries = p.nclx ? p.nclx->colour_primaries : 2;
  const bool limited = p.nclx && !p.nclx->full_range_flag;
  auto coefficients = uncompressed_matrix_coefficients(matrix, primaries);
  if (!coefficients)
    return std::unexpected(E::unsupported(fmt::format(
        "uncompressed nclx matrix_coefficients {} is not supported for YCbCr->RGB conversion", coefficients.error())));
  // depth is the output depth, not the stored one, because samples are rescaled before
  // convert_sample sees them.
  return build_uncompressed_sample_converter(depth, limited, sampling_type, *coefficients);
}

std::expected<std::uint16_t, E> plane_sample(const UncompressedImage& image, K kind, std::uint64_t index) {
  const std::vector<std::uint16_t>& plane = image.planes[slot(kind)];
  if (plane.empty())
    return std::unexpected(E::invalid(fmt::format("missing decoded {} channel samples", display_name(kind))));
  if (index >= plane.size())
    return std::unexpected(E::invalid(
        fmt::format("decoded sample index {} exceeds {} channel length {}", index, display_name(kind), plane.size())));
  return plane[index];
}

std::expected<std::uint16_t, E> output_sample(const UncompressedImage& image, K kind, std::uint64_t index) {
  auto v = plane_sample(image, kind, index);
  if (!v) return v;
  return rescale_sample_depth(*v, image.bit_depth[slot(kind)], image.output_bit_depth, display_name(kind));
}

}  // namespace

// Joins each uncC component with its type from cmpd through component_index. Order and duplicates
// are kept, since the readers need the list as stored and map_uncompressed_channels judges
// repeats.
std::expected<ResolvedUncompressedComponents, E> resolve_uncompressed_components(
    const isobmff::UncompressedPrimaryProperties& p) {
  if (p.uncc.version == 1) return version1_components(p.uncc);
  if (!p.cmpd)
    return std::unexpected(E::invalid(fmt::format("primary item_ID {} is missing required cmpd mapping for uncC version {}",
                                                  p.item_id, p.uncc.version)));
  ResolvedUncompressedComponents out;
  out.sampling_type = p.uncc.sampling_type;
  out.interleave_type = p.uncc.interleave_type;
  const auto& types = p.cmpd->components;
  for (const isobmff::UncompressedComponent& c : p.uncc.components) {
    if (c.component_index >= types.size())
      return std::unexpected(E::invalid(
          fmt::format("uncC component index {} exceeds cmpd component count {}", c.component_index, types.size())));
    if (c.component_format != 0)
      return std::unexpected(E::unsupported(fmt::format(
          "unsupported uncompressed component_format {} (only unsigned integer is supported in this baseline)",
          c.component_format)));
    // Planes hold 16-bit samples, and this range also makes the later narrowing of the depth to 8
    // bits lossless.
    if (c.component_bit_depth < 1 || c.component_bit_depth > 16)
      return std::unexpected(E::unsupported(
          fmt::format("unsupported uncompressed component bit depth {} (expected 1..=16)", c.component_bit_depth)));
    const std::uint16_t type = types[c.component_index].component_type;
    const std::optional<K> kind = kind_of_component_type(type);
    if (!kind)
      return std::unexpected(E::unsupported(fmt::format(
          "unsupported uncompressed component_type {}; baseline currently supports monochrome/Y/Cb/Cr/R/G/B/alpha/padded",
          type)));
    out.components.push_back({*kind, static_cast<std::uint8_t>(c.component_bit_depth), c.component_align_size});
  }
  return out;
}

// The first component of a kind sets the channel's depth; later ones raise its count, and only
// luma in multi-y interleave may have them. A list of Cb, Y, Cr, Y ends with a luma count of 2.
std::expected<UncompressedChannelMap, E> map_uncompressed_channels(std::span<const UncompressedComponent> components,
                                                                   std::uint8_t interleave_type) {
  UncompressedChannelMap map;
  for (const UncompressedComponent& c : components) {
    // Padding stays in the component list for the readers but has no plane, so it is left out here
    // and may repeat.
    if (c.kind == K::Padded) continue;
    const std::size_t k = slot(c.kind);
    if (!map.present[k]) {
      map.present[k] = true;
      map.bit_depth[k] = c.bit_depth;
      map.count[k] = 1;
      continue;
    }
    if (interleave_type != 5 || c.kind != K::Luma)
      return std::unexpected(E::invalid(fmt::format(
          "duplicate component mapping for {} is not supported in this baseline decoder", display_name(c.kind))));
    // The channel has a single bit_depth entry, and rescaling later applies it to all samples of
    // the plane.
    if (c.bit_depth != map.bit_depth[k])
      return std::unexpected(E::unsupported(fmt::format(
          "uncC multi-y interleave requires duplicate luma components to use one bit depth (saw {} and {})",
          map.bit_depth[k], c.bit_depth)));
    if (map.count[k] == 255) return std::unexpected(E::invalid("uncompressed multi-y luma component-count overflow"));
    ++map.count[k];
  }
  return map;
}

// Equal depths are kept, so three 10-bit channels give 10. Mixed depths go up to 8 or 16: 5, 6 and
// 5 bits give 8, while 8-bit colour with 10-bit alpha gives 16, as alpha counts too.
std::expected<std::uint8_t, E> uncompressed_output_bit_depth(const std::array<bool, kUncompressedPlaneKinds>& present,
                                                             const std::array<std::uint8_t, kUncompressedPlaneKinds>& depth) {
  std::uint8_t first = 0, largest = 0;
  bool uniform = true;
  for (std::size_t k = 0; k < kUncompressedPlaneKinds; ++k) {
    if (!present[k]) continue;
    if (depth[k] < 1 || depth[k] > 16)
      return std::unexpected(E::invalid(fmt::format("invalid uncompressed channel bit depth {}", depth[k])));
    // Zero can stand for none seen yet, because the range test above lets no present channel have
    // depth 0.
    if (first == 0) first = depth[k];
    uniform = uniform && depth[k] == first;
    largest = std::max(largest, depth[k]);
  }
  if (first == 0) return std::unexpected(E::invalid("uncompressed primary item has zero output bit depth"));
  if (uniform) return first;
  return largest > 8 ? 16 : 8;
}

// On refusal the error value is the matrix code itself, so that the caller can name it in its
// message.
std::expected<YcbcrCoefficients, std::uint16_t> uncompressed_matrix_coefficients(std::uint16_t matrix_coefficients,
                                                                                 std::uint16_t colour_primaries) {
  if (is_unsupported_matrix(matrix_coefficients)) return std::unexpected(matrix_coefficients);
  return derive_ycbcr_coefficients(matrix_coefficients, colour_primaries);
}

SampleConverter build_uncompressed_sample_converter(std::uint8_t bit_depth, bool limited_range, std::uint8_t sampling_type,
                                                    const YcbcrCoefficients& coefficients) {
  return build_sample_converter(bit_depth, limited_range, coefficients, sampling_type == 2);
}

// The largest code at a depth: 10 bits give 1023. For 16 bits the shift runs in 32-bit arithmetic,
// so 65536 - 1 = 65535 still fits the result.
std::expected<std::uint16_t, E> output_sample_max(std::uint8_t bit_depth) {
  if (bit_depth < 1 || bit_depth > 16)
    return std::unexpected(E::invalid(fmt::format("invalid uncompressed output bit depth {}", bit_depth)));
  return static_cast<std::uint16_t>((1u << bit_depth) - 1);
}

std::expected<std::uint16_t, E> rescale_sample_depth(std::uint16_t value, std::uint8_t source, std::uint8_t target,
                                                     const char* name) {
  // Equal depths return the value untouched, before the depth and range tests below.
  if (source == target) return value;
  if (source < 1 || source > 16 || target < 1 || target > 16)
    return std::unexpected(E::invalid(
        fmt::format("cannot scale {} sample between invalid bit depths {}->{}", name, source, target)));
  const std::uint32_t source_max = (1u << source) - 1, target_max = (1u << target) - 1;
  // A larger value would spill into the neighbouring copy when the bits are repeated below, and
  // could exceed target_max when scaling down.
  if (value > source_max)
    return std::unexpected(E::invalid(fmt::format("{} sample {} exceeds source bit depth {}", name, value, source)));
  // Widening repeats the bit pattern until it covers the target, then drops the surplus low bits,
  // so 0 stays 0 and the maximum maps to the maximum. From 5 to 8 bits, 22 becomes 22 * 32 + 22 =
  // 726 with n = 10, and 726 >> 2 is 181. At most 30 bits are filled, so acc does not overflow.
  if (source < target) {
    std::uint32_t acc = value;
    unsigned n = source;
    while (n < target) {
      acc = (acc << source) | value;
      n += source;
    }
    return static_cast<std::uint16_t>(acc >> (n - target));
  }
  // Narrowing scales by the ratio of the maxima, and adding half of source_max rounds to the
  // nearest code. From 10 to 8 bits, 512 gives (130560 + 511) / 1023 = 128.
  const std::uint64_t sum = std::uint64_t{value} * target_max + source_max / 2;
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(sum, UINT32_MAX) / source_max);
}

// Returns one pixel at the output depth. The same index is used in each plane, and the image flags
// choose the branch; with neither flag set the channels are R, G and B, since channel_set admits
// no fourth case.
std::expected<UncompressedRgba, E> uncompressed_pixel_rgba(const UncompressedImage& image, std::uint64_t index) {
  UncompressedRgba px;
  if (image.monochrome) {
    auto gray = output_sample(image, K::Monochrome, index);
    if (!gray) return std::unexpected(gray.error());
    px.r = px.g = px.b = *gray;
  } else if (image.ycbcr) {
    auto y = output_sample(image, K::Luma, index);
    if (!y) return std::unexpected(y.error());
    auto cb = output_sample(image, K::ChromaBlue, index);
    if (!cb) return std::unexpected(cb.error());
    auto cr = output_sample(image, K::ChromaRed, index);
    if (!cr) return std::unexpected(cr.error());
    // The converter is optional and is filled by decode_uncompressed_image for YCbCr images, so an
    // image put together elsewhere has to set it along with the flag.
    if (!image.converter) return std::unexpected(E::invalid("missing YCbCr transform for decoded YCbCr channel set"));
    const Rgb16 rgb = convert_sample(*image.converter, *y, *cb, *cr);
    px.r = rgb.r, px.g = rgb.g, px.b = rgb.b;
  } else {
    std::uint16_t* out[] = {&px.r, &px.g, &px.b};
    const K kinds[] = {K::Red, K::Green, K::Blue};
    for (int i = 0; i < 3; ++i) {
      auto v = output_sample(image, kinds[i], index);
      if (!v) return std::unexpected(v.error());
      *out[i] = *v;
    }
  }
  if (!image.present[slot(K::Alpha)]) {
    // A missing alpha channel means opaque, which is the largest code at the output depth, such as
    // 1023 for 10 bits.
    px.a = image.output_max;
  } else {
    auto a = output_sample(image, K::Alpha, index);
    if (!a) return std::unexpected(a.error());
    px.a = *a;
  }
  return px;
}

// The order of the checks matters: check_subsampling needs the tile grid from check_frame and the
// channel set, which in turn needs the channel map. Geometry is settled from the properties before
// the payload is extracted.
std::expected<UncompressedImage, E> decode_uncompressed_image(std::span<const std::uint8_t> input) {
  auto props = isobmff::parse_uncompressed_properties(input);
  if (!props) return std::unexpected(E::properties(std::move(props.error())));
  auto rc = resolve_uncompressed_components(*props);
  if (!rc) return std::unexpected(rc.error());
  const std::uint32_t width = props->spatial_extents.image_width, height = props->spatial_extents.image_height;
  auto tiles = check_frame(*rc, props->uncc, width, height);
  if (!tiles) return std::unexpected(tiles.error());
  auto map = map_uncompressed_channels(rc->components, rc->interleave_type);
  if (!map) return std::unexpected(map.error());
  auto set = channel_set(*map);
  if (!set) return std::unexpected(set.error());
  if (auto ok = check_subsampling(*rc, *set, props->uncc, width, height, *tiles); !ok) return std::unexpected(ok.error());
  // Row and tile alignment are not passed in, so this figure does not account for them and the
  // result of read_tiles still has to be checked.
  auto required = uncompressed_payload_bits(rc->components, rc->sampling_type, rc->interleave_type, width, height);
  if (!required) return std::unexpected(required.error());

  auto extracted = isobmff::extract_uncompressed_payload(input, nullptr);
  if (!extracted) return std::unexpected(E::payload(std::move(extracted.error())));
  const UncompressedDecodeContext ctx{rc->components, rc->sampling_type, rc->interleave_type, *tiles,
                                      props->uncc.pixel_size, width, height};
  auto payload = decompress_generic_payload(props->item_id, {extracted->cmpc, extracted->icef}, extracted->data, ctx);
  if (!payload) return std::unexpected(payload.error());
  // The span owns nothing, so payload has to live until read_tiles has finished.
  const std::span<const std::uint8_t> bytes = payload_bytes(*payload);
  // Saturates instead of wrapping when the byte count times 8 exceeds 64 bits.
  const std::uint64_t available_bits = bytes.size() > UINT64_MAX / 8 ? UINT64_MAX : std::uint64_t{bytes.size()} * 8;
  // Refuses a short payload before the planes are allocated, so a large declared size without the
  // data to fill it costs no sample memory.
  if (available_bits < *required)
    return std::unexpected(E::invalid(fmt::format(
        "uncompressed payload of {} bytes cannot supply the {} bits required by the declared image geometry", bytes.size(),
        *required)));

  UncompressedImage image;
  // Widened before multiplying: 65536x65536 is 2^32 samples, which 32 bits would turn into 0.
  if (auto ok = allocate_planes(*map, std::uint64_t{width} * height, image.planes); !ok) return std::unexpected(ok.error());
  if (auto ok = read_tiles(bytes, *rc, *tiles, props->uncc.pixel_size, image.planes); !ok)
    return std::unexpected(ok.error());
  auto depth = uncompressed_output_bit_depth(map->present, map->bit_depth);
  if (!depth) return std::unexpected(depth.error());
  auto max = output_sample_max(*depth);
  if (!max) return std::unexpected(max.error());
  if (set->ycbcr) {
    auto converter = ycbcr_converter(*props, *depth, rc->sampling_type);
    if (!converter) return std::unexpected(converter.error());
    image.converter = *converter;
  }
  ColourInfo colour{std::nullopt, props->nclx};
  // is_icc guards the std::get, which would throw for another colour kind. The profile is moved
  // out, so props->icc must not be relied on afterwards.
  if (props->icc && isobmff::is_icc(*props->icc))
    colour.icc_profile = std::move(std::get<isobmff::IccColour>(props->icc->kind).icc_profile);
  image.icc_profile = icc_profile_from_colour_info(colour);
  image.present = map->present;
  image.bit_depth = map->bit_depth;
  image.width = width;
  image.height = height;
  image.output_max = *max;
  image.monochrome = set->monochrome;
  image.ycbcr = set->ycbcr;
  image.output_bit_depth = *depth;
  return image;
}

}  // namespace avno::heic
