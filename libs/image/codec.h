// The codec layer: format detection by signature, the registry of decoding hooks and their
// signatures, the decoder interface, and the built-in decoders.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "libs/image/image_error.h"
#include "libs/image/picture.h"

namespace avno::image {

using Bytes = std::vector<std::uint8_t>;

// One picture being decoded. Headers are read at creation; `read_image` is called at most once.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual std::pair<std::uint32_t, std::uint32_t> dimensions() const = 0;
  virtual Layout layout() const = 0;
  // Size of the picture read_image returns, in the decoder's layout, saturating: the full size,
  // or the reduced one once the decoder follows a scale hint.
  virtual std::uint64_t total_bytes() const;
  virtual std::expected<std::optional<Bytes>, CodecError> icc_profile() { return std::optional<Bytes>{}; }
  // The EXIF orientation value 1..8 the decoder knows of, or none.
  virtual std::expected<std::optional<int>, CodecError> orientation() { return std::optional<int>{}; }
  // Bytes the decoder may allocate besides its output.
  virtual std::expected<void, CodecError> set_allocation_limit(std::uint64_t bytes);
  virtual std::expected<Picture, CodecError> read_image() = 0;
  // The caller only needs a picture whose long edge is at least `min_long_edge`: a decoder that
  // can decode at a reduced scale (JPEG's DCT scaling) may return such a smaller picture.
  virtual void set_scale_hint(std::uint32_t min_long_edge) { (void)min_long_edge; }
  // Whether read_rows may be called instead of read_image.
  virtual bool reads_rows() const { return false; }
  // The picture a band of at most `band_rows` whole rows at a time, top to bottom, each band in
  // the decoder's layout at the full width; a decoder that reads_rows() overrides it.
  virtual std::expected<void, CodecError> read_rows(std::uint32_t band_rows, const std::function<void(Picture&&)>& band);

 protected:
  std::uint64_t allocation_limit_ = MAX_DECODE_BYTES;
};

// Makes a decoder over the whole file (the bytes outlive the decoder).
using DecoderFactory = std::function<std::expected<std::unique_ptr<Decoder>, CodecError>(std::span<const std::uint8_t>)>;

enum class BuiltinFormat { png, jpeg, gif, webp, tiff, dds, bmp, ico, hdr, avif, heif, exr, qoi, pnm, farbfeld };

// A hook's extension, a built-in format, or nothing recognised.
using Detected = std::variant<std::monostate, std::string, BuiltinFormat>;

// Hooks and signatures. The first hook registered for an extension stays; later ones are
// refused. Thread-safe: registration takes the write lock, detection and creation the read lock.
class CodecRegistry {
 public:
  // The registry `decode_image` uses.
  static CodecRegistry& global();

  bool register_hook(std::string extension, DecoderFactory factory);
  // Bytes are compared after ANDing the file byte with the mask byte (missing mask bytes are FF).
  void register_signature(std::string extension, Bytes signature, Bytes mask = {});
  bool has_hook(std::string_view extension) const;

  // Registered signatures first, in registration order, then the built-in table.
  Detected detect(std::span<const std::uint8_t> file) const;
  // "The image format could not be determined" for nothing detected; unsupported for a format
  // without decoder.
  std::expected<std::unique_ptr<Decoder>, CodecError> create(std::span<const std::uint8_t> file,
                                                             const Detected& format) const;

 private:
  struct Signature {
    std::string extension;
    Bytes bytes;
    Bytes mask;
  };
  mutable std::shared_mutex mutex_;
  std::vector<std::pair<std::string, DecoderFactory>> hooks_;
  std::vector<Signature> signatures_;
};

std::optional<BuiltinFormat> detect_builtin(std::span<const std::uint8_t> file);
std::expected<std::unique_ptr<Decoder>, CodecError> make_builtin_decoder(BuiltinFormat format,
                                                                         std::span<const std::uint8_t> file);
const char* format_name(BuiltinFormat format);

// The built-in decoders (codec_*.cpp).
std::expected<std::unique_ptr<Decoder>, CodecError> make_png_decoder(std::span<const std::uint8_t> file);
std::expected<std::unique_ptr<Decoder>, CodecError> make_jpeg_decoder(std::span<const std::uint8_t> file);
std::expected<std::unique_ptr<Decoder>, CodecError> make_webp_decoder(std::span<const std::uint8_t> file);
std::expected<std::unique_ptr<Decoder>, CodecError> make_tiff_decoder(std::span<const std::uint8_t> file);

// Encodes 8-bit RGB as a baseline JPEG, every component sampled 1×1, quality clamped to 1..100.
std::expected<Bytes, std::string> encode_jpeg_rgb8(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                   std::uint32_t height, int quality);

}  // namespace avno::image
