// The decode pipeline: any supported file's bytes to one 8-bit RGB picture with its embedded
// ICC profile converted to sRGB and its orientation applied.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "libs/image/codec.h"
#include "libs/image/image_error.h"
#include "libs/image/picture.h"

namespace avno::image {

// too_large for a size limit, decode for everything else. Thread-safe; the first call of the
// process activates the decoding hooks (later calls, also concurrent ones, wait for that once).
std::expected<Rgb8Image, ImageProcessingError> decode_image(std::span<const std::uint8_t> file);

// The size a picture of the given full, oriented size is shrunk to.
using ShrinkTarget = std::function<std::pair<std::uint32_t, std::uint32_t>(std::uint32_t, std::uint32_t)>;

// The same, for a picture that is shrunk afterwards to a long edge of about min_long_edge / 2:
// a decoder may then decode at a reduced scale that keeps the long edge at least
// `min_long_edge` (0: full size). `full_size` receives the picture's full, oriented size. With
// `shrink`, the result may come already shrunk to its target by resize_lanczos3_rgb8's filter
// (the caller recognises it by its size), made while the picture was decoded.
std::expected<Rgb8Image, ImageProcessingError> decode_image_for_shrink(std::span<const std::uint8_t> file,
                                                                        std::uint32_t min_long_edge,
                                                                        std::pair<std::uint32_t, std::uint32_t>* full_size,
                                                                        const ShrinkTarget* shrink = nullptr);

// The registrars the hook activation calls. The HEIF registrar answers whether the "heic",
// "heif" and "avif" hooks were newly registered; the JPEG XL registrar whether "jxl" was.
struct HookRegistrars {
  using Heif = std::function<std::array<bool, 3>(CodecRegistry&, DecodeGuardrails)>;
  Heif heif;
  std::function<bool(CodecRegistry&, DecodeGuardrails)> jxl;
};

// What the HEIF decoder's Exif lookup finds in a HEIF file: the first orientation 1..8 of the
// primary item's Exif items, and whether the primary item carries its own rotation or mirror
// (which the decoder applies, so the Exif value must not be applied again).
struct HeifExifOrientation {
  std::optional<int> orientation;
  bool primary_rotated_or_mirrored = false;
};
using HeifOrientationLookup = std::function<HeifExifOrientation(std::span<const std::uint8_t>)>;

// The HEIF decoder sits above this layer and reaches it only through the hooks it registers
// and its Exif lookup, which decides the orientation of files of the HEIF major brands: the
// program hands both over once, before the first decode, and the first decode's hook activation
// calls the registrar. Without them, HEIF files fail like any format without a decoder (and the
// activation writes its warning).
void set_heif_hook_registrar(HookRegistrars::Heif registrar, HeifOrientationLookup orientation);

// Registers the hooks into `registry` and writes a warning for every family that did not
// become active. Normally run once through `decode_image`; exposed for tests.
void activate_decoder_hooks(CodecRegistry& registry, const HookRegistrars& registrars);

// The orientation found in the file's EXIF data (a PNG eXIf or WebP EXIF chunk, a JPEG APP1, or
// a block with an "Exif" header), 1..8, or none.
std::optional<int> read_exif_orientation(std::span<const std::uint8_t> file);

// A warning of the decode pipeline in the backend log.
void log_decode_warning(std::string_view text);

}  // namespace avno::image
