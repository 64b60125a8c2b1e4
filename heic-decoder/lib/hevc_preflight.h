#pragma once
// HEVC items checked from their headers before any sample is decoded: the SPS geometry, the
// length-prefixed NAL walk, the item stream the decoder is given, and the storage estimate
// against the pixel limit. Pure functions.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "heic-decoder/hevc/parameter_sets.h"
#include "heic-decoder/isobmff/property_boxes.h"
#include "heic-decoder/lib/heif_decode_error.h"
#include "libs/image/image_error.h"

namespace avno::heic {

// What an item's SPS declares: the size after the conformance window, layout and depths.
struct HevcStreamInfo {
  std::uint32_t width = 0, height = 0;
  std::uint32_t coded_width = 0, coded_height = 0;
  ChromaLayout layout = ChromaLayout::Yuv420;
  std::uint8_t chroma_format_idc = 1;
  std::uint8_t luma_bit_depth = 8, chroma_bit_depth = 8;
};

// The SPS of one NAL unit (header included); `offset` is reported in SpsParseFailed.
std::expected<hevc::Sps, HeicDecodeError> preflight_sps_nal(std::span<const std::uint8_t> unit, std::uint64_t offset);
// InvalidSpsGeometry for a window that leaves nothing; UnsupportedSpsChromaArrayType above 3.
std::expected<HevcStreamInfo, HeicDecodeError> sps_geometry(const hevc::Sps& sps);

// Units of a stream with 4-byte big-endian lengths, as (offset after the length field, bytes).
using NalSpan = std::pair<std::uint64_t, std::span<const std::uint8_t>>;
std::expected<std::vector<NalSpan>, HeicDecodeError> split_length_prefixed_nal_units(std::span<const std::uint8_t> stream);

// The SPS of an item from its hvcC arrays, else from its payload (lengths of nal_length_size bytes).
std::expected<HevcStreamInfo, HeicDecodeError> preflight_hevc_item(const isobmff::HevcDecoderConfiguration& hvcc,
                                                                   std::span<const std::uint8_t> payload);

// The hvcC units and then the payload's units, every one behind a 4-byte length.
std::expected<std::vector<std::uint8_t>, HeicDecodeError> build_hevc_item_stream(
    const isobmff::HevcDecoderConfiguration& hvcc, std::span<const std::uint8_t> payload);

// The pixel limit and the storage estimate (12 bytes a pixel plus 64 MiB) of an item before it
// is decoded; `expected` is the size an auxiliary item must have.
std::expected<void, HeifDecodeError> hevc_stream_preflight(const isobmff::HevcDecoderConfiguration& hvcc,
                                                           std::span<const std::uint8_t> payload,
                                                           std::optional<std::pair<std::uint32_t, std::uint32_t>> expected,
                                                           const image::DecodeGuardrails& guardrails);

// Running totals of the storage a stream needs, saturating.
struct NalMemoryTotals {
  std::uint64_t stream_bytes = 0, payload_bytes = 0, escape_bytes = 0, unit_count = 0;
  std::uint64_t sps_picture_bytes = 0;
  std::uint64_t total() const;
};
std::expected<void, HeicDecodeError> account_nal_unit_memory(NalMemoryTotals& totals, std::uint64_t offset,
                                                             std::span<const std::uint8_t> unit);

}  // namespace avno::heic
