#pragma once
// The transparency of a primary image: an auxiliary item that points to it with an auxl
// reference and declares itself an alpha plane in its auxC, decoded with the primary's codec
// (HEVC as one item or a grid, or AV1) and accepted only at exactly the primary's size. Best
// effort: a candidate that fails any check or decode is passed over for the next; only an HEVC
// memory-reservation failure ends the decode. Runs on the caller's thread; nothing is kept.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "heic-decoder/isobmff/grid_items.h"
#include "heic-decoder/lib/alpha_composition.h"
#include "heic-decoder/lib/avif_item_decode.h"
#include "libs/image/image_error.h"

namespace avno::heic {

// The item's property boxes in association order; none when an index points past the list.
std::optional<std::vector<isobmff::BoxRecord>> item_properties(const isobmff::ParsedMeta& meta, std::uint32_t item_id);
// Whether an auxC names an alpha plane (one of the three alpha URNs, version 0).
bool is_alpha_auxc(const isobmff::BoxRecord& box);
// An item's bytes from the file (construction method 0) or the meta box's idat (1); none when
// an extent lies outside its source.
std::optional<std::vector<std::uint8_t>> extract_item_payload(std::span<const std::uint8_t> input,
                                                              std::span<const std::uint8_t> meta_payload,
                                                              std::uint64_t meta_payload_offset,
                                                              const isobmff::ItemLocation& location);

// The HEVC alpha of the file's primary image at width x height.
std::expected<std::optional<AlphaPlane>, HeicDecodeError> decode_heic_alpha(std::span<const std::uint8_t> input,
                                                                            std::uint32_t width, std::uint32_t height,
                                                                            const image::DecodeGuardrails& guardrails);
// The AV1 alpha of the primary item of `located` at width x height. Never fails.
std::optional<Av1AlphaPlane> decode_avif_alpha(std::span<const std::uint8_t> input, const isobmff::LocatedMeta& located,
                                               std::uint32_t width, std::uint32_t height,
                                               std::optional<std::uint64_t> max_pixels);

// A single HEVC primary item decoded with its alpha plane; the alpha of a grid primary image.
struct DecodedHeic {
  DecodedYuvFrame frame;
  std::optional<AlphaPlane> alpha;
};
std::expected<DecodedHeic, HeifDecodeError> decode_heic_primary_with_alpha(std::span<const std::uint8_t> input,
                                                                           const isobmff::SingleCodedImage& item,
                                                                           const image::DecodeGuardrails& guardrails);
std::expected<std::optional<AlphaPlane>, HeifDecodeError> heic_grid_alpha(std::span<const std::uint8_t> input,
                                                                          const isobmff::ResolvedGrid& grid,
                                                                          const image::DecodeGuardrails& guardrails);

}  // namespace avno::heic
