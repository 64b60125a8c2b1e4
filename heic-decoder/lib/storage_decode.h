#pragma once
// The pixel decode of a probed HEIF file into the caller's RGBA8 or RGBA16 buffer (16-bit
// samples little-endian): the primary item decoded again from the same bytes, its transforms
// applied on the way out. Every size test runs before the first write. Safe on any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "heic-decoder/lib/alpha_composition.h"
#include "heic-decoder/lib/heif_probe.h"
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

// A decoded primary frame into the output with the pending transforms applied; `alpha`, when
// given, is a plane of the frame's size composed in before the transforms.
std::expected<void, HeifDecodeError> write_heic_rgba8_direct(DecodedYuvFrame frame,
                                                             std::span<const isobmff::ItemTransform> transforms,
                                                             std::span<std::uint8_t> out,
                                                             const AlphaPlane* alpha = nullptr);
std::expected<void, HeifDecodeError> write_heic_rgba16_direct(DecodedYuvFrame frame,
                                                              std::span<const isobmff::ItemTransform> transforms,
                                                              std::span<std::uint8_t> out,
                                                              const AlphaPlane* alpha = nullptr);

// The primary item decoded and checked (preflight first, then size and limits).
std::expected<DecodedYuvFrame, HeifDecodeError> decode_heic_primary(std::span<const std::uint8_t> input,
                                                                    const isobmff::SingleCodedImage& item,
                                                                    const image::DecodeGuardrails& guardrails);

}  // namespace avno::heic
