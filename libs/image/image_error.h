// The one error type of the image library, the codec layer's error it is made from, the decode
// limits and the limits record every decoding hook receives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace avno::image {

// Decoded pictures above these are refused before any pixel is decoded.
inline constexpr std::uint64_t MAX_DECODE_PIXELS = 210'000'000;
inline constexpr std::uint64_t MAX_DECODE_BYTES = 536'870'912;

// The error a decoder (a hook's, mostly) failed with, kept beside the codec error made from it
// for diagnostics: the codec layer knows only its message and its diagnostic form.
struct ErrorCause {
  virtual ~ErrorCause() = default;
  virtual std::string message() const = 0;
  virtual std::string debug() const = 0;
};

// An error of the codec layer (detection, decoders, hooks). `text()` is its display text.
struct CodecError {
  enum class Kind {
    decoding,              // a decoder failed; detail is its message
    unsupported,           // a format without decoder; detail names the format
    unsupported_feature,   // a decoder that lacks a feature of this file; detail says which
    parameter,             // a wrong argument; detail is the message
    dimensions_too_large,  // "Image size exceeds limit"
    insufficient_memory,   // "Memory limit exceeded"
    unsupported_strict,    // a limit the decoder cannot honour
    unknown_format,        // "The image format could not be determined"
    io,
  };
  Kind kind = Kind::decoding;
  std::string detail;
  std::shared_ptr<const ErrorCause> cause;  // the decoder's own error, when it gave one

  std::string text() const;
  static CodecError memory_limit() { return {Kind::insufficient_memory, {}}; }
};

// What every operation of the image library fails with. `text()` is the user message.
struct ImageProcessingError {
  enum class Kind { too_large, decode, postprocess };
  Kind kind = Kind::decode;
  std::string detail;           // the text of decode and postprocess
  std::optional<CodecError> limit;  // the limit error behind too_large (never shown)

  static ImageProcessingError decode(std::string text) { return {Kind::decode, std::move(text), {}}; }
  static ImageProcessingError postprocess(std::string text) { return {Kind::postprocess, std::move(text), {}}; }
  // "image too large", "decode error: …" or "postprocess error: …".
  std::string text() const;
  // The variant name with its payload, e.g. "Decode(bad data)".
  std::string debug() const;
};

// Dimension and memory limit errors become too_large; every other error becomes decode with
// the codec error's text.
ImageProcessingError from_codec_error(CodecError error);

// The limits a decoding hook enforces; an absent limit is not enforced.
struct DecodeGuardrails {
  std::optional<std::uint64_t> max_input_bytes;
  std::optional<std::uint64_t> max_pixels;
  std::optional<std::uint64_t> max_decoded_bytes;
  std::optional<std::filesystem::path> temp_spool_directory;
};

// 128 MiB input, 256 M pixels, 256 MiB decoded, no spool folder.
DecodeGuardrails default_guardrails();

}  // namespace avno::image
