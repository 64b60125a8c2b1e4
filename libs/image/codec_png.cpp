// PNG through libpng's simplified reader: 8-bit grey, grey+alpha, RGB or RGBA. Files of 16 bits
// a sample go through libpng's row reader instead, each sample reduced to 8 bits: the simplified
// reader takes them as linear light when they have no gAMA or sRGB chunk, which brightens them
// (50 % grey became 186 of 255), where other programs show them as stored. With a chunk they
// are mapped through it to sRGB as the simplified reader maps 8-bit files, so one picture
// saved at both depths decodes alike. The embedded ICC profile (iCCP) is read through libpng's
// chunk reader, which inflates it within a bounded chunk size.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "libs/image/codec.h"

namespace avno::image {
namespace {

// The largest inflated iCCP chunk read.
constexpr png_alloc_size_t kMaxIccChunk = 16u << 20;

struct MemoryInput {
  std::span<const std::uint8_t> file;
  std::size_t pos = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t n) {
  auto* in = static_cast<MemoryInput*>(png_get_io_ptr(png));
  if (n > in->file.size() - in->pos) png_error(png, "truncated PNG");
  std::memcpy(out, in->file.data() + in->pos, n);
  in->pos += n;
}
void quiet_warning(png_structp, png_const_charp) {}

// The iCCP profile before the image data, none without one; an error when those chunks cannot
// be read.
std::expected<std::optional<Bytes>, CodecError> read_icc_chunk(std::span<const std::uint8_t> file) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quiet_warning);
  if (png == nullptr) return std::unexpected(CodecError{CodecError::Kind::decoding, "PNG: out of memory"});
  png_infop info = png_create_info_struct(png);
  MemoryInput in{file};
  std::optional<Bytes> icc;
  const char* failed = nullptr;
  if (info == nullptr) {
    failed = "out of memory";
  } else if (setjmp(png_jmpbuf(png)) != 0) {
    failed = "unreadable chunks before the image data";
  } else {
    png_set_read_fn(png, &in, read_from_memory);
    png_set_chunk_malloc_max(png, kMaxIccChunk);
    png_read_info(png, info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep data = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &data, &length) == PNG_INFO_iCCP && data != nullptr)
      icc = Bytes(data, data + length);
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  if (failed) return std::unexpected(CodecError{CodecError::Kind::decoding, std::string("PNG: ") + failed});
  return icc;
}

