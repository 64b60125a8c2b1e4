/*
 * Decodes a TIFF held in memory with libtiff's scanline calls and joins the errors of two decode
 * attempts. decode_tiff_fallback reads the tags first and settles the size limits and the pixel
 * format before any pixel memory is allocated. It then collects the ICC profile and orientation,
 * has the strips checked, and lets read_rows fill the picture. The format is chosen through a text
 * name, which colour_type_name builds and accepted_layout looks up, so error messages and the
 * choice of layout share it.
 */
#include "libs/image/tiff_fallback.h"

#include <fmt/format.h>

#include <memory>

#include "libs/image/tiff_jpeg_strips.h"
#include "libs/image/tiff_memory.h"

namespace avno::image {
namespace {

// Lets unique_ptr close the handle on each return path.
struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// The colour kind as messages name it, with the bit depth.
std::string colour_type_name(std::uint16_t photometric, std::uint16_t samples, std::uint16_t extra,
                             std::uint16_t bits) {
  // Stays null for a combination without a name, such as RGB with 4 samples and no declared extra
  // sample; at 8 bits that reads "Multiband { bit_depth: 8, num_samples: 4 }".
  const char* kind = nullptr;
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK: case PHOTOMETRIC_MINISWHITE:
      kind = samples == 1 ? "Gray" : samples == 2 && extra == 1 ? "GrayA" : nullptr; break;
    case PHOTOMETRIC_RGB: kind = samples == 3 ? "RGB" : samples == 4 && extra == 1 ? "RGBA" : nullptr; break;
    case PHOTOMETRIC_PALETTE: kind = "Palette"; break;
    case PHOTOMETRIC_SEPARATED: kind = samples == 5 ? "CMYKA" : "CMYK"; break;
    case PHOTOMETRIC_YCBCR: kind = "YCbCr"; break;
    case PHOTOMETRIC_CIELAB: kind = "Lab"; break;
    default: break;
  }
  if (kind == nullptr) return fmt::format("Multiband {{ bit_depth: {}, num_samples: {} }}", bits, samples);
  return fmt::format("{}({})", kind, bits);
}

// Matches the exact text from colour_type_name, so a change of wording there must be made here
// too. Other depths, such as "Gray(4)", find no row and are refused.
std::optional<Layout> accepted_layout(const std::string& colour) {
  static const std::pair<const char*, Layout> kRows[] = {
      {"Gray(8)", Layout::l8},   {"Gray(16)", Layout::l16},   {"RGB(8)", Layout::rgb8},   {"RGB(16)", Layout::rgb16},
      {"GrayA(8)", Layout::la8}, {"GrayA(16)", Layout::la16}, {"RGBA(8)", Layout::rgba8}, {"RGBA(16)", Layout::rgba16}};
  for (const auto& [name, layout] : kRows) {
    if (colour == name) return layout;
  }
  return std::nullopt;
}

std::expected<void, ImageProcessingError> read_rows(TIFF* tif, Picture& p) {
  const tmsize_t row = static_cast<tmsize_t>(p.width * bytes_per_pixel(p.layout));
  // TIFFReadScanline writes as many bytes as libtiff's own row size, so a row that differs from
  // ours would overrun its place or leave gaps. A 4-pixel rgba16 row is 32 bytes on both sides.
  if (TIFFScanlineSize(tif) != row) {
    return std::unexpected(ImageProcessingError::decode(
        "failed to decode TIFF image data: only contiguous, uncompressed-row layouts are read"));
  }
  p.data.resize(byte_size(p.layout, p.width, p.height));
  // Rows are read in rising order, as libtiff decodes compressed strips sequentially.
  for (std::uint32_t y = 0; y < p.height; ++y) {
    if (TIFFReadScanline(tif, p.data.data() + static_cast<std::size_t>(y) * row, y, 0) < 0) {
      return std::unexpected(ImageProcessingError::decode("failed to decode TIFF image data: " + last_tiff_message()));
    }
  }
  return {};
}

}  // namespace

