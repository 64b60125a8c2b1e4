// OpenEXR through the library's RGBA interface, read from memory: half, float or integer
// channels come out as linear RGB(A) 32-bit float.
#include <ImfArray.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <mutex>

#include "libs/image/codec_own.h"

namespace avno::image {
namespace {

// The file is opened twice through open: make_exr_decoder reads only the header to settle size and
// layout, and the decode callback opens it again to read the pixels. MemoryStream feeds the
// library from the caller's bytes, which must stay alive as long as the decoder. Exceptions thrown
// by the library or the stream while opening or reading pixels are turned into CodecError values.
constexpr std::string_view kName = "OpenEXR";

class MemoryStream final : public Imf::IStream {
 public:
  explicit MemoryStream(std::span<const std::uint8_t> bytes) : Imf::IStream("<bytes>"), bytes_(bytes) {}
  bool read(char c[], int n) override {
    // pos_ never exceeds the size, as seekg and this test ensure, so the subtraction cannot wrap.
    // The exception passes through the library to the catch blocks in open and decode.
    if (n < 0 || static_cast<std::uint64_t>(n) > bytes_.size() - pos_) throw std::runtime_error("unexpected end of file");
    std::memcpy(c, bytes_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    // The library's contract: true while bytes remain after this read, false once the end is
    // reached.
    return pos_ < bytes_.size();
  }
  std::uint64_t tellg() override { return pos_; }
  void seekg(std::uint64_t pos) override {
    if (pos > bytes_.size()) throw std::runtime_error("seek beyond the end of the file");
    pos_ = static_cast<std::size_t>(pos);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// The library refuses headers above these sides before it allocates anything; our pixel and
// byte limits are checked on the dimensions afterwards.
void set_library_limits() {
  // The limits are global to the library, so they are set once, even when several threads open
  // files together.
  static std::once_flag once;
  std::call_once(once, [] {
    Imf::Header::setMaxImageSize(1 << 20, 1 << 20);
    Imf::Header::setMaxTileSize(1 << 16, 1 << 16);
  });
}

// The file keeps a reference to the stream. The stream is declared first so that it is destroyed
// last, and it lives on the heap so that its address holds when Opened is moved.
struct Opened {
  std::unique_ptr<MemoryStream> stream;
  std::unique_ptr<Imf::RgbaInputFile> file;
};

std::expected<Opened, CodecError> open(std::span<const std::uint8_t> bytes) {
  set_library_limits();
  Opened o{std::make_unique<MemoryStream>(bytes), nullptr};
  try {
    o.file = std::make_unique<Imf::RgbaInputFile>(*o.stream);
  } catch (const std::exception& e) {
    return std::unexpected(decode_error(kName, e.what()));
  }
  return o;
}

std::expected<Picture, CodecError> decode(std::span<const std::uint8_t> bytes, Layout layout, std::uint64_t limit) {
  auto o = open(bytes);
  if (!o) return std::unexpected(o.error());
  const Imath::Box2i dw = o->file->dataWindow();
  const auto w = static_cast<std::uint32_t>(dw.max.x - dw.min.x + 1), h = static_cast<std::uint32_t>(dw.max.y - dw.min.y + 1);
  // The library's half-float rows are this decoder's own working buffer.
  if (byte_size(Layout::rgba16, w, h) > limit) return std::unexpected(CodecError::memory_limit());
  auto pic = new_picture(layout, w, h);
  if (!pic) return pic;
  std::vector<Imf::Rgba> rows(static_cast<std::size_t>(w) * h);
  try {
    // The library addresses pixels by data window coordinates, so the base is shifted to put the
    // window's corner at rows[0]. With a corner of (10, 20) and w = 100, the shift is 10 + 2000
    // elements.
    o->file->setFrameBuffer(rows.data() - dw.min.x - static_cast<std::ptrdiff_t>(dw.min.y) * w, 1, w);
    o->file->readPixels(dw.min.y, dw.max.y);
  } catch (const std::exception& e) {
    return std::unexpected(decode_error(kName, e.what()));
  }
  const std::size_t c = channels(layout);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    putf(*pic, i * c, rows[i].r);
    putf(*pic, i * c + 1, rows[i].g);
    putf(*pic, i * c + 2, rows[i].b);
    if (c == 4) putf(*pic, i * c + 3, rows[i].a);
  }
  return pic;
}

}  // namespace

std::expected<std::unique_ptr<Decoder>, CodecError> make_exr_decoder(std::span<const std::uint8_t> file) {
  auto o = open(file);
  if (!o) return std::unexpected(o.error());
  const Imath::Box2i dw = o->file->dataWindow();
  // Widened before subtracting, because the distance between two extreme int coordinates does not
  // fit an int. Both ends are inclusive: -2 to 5 is 8 pixels.
  const std::int64_t w = static_cast<std::int64_t>(dw.max.x) - dw.min.x + 1;
  const std::int64_t h = static_cast<std::int64_t>(dw.max.y) - dw.min.y + 1;
  // Must come before the casts below, which would turn a negative side into a huge one.
  if (w <= 0 || h <= 0) return std::unexpected(decode_error(kName, "the data window is empty"));
  if (auto ok = check_sides(kName, static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)); !ok) {
    return std::unexpected(ok.error());
  }
  const Layout layout = (o->file->channels() & Imf::WRITE_A) ? Layout::rgba32f : Layout::rgb32f;
  return header_decoder(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), layout,
                        [file, layout](std::uint64_t limit) { return decode(file, layout, limit); });
}

}  // namespace avno::image
