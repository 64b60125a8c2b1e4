#pragma once
// The pixel decode of a probed HEIF file into the caller's RGBA8 or RGBA16 buffer (16-bit
// samples little-endian): the primary item decoded again from the same bytes, its transforms
// applied on the way out. Every size test runs before the first write. Safe on any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "heic-decoder/lib/alpha_composition.h"
#include "heic-decoder/lib/heif_probe.h"
#include "heic-decoder/lib/planar_transforms.h"
#include "heic-decoder/lib/transform_plan.h"

namespace avno::heic {

// `resolved` is the probe's grid-capable parse (consumed), or none.
std::expected<void, HeifDecodeError> decode_storage_rgba8(std::span<const std::uint8_t> input, ImageFamily family_hint,
                                                          const image::DecodeGuardrails& guardrails,
                                                          std::optional<isobmff::HeicPrimaryImage> resolved,
                                                          std::span<std::uint8_t> out);
std::expected<void, HeifDecodeError> decode_storage_rgba16(std::span<const std::uint8_t> input, ImageFamily family_hint,
                                                           const image::DecodeGuardrails& guardrails,
                                                           std::optional<isobmff::HeicPrimaryImage> resolved,
                                                           std::span<std::uint8_t> out);
// The same into `out`, sized to `bytes` (zero-filled) only before the first write: a coded
// picture is decoded first, so the output is not held next to the decoder's working memory.
// Throws std::bad_alloc when the output cannot be had.
std::expected<void, HeifDecodeError> decode_storage_rgba8(std::span<const std::uint8_t> input, ImageFamily family_hint,
                                                          const image::DecodeGuardrails& guardrails,
                                                          std::optional<isobmff::HeicPrimaryImage> resolved,
                                                          std::vector<std::uint8_t>& out, std::uint64_t bytes);
std::expected<void, HeifDecodeError> decode_storage_rgba16(std::span<const std::uint8_t> input, ImageFamily family_hint,
                                                           const image::DecodeGuardrails& guardrails,
                                                           std::optional<isobmff::HeicPrimaryImage> resolved,
                                                           std::vector<std::uint8_t>& out, std::uint64_t bytes);

// A decoded primary frame into the output with `colour` and the pending transforms applied;
// `alpha`, when given, is a plane of the frame's size composed in before the transforms. A
// transform that would move subsampled chroma off its grid is not applied with the nearest
// chroma sample: the transforms before it are applied to the planes, and the rest of the
// picture is converted by the chunked writer below.
std::expected<void, HeifDecodeError> write_heic_rgba8_direct(DecodedYuvFrame frame,
                                                             std::span<const isobmff::ItemTransform> transforms,
                                                             std::span<std::uint8_t> out,
                                                             const AlphaPlane* alpha = nullptr,
                                                             const std::optional<ColourOverride>& colour = std::nullopt);
std::expected<void, HeifDecodeError> write_heic_rgba16_direct(DecodedYuvFrame frame,
                                                              std::span<const isobmff::ItemTransform> transforms,
                                                              std::span<std::uint8_t> out,
                                                              const AlphaPlane* alpha = nullptr,
                                                              const std::optional<ColourOverride>& colour = std::nullopt);

// A region of a 4:2:0 or 4:2:2 frame still to be converted, with the colour that replaces the
// frame's own.
struct HeicRegionSource {
  DecodedYuvFrame frame;
  std::optional<ColourOverride> colour;
  CropWindow region;
};
// The region converted with bilinear chroma in strips of at most 262,144 pixels (at least one
// row), side by side on the pool and a cache-sized block at a time, each pixel written at its
// place after `transforms` (planned over the region's size); `alpha`, when given, has the
// region's size.
std::expected<void, HeifDecodeError> heic_chunked_transformed_rgba8(HeicRegionSource source,
                                                                    std::span<const isobmff::ItemTransform> transforms,
                                                                    const AlphaPlane* alpha,
                                                                    std::span<std::uint8_t> out);
std::expected<void, HeifDecodeError> heic_chunked_transformed_rgba16(HeicRegionSource source,
                                                                     std::span<const isobmff::ItemTransform> transforms,
                                                                     const AlphaPlane* alpha,
                                                                     std::span<std::uint8_t> out);
// Rows of one strip for a source `width` pixels wide.
std::uint32_t transformed_strip_rows(std::uint32_t width);

// The primary item decoded and checked (preflight first, then size and limits).
std::expected<DecodedYuvFrame, HeifDecodeError> decode_heic_primary(std::span<const std::uint8_t> input,
                                                                    const isobmff::SingleCodedImage& item,
                                                                    const image::DecodeGuardrails& guardrails);

}  // namespace avno::heic