std::expected<TiffFallbackResult, ImageProcessingError> decode_tiff_fallback(std::span<const std::uint8_t> file) {
  // Declared before `tif`, so it is still there when the handle opened on it is closed.
  MemFile mem{file, 0};
  std::unique_ptr<TIFF, TiffCloser> tif(open_tiff_memory(mem));
  if (!tif) return std::unexpected(ImageProcessingError::decode("failed to initialize TIFF decoder: " + last_tiff_message()));
  std::uint32_t w = 0, h = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  // The product of two 32-bit sides fits in 64 bits. This comes before the format checks, so an
  // oversized picture is reported as too large even if its format is unsupported too.
  if (static_cast<std::uint64_t>(w) * h > MAX_DECODE_PIXELS) return std::unexpected(from_codec_error(CodecError::memory_limit()));
  std::uint16_t photometric = 0, samples = 1, bits = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  std::uint16_t extra = 0;
  std::uint16_t* extra_kinds = nullptr;
  // This tag is required, whereas the tags below fall back to libtiff's defaults when absent.
  if (TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) != 1) {
    return std::unexpected(ImageProcessingError::decode("failed to read TIFF color type: the photometric tag is missing"));
  }
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extra, &extra_kinds);
  const std::string colour = colour_type_name(photometric, samples, extra, bits);
  const char* sample_name = format != SAMPLEFORMAT_UINT ? "unsupported" : bits <= 8 ? "u8" : bits <= 16 ? "u16" : "unsupported";
  const auto layout = accepted_layout(colour);
  // White-is-zero grey is named "Gray" as well and would pass the lookup, but its samples run the
  // other way and would come out as a negative.
  if (!layout || planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT || photometric == PHOTOMETRIC_MINISWHITE) {
    return std::unexpected(ImageProcessingError::decode(fmt::format(
        "unsupported TIFF pixel format for '<bytes>': color_type={}, sample_type={}", colour, sample_name)));
  }
  // Bytes are bounded too: pixels alone let a 16-bit RGBA picture ask for well over a gigabyte.
  if (byte_size(*layout, w, h) > MAX_DECODE_BYTES) return std::unexpected(from_codec_error(CodecError::memory_limit()));
  TiffFallbackResult out;
  out.picture = Picture{*layout, w, h, {}};
  std::uint32_t icc_size = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &icc_size, &icc) == 1 && icc != nullptr) {
    const auto* b = static_cast<const std::uint8_t*>(icc);
    // Copied because libtiff owns the buffer and frees it when the handle closes.
    out.profile = Bytes(b, b + icc_size);
  }
  std::uint16_t orientation = 0;
  // A missing or out-of-range tag leaves the field empty. The value is just reported here; the
  // pixels are not turned.
  if (TIFFGetField(tif.get(), TIFFTAG_ORIENTATION, &orientation) == 1 && orientation >= 1 && orientation <= 8) {
    out.orientation = orientation;
  }
  // Has to come before read_rows, which starts the actual decoding of the strips.
  if (auto refused = check_tiff_strips(tif.get(), file).refusal)
    return std::unexpected(ImageProcessingError::decode("failed to decode TIFF image data: " + *refused));
  if (auto read = read_rows(tif.get(), out.picture); !read) return std::unexpected(std::move(read.error()));
  return out;
}

ImageProcessingError merge_tiff_errors(CodecError first, ImageProcessingError fallback) {
  // Taken now, because `first` is moved from on the next line.
  const std::string first_text = first.text();
  ImageProcessingError converted = from_codec_error(std::move(first));
  if (converted.kind == ImageProcessingError::Kind::too_large) return converted;
  if (fallback.kind == ImageProcessingError::Kind::decode) {
    return ImageProcessingError::decode("decoding the TIFF file through the image codec failed: " + first_text +
                                        "; the fallback through the TIFF library failed as well: " + fallback.detail);
  }
  // Reached when the fallback failed for a reason other than decoding, such as a size limit; the
  // first attempt's text is dropped.
  return fallback;
}

}  // namespace avno::image
