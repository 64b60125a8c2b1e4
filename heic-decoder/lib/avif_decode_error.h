/*
 * Gives AV1 decoding one error value: a variant of small structs that hold the facts of their
 * failure. Decode steps build one struct, wrap it in AvifDecodeError and return it through
 * std::unexpected. The structs with a source or error field pass on a container, transform or
 * limit failure with its details intact.
 */
#pragma once
// The failures of AV1-coded items: their container records, the AV1 decoder's calls and the
// decoded picture's planes. Each message is the innermost error's own text. The variant records
// live in their own namespace because several share a name with the HEVC path's.

#include <cstdint>
#include <string>
#include <variant>

#include "heic-decoder/isobmff/resolution_errors.h"
#include "heic-decoder/yuv_transforms/decoded_frame.h"

namespace avno::heic {
namespace avif {

struct Guardrail { GuardrailError error; };
struct ParsePrimaryProperties { isobmff::AvifPropertiesError source; };
struct ParsePrimaryTransforms { isobmff::TransformError source; };
struct ExtractPrimaryPayload { isobmff::AvifPayloadError source; };
struct DecoderAllocationFailed { std::uint64_t length; };
// stage, like the plane names below, is a borrowed pointer, so the text must outlive the error;
// string literals such as "dav1d_open" do.
struct DecoderApi { const char* stage; std::int32_t code; };
struct DecoderNoFrameOutput {};
// Signed because dav1d reports sizes as int, so a zero or negative size can be reported as it
// came.
struct InvalidImageGeometry { std::int32_t width, height; };
struct UnsupportedBitDepth { std::int32_t bit_depth; };
struct UnsupportedPixelLayout { std::uint32_t layout; };
struct MissingPlane { const char* plane; ChromaLayout layout; };
struct PlaneStrideOverflow { const char* plane; std::int64_t stride; };
// required is the bytes of one packed row: 100 samples of two bytes need 200, so a stride of 128
// or -128 ends up here.
struct PlaneStrideTooSmall { const char* plane; std::int64_t stride; std::uint64_t required; };
struct PlaneSizeOverflow { const char* plane; std::uint32_t width, height; };
struct DecodedGeometryMismatch { std::uint32_t expected_width, expected_height, actual_width, actual_height; };
struct PlaneSampleTypeMismatch { const char* plane; const char* expected; const char* actual; };
struct PlaneDimensionsMismatch { const char* plane; std::uint32_t expected_width, expected_height, actual_width, actual_height; };
struct PlaneSampleCountMismatch { const char* plane; std::uint64_t expected; std::uint64_t actual; };
struct UnsupportedMatrixCoefficients { std::uint16_t matrix_coefficients; };
struct MissingSequenceHeader {};

}  // namespace avif

struct AvifDecodeError {
  // A struct added above can be returned only once it is also listed here.
  std::variant<avif::Guardrail, avif::ParsePrimaryProperties, avif::ParsePrimaryTransforms, avif::ExtractPrimaryPayload,
               avif::DecoderAllocationFailed, avif::DecoderApi, avif::DecoderNoFrameOutput, avif::InvalidImageGeometry,
               avif::UnsupportedBitDepth, avif::UnsupportedPixelLayout, avif::MissingPlane, avif::PlaneStrideOverflow,
               avif::PlaneStrideTooSmall, avif::PlaneSizeOverflow, avif::DecodedGeometryMismatch,
               avif::PlaneSampleTypeMismatch, avif::PlaneDimensionsMismatch, avif::PlaneSampleCountMismatch,
               avif::UnsupportedMatrixCoefficients, avif::MissingSequenceHeader> v;
};
std::string message(const AvifDecodeError& e);

}  // namespace avno::heic
