/*
 * Renders the two error types as text, converts the codec layer's error into the library's and
 * supplies the default hook limits. Limit errors travel whole through the conversion, while other
 * errors are reduced to their text at that point.
 */
#include "libs/image/image_error.h"

namespace avno::image {

std::string CodecError::text() const {
  switch (kind) {
    case Kind::dimensions_too_large: return "Image size exceeds limit";
    case Kind::insufficient_memory: return "Memory limit exceeded";
    case Kind::unsupported_strict: return "The following strict limits are specified but not supported by the operation: " + detail;
    case Kind::unknown_format: return "The image format could not be determined";
    case Kind::unsupported: return "The image format " + detail + " is not supported";
    case Kind::parameter:
    case Kind::unsupported_feature:
    case Kind::decoding:
    case Kind::io: return detail;
  }
  // Reached only if `kind` holds none of the enumerators, as the switch has no default.
  return detail;
}

std::string ImageProcessingError::text() const {
  switch (kind) {
    case Kind::too_large: return "image too large";
    case Kind::decode: return "decode error: " + detail;
    case Kind::postprocess: return "postprocess error: " + detail;
  }
  return detail;
}

std::string ImageProcessingError::debug() const {
  switch (kind) {
    // Without a stored limit error this gives "TooLarge()".
    case Kind::too_large: return "TooLarge(" + (limit ? limit->text() : std::string()) + ")";
    case Kind::decode: return "Decode(" + detail + ")";
    case Kind::postprocess: return "Postprocess(" + detail + ")";
  }
  return detail;
}

ImageProcessingError from_codec_error(CodecError error) {
  if (error.kind == CodecError::Kind::dimensions_too_large || error.kind == CodecError::Kind::insufficient_memory) {
    // `detail` stays empty: text() has a fixed message for too_large, and debug() reads `limit`.
    return {ImageProcessingError::Kind::too_large, {}, std::move(error)};
  }
  // Only the text is carried over; `cause` is not.
  return ImageProcessingError::decode(error.text());
}

DecodeGuardrails default_guardrails() {
  return {134'217'728, 256'000'000, 268'435'456, std::nullopt};
}

}  // namespace avno::image
