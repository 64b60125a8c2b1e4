#pragma once
// The error of the uncompressed (unci) path: the container failures it wraps, and the three
// kinds of refusal its own rules raise, each carrying the sentence users see. Plain values.

#include <cstdint>
#include <string>
#include <variant>

#include "heic-decoder/isobmff/resolution_errors.h"

namespace avno::heic {

struct UncompressedDecodeError {
  enum class Kind : std::uint8_t {
    ParsePrimaryProperties,  // the item's properties could not be resolved
    ParsePrimaryTransforms,  // its transform properties could not be resolved
    ExtractPrimaryPayload,   // its payload could not be extracted
    UnsupportedFeature,      // outside the decoded subset
    InvalidInput,            // malformed or inconsistent
    ResourceLimit,           // a size limit or a failed allocation
  };
  Kind kind = Kind::InvalidInput;
  std::string detail;  // the message of the last three kinds
  std::variant<std::monostate, isobmff::UncompressedPropertiesError, isobmff::TransformError,
               isobmff::UncompressedPayloadError>
      source;  // the wrapped container error of the first three kinds

  static UncompressedDecodeError unsupported(std::string detail) { return {Kind::UnsupportedFeature, std::move(detail), {}}; }
  static UncompressedDecodeError invalid(std::string detail) { return {Kind::InvalidInput, std::move(detail), {}}; }
  static UncompressedDecodeError resource(std::string detail) { return {Kind::ResourceLimit, std::move(detail), {}}; }
  static UncompressedDecodeError properties(isobmff::UncompressedPropertiesError e) {
    return {Kind::ParsePrimaryProperties, {}, std::move(e)};
  }
  static UncompressedDecodeError transforms(isobmff::TransformError e) {
    return {Kind::ParsePrimaryTransforms, {}, std::move(e)};
  }
  static UncompressedDecodeError payload(isobmff::UncompressedPayloadError e) {
    return {Kind::ExtractPrimaryPayload, {}, std::move(e)};
  }
};

// The wrapped error's own text, or the detail.
std::string message(const UncompressedDecodeError& e);

}  // namespace avno::heic
