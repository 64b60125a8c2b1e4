/*
 * Declares one plain record and one parse function for each supported item property box. A parser
 * returns either the filled record or an error type specific to that box, so callers can tell
 * which rule was broken and where. The records hold decoded values, with bit fields split out and
 * stored offsets such as "minus 8" already applied, and their member defaults stand for fields the
 * box does not supply.
 */
#pragma once
// Typed records of the item property boxes. Each parser takes any BoxRecord (another type fails
// with UnexpectedBoxType), reads only its payload, and returns a record owning its bytes.
// Pure functions, safe on any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "heic-decoder/isobmff/box_reader.h"
#include "heic-decoder/isobmff/property_errors.h"

namespace avno::isobmff {

struct Av1CodecConfiguration {
  bool marker = true;
  std::uint8_t version = 0;
  std::uint8_t seq_profile = 0;
  std::uint8_t seq_level_idx_0 = 0;
  bool seq_tier_0 = false;
  bool high_bitdepth = false;
  bool twelve_bit = false;
  bool monochrome = false;
  bool chroma_subsampling_x = false;
  bool chroma_subsampling_y = false;
  std::uint8_t chroma_sample_position = 0;
  bool initial_presentation_delay_present = false;
  // Set exactly when the presence flag above is true. The value is kept as stored, without adding
  // the one.
  std::optional<std::uint8_t> initial_presentation_delay_minus_one;
  // The bytes after the 4-byte fixed part, unparsed; may be empty.
  std::vector<std::uint8_t> config_obus;
};

// Four fractions in file order. After a successful parse no denominator is zero, so dividing by
// them is defined. The two offsets can be negative.
struct CleanAperture {
  std::uint32_t clean_aperture_width_num = 0;
  std::uint32_t clean_aperture_width_den = 1;
  std::uint32_t clean_aperture_height_num = 0;
  std::uint32_t clean_aperture_height_den = 1;
  std::int32_t horizontal_offset_num = 0;
  std::uint32_t horizontal_offset_den = 1;
  std::int32_t vertical_offset_num = 0;
  std::uint32_t vertical_offset_den = 1;
};

struct NclxColour {
  std::uint16_t colour_primaries = 0;
  std::uint16_t transfer_characteristics = 0;
  std::uint16_t matrix_coefficients = 0;
  // Read from the box for nclx. An nclc box has no such flag, so there it is true exactly when
  // matrix_coefficients is 0.
  bool full_range_flag = false;
};

struct IccColour {
  std::vector<std::uint8_t> icc_profile;
};

struct ColourInformation {
  FourCc colour_type;                       // "nclx", "nclc", "rICC" or "prof"
  // Follows colour_type: NclxColour for "nclx" and "nclc", IccColour for "rICC" and "prof". "nclc"
  // shares the nclx record, so colour_type is what tells them apart.
  std::variant<NclxColour, IccColour> kind;
};

struct NalUnitArray {
  std::uint8_t nal_unit_type = 0;
  std::vector<std::vector<std::uint8_t>> nal_units;  // zero-length units are left out
};

struct HevcDecoderConfiguration {
  // The parser refuses any other value, so a parsed record keeps this default.
  std::uint8_t configuration_version = 1;
  std::uint8_t general_profile_space = 0;
  bool general_tier_flag = false;
  std::uint8_t general_profile_idc = 0;
  std::uint32_t general_profile_compatibility_flags = 0;
  std::array<std::uint8_t, 6> general_constraint_indicator_flags{};
  std::uint8_t general_level_idc = 0;
  std::uint16_t min_spatial_segmentation_idc = 0;
  std::uint8_t parallelism_type = 0;
  std::uint8_t chroma_format = 0;
  // The real depth, 8 to 15, with the stored offset of 8 already added; the same holds for chroma.
  std::uint8_t bit_depth_luma = 8;
  std::uint8_t bit_depth_chroma = 8;
  std::uint16_t avg_frame_rate = 0;
  std::uint8_t constant_frame_rate = 0;
  std::uint8_t num_temporal_layers = 0;
  bool temporal_id_nested = false;
  std::uint8_t nal_length_size = 4;  // 1 to 4, stored as read
  // Arrays in file order. An array whose units were all empty is still present, with an empty
  // nal_units.
  std::vector<NalUnitArray> nal_arrays;
};

struct SpatialExtents {
  std::uint8_t version = 0;
  // The low 24 bits of the box's first word. Any value is accepted.
  std::uint32_t flags = 0;
  std::uint32_t image_width = 0;   // zero accepted here; resolution refuses it
  std::uint32_t image_height = 0;
};

struct ComponentTypeEntry {
  std::uint16_t component_type = 0;
  std::optional<std::string> component_type_uri;  // present exactly when the top bit is set
};

struct ComponentDefinitionList {
  std::vector<ComponentTypeEntry> components;
};

struct UncompressedComponent {
  // Position in the item's ComponentDefinitionList. Resolving the item's properties fails when the
  // list is too short for it.
  std::uint16_t component_index = 0;
  std::uint16_t component_bit_depth = 0;  // 1 to 256
  std::uint8_t component_format = 0;     // 0 to 3
  std::uint8_t component_align_size = 0;
};

struct UncompressedFrameConfig {
  std::uint8_t version = 0;
  std::uint32_t flags = 0;
  FourCc profile;
  std::vector<UncompressedComponent> components;  // empty in version 1
  std::uint8_t sampling_type = 0;
  std::uint8_t interleave_type = 0;
  std::uint8_t block_size = 0;
  bool components_little_endian = false;
  bool block_pad_lsb = false;
  bool block_little_endian = false;
  bool block_reversed = false;
  bool pad_unknown = false;
  std::uint32_t pixel_size = 0;
  std::uint32_t row_align_size = 0;
  std::uint32_t tile_align_size = 0;
  std::uint32_t num_tile_cols = 1;
  std::uint32_t num_tile_rows = 1;
};

// A payload longer than the fixed layout is not an error in the five parsers from here to
// parse_ispe: av1C and ICC colr keep the extra bytes, the others ignore them.
std::expected<Av1CodecConfiguration, Av1cError> parse_av1c(const BoxRecord& box);
std::expected<CleanAperture, ClapError> parse_clap(const BoxRecord& box);
std::expected<ColourInformation, ColrError> parse_colr(const BoxRecord& box);
std::expected<HevcDecoderConfiguration, HvccError> parse_hvcc(const BoxRecord& box);
std::expected<SpatialExtents, IspeError> parse_ispe(const BoxRecord& box);
std::expected<ComponentDefinitionList, CmpdError> parse_cmpd(const BoxRecord& box);
std::expected<UncompressedFrameConfig, UnccError> parse_uncc(const BoxRecord& box);

}  // namespace avno::isobmff
