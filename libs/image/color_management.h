// Conversion of a decoded picture from its embedded ICC profile to sRGB.
#pragma once

#include <optional>

#include "libs/image/codec.h"
#include "libs/image/picture.h"

namespace avno::image {

// Converts 8- and 16-bit grey and RGB pictures (alpha copied) from `profile` to sRGB (grey
// stays grey, on the sRGB curve). A profile that cannot be parsed or does not fit the layout
// leaves the picture unchanged and writes one warning. Never fails; safe on any thread.
Picture convert_embedded_icc_profile(Picture picture, std::optional<Bytes> profile);

}  // namespace avno::image
