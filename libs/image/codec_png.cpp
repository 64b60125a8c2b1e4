// PNG through libpng's simplified reader: 8-bit grey, grey+alpha, RGB or RGBA (16-bit files
// are reduced to 8 bits by the library).
#include <png.h>

#include "libs/image/codec.h"

namespace avno::image {
namespace {

class PngDecoder final : public Decoder {
 public:
  PngDecoder() {
    image_.version = PNG_IMAGE_VERSION;
  }
  ~PngDecoder() override { png_image_free(&image_); }
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;

  // libpng keeps the address of `image_`, so it is read in place, never copied.
  std::expected<void, CodecError> begin(std::span<const std::uint8_t> file) {
    if (png_image_begin_read_from_memory(&image_, file.data(), file.size()) == 0) {
      return std::unexpected(CodecError{CodecError::Kind::decoding, std::string("PNG: ") + image_.message});
    }
    const bool colour = (image_.format & PNG_FORMAT_FLAG_COLOR) != 0;
    const bool alpha = (image_.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    layout_ = colour ? (alpha ? Layout::rgba8 : Layout::rgb8) : (alpha ? Layout::la8 : Layout::l8);
    image_.format = colour ? (alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB) : (alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY);
    return {};
  }

  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {image_.width, image_.height}; }
  Layout layout() const override { return layout_; }

  std::expected<Picture, CodecError> read_image() override {
    Picture p{layout_, image_.width, image_.height, {}};
    p.data.resize(byte_size(layout_, image_.width, image_.height));
    if (png_image_finish_read(&image_, nullptr, p.data.data(), 0, nullptr) == 0) {
      return std::unexpected(CodecError{CodecError::Kind::decoding, std::string("PNG: ") + image_.message});
    }
    return p;
  }

 private:
  png_image image_{};
  Layout layout_ = Layout::rgb8;
};

}  // namespace

std::expected<std::unique_ptr<Decoder>, CodecError> make_png_decoder(std::span<const std::uint8_t> file) {
  auto decoder = std::make_unique<PngDecoder>();
  if (auto ok = decoder->begin(file); !ok) return std::unexpected(std::move(ok.error()));
  return decoder;
}

}  // namespace avno::image
