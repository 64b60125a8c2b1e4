// Shared pieces of the decoders written here for the small formats: a decoder whose header is
// already parsed, the error helpers, and the bounded reader they all read through.
#pragma once

#include <bit>
#include <cstring>
#include <functional>
#include <string>

#include "libs/core/byte_reader.h"
#include "libs/image/codec.h"

namespace avno::image {

using core::ByteReader;

inline CodecError decode_error(std::string_view format, std::string_view text) {
  return CodecError{CodecError::Kind::decoding, std::string(format) + ": " + std::string(text)};
}

// Width and height from a header, refused when either is zero.
inline std::expected<void, CodecError> check_sides(std::string_view format, std::uint64_t w, std::uint64_t h) {
  if (w == 0 || h == 0) return std::unexpected(decode_error(format, "the image has no pixels"));
  if (w > 0xFFFFFFFFu || h > 0xFFFFFFFFu) return std::unexpected(CodecError{CodecError::Kind::dimensions_too_large, {}});
  return {};
}

// A picture of `layout` with its buffer allocated, or the memory limit error when it would be
// larger than the decode limit (checked before anything is allocated).
inline std::expected<Picture, CodecError> new_picture(Layout layout, std::uint32_t w, std::uint32_t h) {
  const std::uint64_t size = byte_size(layout, w, h);
  if (size > MAX_DECODE_BYTES) return std::unexpected(CodecError::memory_limit());
  Picture p{layout, w, h, {}};
  p.data.resize(size);
  return p;
}

// A decoder over a parsed header; `decode` reads the pixels with the allocation limit in force.
class HeaderDecoder final : public Decoder {
 public:
  using Decode = std::function<std::expected<Picture, CodecError>(std::uint64_t allocation_limit)>;
  HeaderDecoder(std::uint32_t w, std::uint32_t h, Layout layout, Decode decode, std::optional<Bytes> icc = {})
      : width_(w), height_(h), layout_(layout), decode_(std::move(decode)), icc_(std::move(icc)) {}

  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {width_, height_}; }
  Layout layout() const override { return layout_; }
  std::expected<std::optional<Bytes>, CodecError> icc_profile() override { return icc_; }
  std::expected<Picture, CodecError> read_image() override { return decode_(allocation_limit_); }

 private:
  std::uint32_t width_, height_;
  Layout layout_;
  Decode decode_;
  std::optional<Bytes> icc_;
};

inline std::expected<std::unique_ptr<Decoder>, CodecError> header_decoder(std::uint32_t w, std::uint32_t h,
                                                                          Layout layout, HeaderDecoder::Decode decode,
                                                                          std::optional<Bytes> icc = {}) {
  return std::make_unique<HeaderDecoder>(w, h, layout, std::move(decode), std::move(icc));
}

// A colour channel given by a bit mask (BMP bit fields, DDS pixel formats), scaled to 8 bits.
struct Mask {
  std::uint32_t mask = 0;
  int shift = 0, bits = 0;
  Mask() = default;
  explicit Mask(std::uint32_t m) : mask(m) {
    if (m != 0) {
      shift = std::countr_zero(m);
      bits = std::popcount(m >> shift);
    }
  }
  std::uint8_t get(std::uint32_t v) const {
    if (bits == 0) return 0;
    const std::uint32_t s = (v & mask) >> shift;
    const std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    return static_cast<std::uint8_t>((static_cast<std::uint64_t>(s) * 255 + max / 2) / max);
  }
};

inline void put16(Picture& p, std::size_t index, std::uint16_t v) { std::memcpy(p.data.data() + index * 2, &v, 2); }
inline void putf(Picture& p, std::size_t index, float v) { std::memcpy(p.data.data() + index * 4, &v, 4); }

// The decoders written here (codec_*.cpp).
std::expected<std::unique_ptr<Decoder>, CodecError> make_qoi_decoder(std::span<const std::uint8_t> file);
std::expected<std::unique_ptr<Decoder>, CodecError> make_farbfeld_decoder(std::span<const std::uint8_t> file);
std::expected<std::unique_ptr<Decoder>, CodecError> make_pnm_decoder(std::span<const std::uint8_t> file);
std::expected<std::unique_ptr<Decoder>, CodecError> make_bmp_decoder(std::span<const std::uint8_t> file);
std::expected<std::unique_ptr<Decoder>, CodecError> make_ico_decoder(std::span<const std::uint8_t> file);
std::expected<std::unique_ptr<Decoder>, CodecError> make_dds_decoder(std::span<const std::uint8_t> file);
std::expected<std::unique_ptr<Decoder>, CodecError> make_hdr_decoder(std::span<const std::uint8_t> file);
std::expected<std::unique_ptr<Decoder>, CodecError> make_gif_decoder(std::span<const std::uint8_t> file);
std::expected<std::unique_ptr<Decoder>, CodecError> make_exr_decoder(std::span<const std::uint8_t> file);

// A DIB (a BMP without its file header, as ICO holds them): `offset_bits` is where the pixel
// rows start in `dib`, or 0 for right after the palette; `ico_mask` halves the stored height
// and applies the AND mask that follows the colour rows.
std::expected<std::unique_ptr<Decoder>, CodecError> make_dib_decoder(std::string_view format,
                                                                     std::span<const std::uint8_t> dib,
                                                                     std::size_t offset_bits, bool ico_mask);

}  // namespace avno::image
