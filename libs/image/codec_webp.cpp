// WebP stills (and the first frame's canvas of simple files) through libwebp.
#include <webp/decode.h>

#include "libs/image/codec.h"

namespace avno::image {
namespace {

class WebpDecoder final : public Decoder {
 public:
  WebpDecoder(std::span<const std::uint8_t> file, const WebPBitstreamFeatures& f)
      : file_(file), width_(static_cast<std::uint32_t>(f.width)), height_(static_cast<std::uint32_t>(f.height)),
        layout_(f.has_alpha ? Layout::rgba8 : Layout::rgb8) {}

  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {width_, height_}; }
  Layout layout() const override { return layout_; }

  std::expected<Picture, CodecError> read_image() override {
    Picture p{layout_, width_, height_, {}};
    p.data.resize(byte_size(layout_, width_, height_));
    const int stride = static_cast<int>(width_ * bytes_per_pixel(layout_));
    const auto* ok = layout_ == Layout::rgba8
                         ? WebPDecodeRGBAInto(file_.data(), file_.size(), p.data.data(), p.data.size(), stride)
                         : WebPDecodeRGBInto(file_.data(), file_.size(), p.data.data(), p.data.size(), stride);
    if (ok == nullptr) return std::unexpected(CodecError{CodecError::Kind::decoding, "WebP: the image data is invalid"});
    return p;
  }

 private:
  std::span<const std::uint8_t> file_;
  std::uint32_t width_, height_;
  Layout layout_;
};

}  // namespace

std::expected<std::unique_ptr<Decoder>, CodecError> make_webp_decoder(std::span<const std::uint8_t> file) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK || features.width <= 0 ||
      features.height <= 0) {
    return std::unexpected(CodecError{CodecError::Kind::decoding, "WebP: the file header is invalid"});
  }
  if (features.has_animation) {
    return std::unexpected(CodecError{CodecError::Kind::unsupported, "animated WebP"});
  }
  return std::make_unique<WebpDecoder>(file, features);
}

}  // namespace avno::image
