// Conversion of a decoded picture from its embedded ICC profile to sRGB.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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

// Four-byte CMYK pixels (ink amounts, or their complements when `inverted`, as the writers that
// mark a JPEG with an Adobe segment store them) to three-byte sRGB pixels written over the front
// of the same buffer. Through `profile` when it is a usable CMYK profile, else by the plain
// inversion R = (1 - C)(1 - K), G = (1 - M)(1 - K), B = (1 - Y)(1 - K); a profile that cannot be
// used writes one warning. Thread-safe.
void cmyk_to_srgb_in_place(std::span<std::uint8_t> samples, std::uint64_t pixels, bool inverted,
                           std::optional<std::span<const std::uint8_t>> profile);

// The cached profiles' bytes, least recently used first; and a reset. For tests.
std::vector<Bytes> profile_cache_keys_for_test();
void clear_profile_cache_for_test();

}  // namespace avno::image
