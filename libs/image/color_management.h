// Conversion of a decoded picture from its embedded ICC profile to sRGB.
#pragma once

#include <optional>
#include <vector>

#include "libs/image/codec.h"
#include "libs/image/picture.h"

namespace avno::image {

// Converts a picture of any layout (alpha copied) from `profile` to sRGB; grey stays grey, on
// the sRGB curve. An sRGB profile is skipped without a transform. A profile that cannot be
// parsed, one with a PQ or HLG transfer, or a failed conversion leaves the picture unchanged
// and writes one warning. Parsed profiles of up to 4 MiB and their 8-bit transforms are kept in
// a process-wide cache of 8 profiles, least recently used out first. Never fails; thread-safe.
Picture convert_embedded_icc_profile(Picture picture, std::optional<Bytes> profile);

// The cached profiles' bytes, least recently used first; and a reset. For tests.
std::vector<Bytes> profile_cache_keys_for_test();
void clear_profile_cache_for_test();

}  // namespace avno::image