// The pixels of a 16-bit file in `layout`, each sample scaled to 8 bits; transparency chunks
// become alpha as in the simplified reader, whose layout the caller passes. `rows_at(y, n)`
// gives where rows y .. y + n - 1 go, a band of at most `band_rows` at a time, and `done(n)`
// is called once they are written. Interlaced files are read whole (one band).
template <class RowsAt, class Done>
std::expected<void, CodecError> read_16bit_scaled(std::span<const std::uint8_t> file, Layout layout,
                                                  std::uint32_t width, std::uint32_t height, std::uint32_t band_rows,
                                                  const RowsAt& rows_at, const Done& done) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quiet_warning);
  if (png == nullptr) return std::unexpected(CodecError{CodecError::Kind::decoding, "PNG: out of memory"});
  png_infop info = png_create_info_struct(png);
  // Destroys the reader also when `done` throws.
  struct Reader {
    png_structp& png;
    png_infop& info;
    ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
  } reader{png, info};
  MemoryInput in{file};
  std::vector<png_bytep> rows;
  const char* failed = nullptr;
  if (info == nullptr) {
    failed = "out of memory";
  } else if (setjmp(png_jmpbuf(png)) != 0) {
    failed = "unreadable image data";
  } else {
    png_set_read_fn(png, &in, read_from_memory);
    png_set_chunk_malloc_max(png, kMaxIccChunk);
    png_read_info(png, info);
    // An sRGB chunk, or neither chunk, means sRGB samples: kept as stored.
    int intent = 0;
    png_fixed_point file_gamma = 0;
    if (png_get_sRGB(png, info, &intent) == 0 && png_get_gAMA_fixed(png, info, &file_gamma) != 0)
      png_set_gamma_fixed(png, PNG_DEFAULT_sRGB, file_gamma);
    png_set_scale_16(png);
    png_set_expand(png);
    const bool interlaced = png_set_interlace_handling(png) > 1;
    png_read_update_info(png, info);
    const std::size_t row_bytes = byte_size(layout, width, 1);
    if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != height ||
        png_get_rowbytes(png, info) != row_bytes) {
      failed = "unexpected sample layout";
    } else {
      const std::uint32_t band = interlaced ? height : std::clamp<std::uint32_t>(band_rows, 1, height);
      rows.resize(band);
      for (std::uint32_t y = 0; y < height; y += band) {
        const std::uint32_t n = std::min(band, height - y);
        std::uint8_t* out = rows_at(y, n);
        for (std::uint32_t j = 0; j < n; ++j) rows[j] = out + j * row_bytes;
        if (interlaced) {
          png_read_image(png, rows.data());
        } else {
          png_read_rows(png, rows.data(), nullptr, n);
        }
        done(n);
      }
    }
  }
  if (failed) return std::unexpected(CodecError{CodecError::Kind::decoding, std::string("PNG: ") + failed});
  return {};
}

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
    file_ = file;
    if (png_image_begin_read_from_memory(&image_, file.data(), file.size()) == 0) {
      return std::unexpected(CodecError{CodecError::Kind::decoding, std::string("PNG: ") + image_.message});
    }
    const bool colour = (image_.format & PNG_FORMAT_FLAG_COLOR) != 0;
    const bool alpha = (image_.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    layout_ = colour ? (alpha ? Layout::rgba8 : Layout::rgb8) : (alpha ? Layout::la8 : Layout::l8);
    sixteen_bit_ = (image_.format & PNG_FORMAT_FLAG_LINEAR) != 0;
    image_.format = colour ? (alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB) : (alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY);
    return {};
  }

  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {image_.width, image_.height}; }
  // Files of 16 bits a sample, which the row reader reads.
  bool reads_rows() const override { return sixteen_bit_; }
  std::expected<void, CodecError> read_rows(std::uint32_t band_rows,
                                            const std::function<void(Picture&&)>& band) override {
    if (!sixteen_bit_) return Decoder::read_rows(band_rows, band);
    Picture part{layout_, image_.width, 0, {}};
    return read_16bit_scaled(
        file_, layout_, image_.width, image_.height, band_rows,
        [&](std::uint32_t, std::uint32_t n) {
          part.height = n;
          part.data.resize(byte_size(layout_, image_.width, n));
          return part.data.data();
        },
        [&](std::uint32_t) {
          band(std::move(part));
          part = Picture{layout_, image_.width, 0, {}};
        });
  }
  std::expected<std::optional<Bytes>, CodecError> icc_profile() override {
    return read_icc_chunk(file_);
  }
  Layout layout() const override { return layout_; }

  std::expected<Picture, CodecError> read_image() override {
    Picture p{layout_, image_.width, image_.height, {}};
    p.data.resize(byte_size(layout_, image_.width, image_.height));
    if (sixteen_bit_) {
      const std::size_t row_bytes = byte_size(layout_, image_.width, 1);
      auto ok = read_16bit_scaled(
          file_, layout_, image_.width, image_.height, image_.height,
          [&](std::uint32_t y, std::uint32_t) { return p.data.data() + y * row_bytes; }, [](std::uint32_t) {});
      if (!ok) return std::unexpected(std::move(ok.error()));
      return p;
    }
    if (png_image_finish_read(&image_, nullptr, p.data.data(), 0, nullptr) == 0) {
      return std::unexpected(CodecError{CodecError::Kind::decoding, std::string("PNG: ") + image_.message});
    }
    return p;
  }

 private:
  png_image image_{};
  std::span<const std::uint8_t> file_;
  Layout layout_ = Layout::rgb8;
  bool sixteen_bit_ = false;
};

}  // namespace

std::expected<std::unique_ptr<Decoder>, CodecError> make_png_decoder(std::span<const std::uint8_t> file) {
  auto decoder = std::make_unique<PngDecoder>();
  if (auto ok = decoder->begin(file); !ok) return std::unexpected(std::move(ok.error()));
  return decoder;
}

}  // namespace avno::image
