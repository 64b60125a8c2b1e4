#pragma once
// The one error of the HEIF decoder, nesting the error of the path that failed, a limit error,
// a geometry or transform error, or a sentence for what the decoder does not handle. Its message
// is the innermost error's text, with nothing added.

#include <cstdint>
#include <string>
#include <variant>

#include "heic-decoder/lib/avif_decode_error.h"
#include "heic-decoder/lib/uncompressed_error.h"
#include "heic-decoder/yuv_transforms/decoded_frame.h"

namespace avno::heic {

// Sizes, clean aperture, rotation and output writes.
struct RgbaSampleCountMismatch { const char* stage; std::uint64_t actual; std::uint64_t expected; std::uint32_t width; std::uint32_t height; };
struct PixelCountOverflow { std::uint32_t width; std::uint32_t height; };
struct SampleCountOverflow { std::uint32_t width; std::uint32_t height; };
struct SampleCountExceedsAddressSpace { std::uint32_t width; std::uint32_t height; };
struct UnsupportedRotation { std::uint16_t rotation_ccw_degrees; };
struct DimensionTooLargeForPlatform { const char* stage; const char* dimension; std::uint64_t value; };
struct PixelIndexOverflow { const char* stage; std::uint64_t x; std::uint64_t y; std::uint32_t width; std::uint32_t height; };
struct EmptyImageGeometry { std::uint32_t width; std::uint32_t height; };
struct InvalidCleanApertureBounds { std::uint32_t width, height; __int128 left, right, top, bottom; };
struct CleanApertureCropDimensionOutOfRange { const char* dimension; __int128 value; };
struct CleanApertureBoundOutOfRange { const char* bound; __int128 value; };
struct CleanApertureRowOffsetOverflow { const char* stage; std::uint64_t y; std::uint32_t width; std::uint32_t height; };
struct TransformAllocationFailed { const char* stage; std::uint64_t samples; };
struct TransformGuardError {
  std::variant<RgbaSampleCountMismatch, PixelCountOverflow, SampleCountOverflow, SampleCountExceedsAddressSpace,
               UnsupportedRotation, DimensionTooLargeForPlatform, PixelIndexOverflow, EmptyImageGeometry,
               InvalidCleanApertureBounds, CleanApertureCropDimensionOutOfRange, CleanApertureBoundOutOfRange,
               CleanApertureRowOffsetOverflow, TransformAllocationFailed> v;
};
std::string message(const TransformGuardError& e);
// Signed 128-bit decimal, with a leading minus sign when negative.
std::string int128_to_string(__int128 v);

struct Guardrail { GuardrailError error; };
struct HeicDecode { HeicDecodeError error; };
struct AvifDecode { AvifDecodeError error; };
struct TransformGuard { TransformGuardError error; };
struct Unsupported { std::string text; };
struct UncompressedDecode { UncompressedDecodeError error; };
// The family's remaining members: reading a file, encoding PNG output, and sizing an output
// buffer. This program's routes decode from memory into RGBA, so none of them raises these yet.
struct Io { std::string text; };
struct PngEncoding { std::string text; };
struct OutputBufferOverflow { const char* buffer_name; std::uint64_t element_count; std::uint64_t element_size_bytes; };
struct HeifDecodeError {
  std::variant<Guardrail, HeicDecode, UncompressedDecode, TransformGuard, Unsupported, AvifDecode, Io, PngEncoding,
               OutputBufferOverflow>
      v;
};
std::string message(const HeifDecodeError& e);

// A HEIC error carrying a limit error becomes the top-level Guardrail; any other becomes HeicDecode.
HeifDecodeError lift(HeicDecodeError e);
// The same for an AV1 path error: Guardrail lifted, any other wrapped as AvifDecode.
HeifDecodeError lift(AvifDecodeError e);
inline HeifDecodeError lift(GuardrailError e) { return {Guardrail{std::move(e)}}; }
inline HeifDecodeError lift(HeifDecodeError e) { return e; }
inline HeifDecodeError lift(TransformGuardError e) { return {TransformGuard{std::move(e)}}; }

}  // namespace avno::heic
