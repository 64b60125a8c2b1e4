#pragma once
// The HEIF decoder behind the image codec layer: the "heic", "heif" and "avif" decoding hooks
// with their detection signatures, the decoder object they hand out, and the conversion of the
// decoder's errors into the codec layer's. Hooks may be called from several threads at once.

#include <array>
#include <memory>
#include <span>

#include "heic-decoder/lib/heif_probe.h"
#include "libs/image/codec.h"
#include "libs/image/decode.h"

namespace avno::heic {

// Registers the three hooks, each with its own copy of `guardrails`, and (once for a registry)
// the eleven ftyp signatures; answers (heic, heif, avif), true where this call added the hook.
std::array<bool, 3> register_heif_decoder_hooks(image::CodecRegistry& registry, image::DecodeGuardrails guardrails);

// The attachment pipeline's orientation question for HEIF files: find_exif_orientation's answer
// in the codec layer's terms. Pure function of the file bytes.
image::HeifExifOrientation lookup_exif_orientation(std::span<const std::uint8_t> input);

// The hook body: the input limit, then the probe; the decoder borrows `input`, which the codec
// layer keeps alive for the decoder's life.
std::expected<std::unique_ptr<image::Decoder>, image::CodecError> open_heif_decoder(std::span<const std::uint8_t> input,
                                                                                    ImageFamily hint,
                                                                                    image::DecodeGuardrails guardrails);

// Unsupported becomes the codec layer's unsupported-feature error, Io its I/O error, every other
// error a decoding error with the decoder's message; each keeps the decoder's error as its cause.
image::CodecError to_image_error(const HeifDecodeError& error);

}  // namespace avno::heic
