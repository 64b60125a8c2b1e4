#pragma once
// The uncompressed (unci) route of the decode entry and of the storage decode: the probe's size,
// depth and profile from the properties alone, and the pixels written through the item's
// transform plan into the caller's RGBA8 or RGBA16 buffer. Pure functions; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "heic-decoder/isobmff/primary_item.h"
#include "heic-decoder/lib/heif_probe.h"
#include "heic-decoder/lib/output_buffer.h"

namespace avno::heic {

// The probe of a primary unci item whose properties the caller parsed.
std::expected<ProbedImage, HeifDecodeError> probe_uncompressed_image(std::span<const std::uint8_t> input,
                                                                     const isobmff::UncompressedPrimaryProperties& properties,
                                                                     const image::DecodeGuardrails& guardrails);

// None when the primary item is not unci (the HEIC route takes it); else the decode into `out`
// (RGBA16 little-endian when `wide`), its length checked before the first write and the
// buffer taken only once the item is decoded.
std::optional<std::expected<void, HeifDecodeError>> decode_uncompressed_storage(std::span<const std::uint8_t> input,
                                                                                const image::DecodeGuardrails& guardrails,
                                                                                bool wide, OutputBuffer& out);

}  // namespace avno::heic
