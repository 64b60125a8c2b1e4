#pragma once
// The diagnostic form of every decoder error type ("Variant { field: value, ... }" for a record,
// "Wrapper(inner)" for a wrapping variant, texts quoted), and the error each one reports as its
// cause: a wrapping variant the error it wraps, everything else none.

#include <string>
#include <variant>

#include "heic-decoder/lib/heif_decode_error.h"

namespace avno::heic {

std::string debug_string(const GuardrailError& e);
std::string debug_string(const HeicDecodeError& e);
std::string debug_string(const AvifDecodeError& e);
std::string debug_string(const UncompressedDecodeError& e);
std::string debug_string(const TransformGuardError& e);
std::string debug_string(const HeifDecodeError& e);

// The cause of an error: none, one of the decoder's own errors, a container error, or the text
// of an I/O or PNG encoder failure.
using DecoderErrorCause =
    std::variant<std::monostate, const HeicDecodeError*, const AvifDecodeError*, const UncompressedDecodeError*,
                 const std::string*, const isobmff::HeicPropertiesError*, const isobmff::TransformError*,
                 const isobmff::HeicPayloadError*, const isobmff::AvifPropertiesError*, const isobmff::AvifPayloadError*,
                 const isobmff::UncompressedPropertiesError*, const isobmff::UncompressedPayloadError*>;

// Io, AvifDecode, HeicDecode, UncompressedDecode and PngEncoding report their inner error.
DecoderErrorCause cause(const HeifDecodeError& e);
// The three container wrappers (properties, transforms, payload) report the container error.
DecoderErrorCause cause(const HeicDecodeError& e);
DecoderErrorCause cause(const AvifDecodeError& e);
DecoderErrorCause cause(const UncompressedDecodeError& e);

// The cause's own message and diagnostic form; empty for none.
std::string message(const DecoderErrorCause& c);
std::string debug_string(const DecoderErrorCause& c);

}  // namespace avno::heic
