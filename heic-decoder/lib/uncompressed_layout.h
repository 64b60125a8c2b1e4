#pragma once
// The shared records of uncompressed (unci) images and the size rules of their payloads: the
// channel kinds that components feed, the chroma subsampling factors, the tile layout, and the
// bit and byte counts a declared geometry needs. Start here for the unci decoder, then
// uncompressed_readers.h (the payload readers), generic_compression.h (cmpC/icef) and
// uncompressed_decode.h (the decode itself). Plain values; pure functions.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "heic-decoder/lib/uncompressed_error.h"

namespace avno::heic {

// The channel a component feeds; the first eight own a plane, padded samples are dropped.
enum class UncompressedChannelKind : std::uint8_t {
  Monochrome = 0, Luma = 1, ChromaBlue = 2, ChromaRed = 3, Red = 4, Green = 5, Blue = 6, Alpha = 7, Padded = 8,
};
inline constexpr std::size_t kUncompressedPlaneKinds = 8;
// "monochrome", "luma", "Cb", "Cr", "red", "green", "blue", "alpha", "padded".
const char* display_name(UncompressedChannelKind kind);
// "Monochrome", "Luma", "ChromaBlue", ... as the enumerator is spelled.
const char* variant_name(UncompressedChannelKind kind);
inline bool is_chroma(UncompressedChannelKind k) {
  return k == UncompressedChannelKind::ChromaBlue || k == UncompressedChannelKind::ChromaRed;
}

// One uncC component in decode order.
struct UncompressedComponent {
  UncompressedChannelKind kind = UncompressedChannelKind::Monochrome;
  std::uint8_t bit_depth = 8;   // 1 to 16
  std::uint8_t align_size = 0;  // component_align_size in bytes; 0: packed bit-tight
};

struct SubsamplingFactors {
  std::uint64_t x = 1, y = 1;
};
// By sampling_type (0: 1x1, 1: 2x1, 2: 2x2); UnsupportedFeature above 2.
std::expected<SubsamplingFactors, UncompressedDecodeError> chroma_subsampling(std::uint8_t sampling_type);
// Chroma kinds take the sampling's factors, every other kind 1x1.
std::expected<SubsamplingFactors, UncompressedDecodeError> component_subsampling(UncompressedChannelKind kind,
                                                                                 std::uint8_t sampling_type);

struct UncompressedTileLayout {
  std::uint64_t tile_rows = 1, tile_columns = 1;
  std::uint64_t tile_width = 0, tile_height = 0;  // image extent / tile count
  std::uint64_t image_width = 0;
  std::uint32_t row_align_size = 0, tile_align_size = 0;
};

// Everything the size rules and generic decompression need of the declared layout.
struct UncompressedDecodeContext {
  std::span<const UncompressedComponent> components;
  std::uint8_t sampling_type = 0, interleave_type = 0;
  UncompressedTileLayout tiles;
  std::uint32_t pixel_size = 0;
  std::uint32_t width = 0, height = 0;
};

// Bits one stored sample takes: the depth packed, else its aligned container.
std::expected<std::uint64_t, UncompressedDecodeError> stored_sample_bits(const UncompressedComponent& c);
// Rounds `value` up to a multiple of `alignment` (0: unchanged); "{label} alignment overflow ...".
std::expected<std::uint64_t, UncompressedDecodeError> align_up(std::uint64_t value, std::uint64_t alignment,
                                                               const char* label);

// The least bits the geometry needs, no alignment or padding counted; saturating.
std::expected<std::uint64_t, UncompressedDecodeError> uncompressed_payload_bits(
    std::span<const UncompressedComponent> components, std::uint8_t sampling_type, std::uint8_t interleave_type,
    std::uint64_t width, std::uint64_t height);

struct TileComponentPlaneSizes {
  std::vector<std::uint64_t> bytes;  // per component, in component order
  std::uint64_t total = 0;
};
// One tile's plane of each component, rows aligned to row_align_size, planes to `tile_align`.
std::expected<TileComponentPlaneSizes, UncompressedDecodeError> tile_component_plane_sizes(
    std::span<const UncompressedComponent> components, const UncompressedTileLayout& layout, std::uint32_t tile_align,
    std::uint8_t sampling_type);

// The bit position after one sample of each component, starting at `phase`.
std::expected<std::uint64_t, UncompressedDecodeError> pixel_group_bits(std::span<const UncompressedComponent> components,
                                                                       std::uint64_t phase);
// Bits of `groups` consecutive pixel groups starting on a byte.
std::expected<std::uint64_t, UncompressedDecodeError> pixel_group_run_bits(
    std::span<const UncompressedComponent> components, std::uint64_t groups);

// The list without its Padded components.
std::vector<UncompressedComponent> collect_sample_components(std::span<const UncompressedComponent> components);

// The bytes one tile occupies as its interleave type lays it out, alignment included.
std::expected<std::uint64_t, UncompressedDecodeError> uncompressed_tile_byte_size(const UncompressedDecodeContext& ctx);
// The sample bits of the image (padded components not counted).
std::expected<std::uint64_t, UncompressedDecodeError> uncompressed_sample_bit_count(const UncompressedDecodeContext& ctx);

}  // namespace avno::heic
