#pragma once
// The primary item of a whole HEIF/AVIF file: the meta box located and parsed, and the primary
// item's properties resolved for its family (HEVC, AV1, uncompressed). Pure functions of the
// input bytes; each call that takes the file reads its top-level boxes and meta box again.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "heic-decoder/isobmff/meta_box.h"
#include "heic-decoder/isobmff/property_boxes.h"
#include "heic-decoder/isobmff/resolution_errors.h"

namespace avno::isobmff {

// The first top-level meta box: its payload after the four-byte full-box header, and the parse.
// Borrows the input through `payload` and the ParsedMeta's records.
struct LocatedMeta {
  Bytes payload;
  std::uint32_t flags = 0;
  std::uint64_t payload_offset = 0;  // file offset of payload[0]
  ParsedMeta meta;
};

struct PixiProperty {
  std::uint8_t version = 0;
  std::uint32_t flags = 0;
  std::vector<std::uint8_t> bits_per_channel;  // one entry per channel
};

struct HeicPrimaryProperties {
  std::uint32_t item_id = 0;
  HevcDecoderConfiguration hvcc;
  SpatialExtents spatial_extents;
  std::optional<PixiProperty> pixi;
  std::optional<ColourInformation> icc;  // the last ICC colr ("rICC" or "prof")
  std::optional<NclxColour> nclx;        // the last nclx/nclc colr
};

struct AvifPrimaryProperties {
  std::uint32_t item_id = 0;
  Av1CodecConfiguration av1c;
  SpatialExtents spatial_extents;
  std::optional<PixiProperty> pixi;
  std::optional<ColourInformation> icc;
  std::optional<NclxColour> nclx;
};

struct UncompressedPrimaryProperties {
  std::uint32_t item_id = 0;
  UncompressedFrameConfig uncc;
  std::optional<ComponentDefinitionList> cmpd;
  SpatialExtents spatial_extents;
  std::optional<ColourInformation> icc;
  std::optional<NclxColour> nclx;
};

// The first top-level meta box (version 0) parsed with its primary item resolved.
std::expected<LocatedMeta, MetaSearchError> parse_primary_item(Bytes input);

std::expected<HeicPrimaryProperties, HeicPropertiesError> parse_heic_properties(Bytes input);
std::expected<AvifPrimaryProperties, AvifPropertiesError> parse_avif_properties(const ParsedMeta& meta);
std::expected<UncompressedPrimaryProperties, UncompressedPropertiesError> parse_uncompressed_properties(Bytes input);

// Whether a colr parse is of the ICC kind ("rICC", "prof") or the nclx kind ("nclx", "nclc").
inline bool is_icc(const ColourInformation& c) { return std::holds_alternative<IccColour>(c.kind); }

}  // namespace avno::isobmff
