#pragma once
// A decoded YCbCr picture as the HEVC path hands it to the image assembly, the plane helpers
// the conversion paths share, and the decode failures they raise. Plain values; the helpers are
// pure and safe on any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "heic-decoder/isobmff/resolution_errors.h"

namespace avno::heic {

// Samples in row-major order without gaps; 8-bit content is held in 16-bit samples too.
struct SamplePlane {
  std::vector<std::uint16_t> samples;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class ChromaLayout : std::uint8_t { Yuv400, Yuv420, Yuv422, Yuv444 };
// "Yuv400", "Yuv420", "Yuv422" or "Yuv444".
const char* layout_name(ChromaLayout layout);
// A resource limit of the decode exceeded; only a value strictly above its limit fails.
struct InputTooLarge { std::uint64_t actual_bytes; std::uint64_t max_input_bytes; };
struct PixelCountExceeded { std::uint32_t width; std::uint32_t height; std::uint64_t actual_pixels; std::uint64_t max_pixels; };
struct DecodedByteCountExceeded { const char* stage; std::uint64_t actual_bytes; std::uint64_t max_decoded_bytes; };
struct GuardrailError { std::variant<InputTooLarge, PixelCountExceeded, DecodedByteCountExceeded> v; };
std::string message(const GuardrailError& e);

// The failures of HEVC-coded items: their container records, their streams, the decoder and
// the decoded frames. Each message is the innermost error's own text.
struct InvalidDecodedFrame { std::string detail; };
struct AllocationFailed { const char* stage; };
struct UnsupportedMatrixCoefficients { std::uint16_t matrix_coefficients; };
struct ParsePrimaryProperties { isobmff::HeicPropertiesError source; };
struct ParsePrimaryTransforms { isobmff::TransformError source; };
struct ExtractPrimaryPayload { isobmff::HeicPayloadError source; };
struct BackendDecodeFailed { std::string detail; };
struct InvalidNalLengthSize { std::uint8_t nal_length_size; };
struct TruncatedNalLengthField { std::uint64_t offset; std::uint8_t nal_length_size; std::uint64_t available; };
struct TruncatedNalUnit { std::uint64_t offset; std::uint64_t declared; std::uint64_t available; };
struct NalUnitTooLarge { std::uint64_t nal_size; };
struct TruncatedLengthPrefixedStreamLength { std::uint64_t offset; std::uint64_t available; };
struct TruncatedLengthPrefixedStreamNalUnit { std::uint64_t offset; std::uint64_t declared; std::uint64_t available; };
struct MissingSpsNalUnit {};
struct SpsParseFailed { std::uint64_t offset; std::string detail; };
struct InvalidSpsGeometry { std::uint64_t width; std::uint64_t height; };
struct UnsupportedSpsChromaArrayType { std::uint8_t chroma_array_type; };
struct MissingVclNalUnit {};
struct DecodedGeometryMismatch { std::uint32_t expected_width, expected_height, actual_width, actual_height; };
struct DecodedBitDepthMismatch { std::uint8_t expected_luma, expected_chroma, actual_luma, actual_chroma; };
struct DecodedLayoutMismatch { ChromaLayout expected; ChromaLayout actual; };
struct HeicDecodeError {
  std::variant<GuardrailError, AllocationFailed, ParsePrimaryProperties, ParsePrimaryTransforms, ExtractPrimaryPayload,
               BackendDecodeFailed, InvalidDecodedFrame, InvalidNalLengthSize, TruncatedNalLengthField,
               TruncatedNalUnit, NalUnitTooLarge, TruncatedLengthPrefixedStreamLength,
               TruncatedLengthPrefixedStreamNalUnit, MissingSpsNalUnit, SpsParseFailed, InvalidSpsGeometry,
               UnsupportedSpsChromaArrayType, MissingVclNalUnit, DecodedGeometryMismatch, DecodedBitDepthMismatch,
               DecodedLayoutMismatch, UnsupportedMatrixCoefficients> v;
};
std::string message(const HeicDecodeError& e);
struct DecodedYuvFrame {
  SamplePlane y_plane;
  std::optional<SamplePlane> u_plane;
  std::optional<SamplePlane> v_plane;
  std::uint32_t width = 0;  // luma samples
  std::uint32_t height = 0;
  std::uint16_t matrix_coefficients = 2;  // H.273 codes
  std::uint16_t colour_primaries = 2;
  bool limited_range = false;
  ChromaLayout layout = ChromaLayout::Yuv420;
  std::uint8_t luma_bit_depth = 8;
  std::uint8_t chroma_bit_depth = 8;
};



// The U and V planes of a frame with the size its layout expects (4:2:0 ceil(w/2) x ceil(h/2),
// 4:2:2 ceil(w/2) x h, 4:4:4 w x h, 4:0:0 0 x 0). The planes point into the frame.
struct ChromaPlanes {
  const SamplePlane* u = nullptr;
  const SamplePlane* v = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::expected<ChromaPlanes, HeicDecodeError> chroma_plane(const DecodedYuvFrame& frame);
// "{name} plane has dimensions {w}x{h}, expected {w}x{h}" unless the plane is that size.
std::expected<void, HeicDecodeError> check_plane_dimensions(const SamplePlane& plane, std::uint32_t width,
                                                            std::uint32_t height, const char* name);

struct PlaneRegion {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// A new plane holding `region` of a plane of `plane_width` samples per row.
std::expected<SamplePlane, HeicDecodeError> copy_plane_region(const std::vector<std::uint16_t>& samples,
                                                              std::uint32_t plane_width, const PlaneRegion& region,
                                                              const char* name);

}  // namespace avno::heic
