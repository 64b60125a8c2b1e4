/*
 * Turns an AVIF decode error into one line of text by visiting the variant it holds. Errors
 * wrapped from the guardrails or the container parser pass on the text of their own message
 * functions, and the others are formatted here from the fields they carry. Nothing is stored, and
 * the error is only read.
 */
#include "heic-decoder/lib/avif_decode_error.h"

#include <fmt/format.h>

namespace avno::heic {

std::string message(const AvifDecodeError& e) {
  // The overloads are chosen by type at compile time. std::visit needs one for every alternative,
  // so a new error type without an overload doesn't compile. Several of these texts are compared
  // word for word in the unit tests, so a change of wording has to be made in both places.
  struct {
    std::string operator()(const avif::Guardrail& x) const { return message(x.error); }
    std::string operator()(const avif::ParsePrimaryProperties& x) const { return isobmff::message(x.source); }
    std::string operator()(const avif::ParsePrimaryTransforms& x) const { return isobmff::message(x.source); }
    std::string operator()(const avif::ExtractPrimaryPayload& x) const { return isobmff::message(x.source); }
    std::string operator()(const avif::DecoderAllocationFailed& x) const {
      return fmt::format("dav1d failed to allocate input buffer for {} bytes", x.length);
    }
    // The stage is free text, not always a function name: the geometry preflight reports through
    // this type too, giving "dav1d API call AV1 geometry preflight failed with code -22".
    std::string operator()(const avif::DecoderApi& x) const {
      return fmt::format("dav1d API call {} failed with code {}", x.stage, x.code);
    }
    std::string operator()(const avif::DecoderNoFrameOutput&) const { return "dav1d did not produce a decoded frame"; }
    std::string operator()(const avif::InvalidImageGeometry& x) const {
      return fmt::format("decoded AV1 frame has invalid geometry ({}x{})", x.width, x.height);
    }
    std::string operator()(const avif::UnsupportedBitDepth& x) const {
      return fmt::format("decoded AV1 frame has unsupported bit depth {}", x.bit_depth);
    }
    // Prints the layout as a raw value, while the missing-plane text below uses layout_name for a
    // layout that has a name.
    std::string operator()(const avif::UnsupportedPixelLayout& x) const {
      return fmt::format("decoded AV1 frame has unsupported pixel layout value {}", x.layout);
    }
    std::string operator()(const avif::MissingPlane& x) const {
      return fmt::format("decoded AV1 frame is missing {} plane for {} layout", x.plane, layout_name(x.layout));
    }
    std::string operator()(const avif::PlaneStrideOverflow& x) const {
      return fmt::format("decoded AV1 {} plane stride {} overflows row addressing", x.plane, x.stride);
    }
    // For three 2-byte samples on a stride of 4, the text names stride 4 and required row bytes 6.
    std::string operator()(const avif::PlaneStrideTooSmall& x) const {
      return fmt::format("decoded AV1 {} plane stride {} is smaller than required row bytes {}", x.plane, x.stride,
                         x.required);
    }
    std::string operator()(const avif::PlaneSizeOverflow& x) const {
      return fmt::format("decoded AV1 {} plane dimensions ({}x{}) are too large", x.plane, x.width, x.height);
    }
    std::string operator()(const avif::DecodedGeometryMismatch& x) const {
      return fmt::format("decoded AV1 frame geometry mismatch: expected {}x{}, got {}x{}", x.expected_width,
                         x.expected_height, x.actual_width, x.actual_height);
    }
    // Both types are given as text, such as "u8" found where a 10-bit plane calls for "u16".
    std::string operator()(const avif::PlaneSampleTypeMismatch& x) const {
      return fmt::format("decoded AV1 {} plane has sample type {}, expected {}", x.plane, x.actual, x.expected);
    }
    std::string operator()(const avif::PlaneDimensionsMismatch& x) const {
      return fmt::format("decoded AV1 {} plane has dimensions {}x{}, expected {}x{}", x.plane, x.actual_width,
                         x.actual_height, x.expected_width, x.expected_height);
    }
    std::string operator()(const avif::PlaneSampleCountMismatch& x) const {
      return fmt::format("decoded AV1 {} plane has {} samples, expected {}", x.plane, x.actual, x.expected);
    }
    std::string operator()(const avif::UnsupportedMatrixCoefficients& x) const {
      return fmt::format("AVIF nclx matrix_coefficients {} is not supported for YCbCr->RGB conversion",
                         x.matrix_coefficients);
    }
    std::string operator()(const avif::MissingSequenceHeader&) const {
      return "AV1 sequence header not found in av1C configOBUs or primary item payload";
    }
  } visitor;
  return std::visit(visitor, e.v);
}

}  // namespace avno::heic
