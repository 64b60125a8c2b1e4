#pragma once
// The ICC profile an image reports: an embedded profile passed through unchanged, or, for colour
// given only as H.273 code points, an RGB profile synthesised from them with fixed texts and a
// fixed creation date, so the same code points always give the same bytes. Never fails: every
// problem means "no profile", which the consumer reads as sRGB. Pure functions; thread-safe.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "heic-decoder/isobmff/box_reader.h"
#include "heic-decoder/isobmff/property_boxes.h"

namespace avno::heic {

// The colour information of one item.
struct ColourInfo {
  std::optional<std::vector<std::uint8_t>> icc_profile;
  std::optional<isobmff::NclxColour> nclx;
};

// The last ICC colr and the last nclx/nclc colr of an item's properties (association order);
// a colr that does not parse is skipped.
std::optional<std::vector<std::uint8_t>> icc_profile_from_properties(std::span<const isobmff::BoxRecord> properties);

std::optional<std::vector<std::uint8_t>> icc_profile_from_colour_info(const ColourInfo& colour);

}  // namespace avno::heic
