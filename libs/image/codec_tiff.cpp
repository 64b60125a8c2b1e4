// TIFF through libtiff's RGBA image reader (every photometric kind libtiff knows), read from
// memory; the Orientation tag is reported, not applied.
#include <tiffio.h>

#include <cstdarg>
#include <cstring>

#include "libs/image/codec.h"
#include "libs/image/tiff_jpeg_strips.h"
#include "libs/image/tiff_memory.h"

namespace avno::image {
namespace {

// Returns a short count at the end of the data and 0 beyond it. The position test must come first:
// mem_seek can leave pos past the end, and the subtraction would then wrap.
tsize_t mem_read(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  if (m->pos >= m->bytes.size()) return 0;
  const auto count = std::min<toff_t>(static_cast<toff_t>(n), m->bytes.size() - m->pos);
  std::memcpy(buf, m->bytes.data() + m->pos, count);
  m->pos += count;
  return static_cast<tsize_t>(count);
}
tsize_t mem_write(thandle_t, tdata_t, tsize_t) { return 0; }
// toff_t is unsigned, so a negative offset arrives as a huge value and the wrapping sum still
// lands on the right place. The result is not clamped to the file size.
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemFile*>(h);
  const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->bytes.size();
  m->pos = base + off;
  return m->pos;
}
// Nothing to release, as the MemFile belongs to whoever opened the TIFF.
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->bytes.size(); }
// Returning 0 says that no mapping is available, so libtiff fetches its data through mem_read.
int mem_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void mem_unmap(thandle_t, tdata_t, toff_t) {}

// The latest libtiff error on this thread. Decoders on other threads cannot overwrite it.
thread_local std::string tiff_message;

// Keeps only the last message, cut to 511 characters. Returning 1 marks the error as handled, so
// libtiff does not pass it on to its global handler.
int on_tiff_error(TIFF*, void*, const char* module, const char* fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  tiff_message = std::string(module != nullptr ? module : "TIFF") + ": " + text;
  return 1;
}
int on_tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Owns both the libtiff handle and the MemFile behind it. The destructor body closes the handle
// before the members are destroyed, so the callbacks never see a dead MemFile.
class TiffDecoder final : public Decoder {
 public:
  TiffDecoder(std::unique_ptr<MemFile> mem, TIFF* tif) : mem_(std::move(mem)), tif_(tif) {
    TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width_);
    TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height_);
  }
  ~TiffDecoder() override { TIFFClose(tif_); }

  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {width_, height_}; }
  Layout layout() const override { return Layout::rgba8; }

  std::expected<std::optional<Bytes>, CodecError> icc_profile() override {
    std::uint32_t size = 0;
    void* data = nullptr;
    // libtiff keeps ownership of the profile data, hence the copy below. A missing tag means no
    // profile, not an error.
    if (TIFFGetField(tif_, TIFFTAG_ICCPROFILE, &size, &data) != 1 || data == nullptr) return std::optional<Bytes>{};
    const auto* p = static_cast<const std::uint8_t*>(data);
    return std::optional<Bytes>(Bytes(p, p + size));
  }
  std::expected<std::optional<int>, CodecError> orientation() override {
    std::uint16_t value = 0;
    // Values outside 1 to 8 are reported as no orientation.
    if (TIFFGetField(tif_, TIFFTAG_ORIENTATION, &value) != 1 || value < 1 || value > 8) return std::optional<int>{};
    return std::optional<int>(value);
  }

  std::expected<Picture, CodecError> read_image() override {
    // Must run before the pixel calls, so that a refused file is never handed to the RGBA reader.
    if (auto refused = check_tiff_strips(tif_, mem_->bytes).refusal)
      return std::unexpected(CodecError{CodecError::Kind::decoding, "TIFF: " + *refused});
    // Cleared so that a failure below does not report a message left from an earlier call.
    tiff_message.clear();
    char emsg[1024] = {};
    TIFFRGBAImage img;
    if (TIFFRGBAImageOK(tif_, emsg) == 0 || TIFFRGBAImageBegin(&img, tif_, 0, emsg) == 0) {
      return std::unexpected(CodecError{CodecError::Kind::decoding, std::string("TIFF: ") + emsg});
    }
    // By default libtiff asks for a bottom-left origin, which would turn a top-left image upside
    // down.
    img.req_orientation = img.orientation;  // keep the stored order; orientation is applied later
    Picture p{Layout::rgba8, width_, height_, {}};
    p.data.resize(byte_size(Layout::rgba8, width_, height_));
    const int ok = TIFFRGBAImageGet(&img, reinterpret_cast<std::uint32_t*>(p.data.data()), width_, height_);
    // Called before the result is tested, so the reader's state is freed on failure too.
    TIFFRGBAImageEnd(&img);
    if (ok == 0) return std::unexpected(CodecError{CodecError::Kind::decoding, "TIFF: " + tiff_message});
    // The reader packs ABGR into native words: on little-endian hosts that is R, G, B, A in memory.
    if constexpr (std::endian::native == std::endian::big) {
      for (std::size_t i = 0; i < p.data.size(); i += 4) {
        std::swap(p.data[i], p.data[i + 3]);
        std::swap(p.data[i + 1], p.data[i + 2]);
      }
    }
    return p;
  }

 private:
  std::unique_ptr<MemFile> mem_;
  TIFF* tif_;
  std::uint32_t width_ = 0, height_ = 0;
};

}  // namespace

// `mem` must stay at its address until the TIFF is closed, as libtiff holds a pointer to it.
// Returns null on failure, with the reason in tiff_message.
TIFF* open_tiff_memory(MemFile& mem) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(MAX_DECODE_BYTES));
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_tiff_error, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_tiff_warning, nullptr);
  tiff_message.clear();
  TIFF* tif = TIFFClientOpenExt("<bytes>", "rm", &mem, mem_read, mem_write, mem_seek, mem_close, mem_size,
                                mem_map, mem_unmap, options);
  // libtiff copies the options while opening, so they can be freed whether or not it succeeded.
  TIFFOpenOptionsFree(options);
  return tif;
}

// Refers to the calling thread's message, which the next open or error on that thread replaces.
const std::string& last_tiff_message() { return tiff_message; }

std::expected<std::unique_ptr<Decoder>, CodecError> make_tiff_decoder(std::span<const std::uint8_t> file) {
  // Held on the heap so that its address survives the move into the decoder.
  auto mem = std::make_unique<MemFile>(MemFile{file, 0});
  TIFF* tif = open_tiff_memory(*mem);
  if (tif == nullptr) return std::unexpected(CodecError{CodecError::Kind::decoding, "TIFF: " + tiff_message});
  return std::make_unique<TiffDecoder>(std::move(mem), tif);
}

}  // namespace avno::image
