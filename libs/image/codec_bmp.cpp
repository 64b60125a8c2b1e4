// BMP and the DIBs inside ICO files: 1/4/8-bit palettes (RLE4 and RLE8 too), 16/24/32-bit
// direct colour with or without bit fields, bottom-up or top-down rows.
#include "libs/image/codec_own.h"

namespace avno::image {
namespace {

// The parsed header plus a view of the data. It owns the palette but neither the name nor the
// bytes, so both must outlive it. Offsets count from the start of the DIB header, not of the file.
struct Dib {
  std::string_view name;
  std::span<const std::uint8_t> bytes;
  std::uint32_t width = 0, height = 0;
  bool top_down = false, ico = false, alpha = false;
  std::uint16_t bpp = 0;
  std::uint32_t compression = 0;
  Mask r, g, b, a;
  std::vector<std::array<std::uint8_t, 3>> palette;
  std::size_t bits = 0;  // where the pixel rows start
};

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;

std::expected<Dib, CodecError> read_dib(std::string_view name, std::span<const std::uint8_t> bytes,
                                        std::size_t offset_bits, bool ico) {
  Dib d{name, bytes};
  d.ico = ico;
  ByteReader r(bytes, 0);
  const std::uint32_t size = r.u32le();
  std::int64_t w = 0, h = 0;
  std::uint32_t colours = 0;
  // The 12-byte header has 16-bit sides and no compression field, so compression stays kRgb.
  if (size == 12) {
    w = r.u16le(), h = static_cast<std::int16_t>(r.u16le());
    r.u16le();
    d.bpp = r.u16le();
  } else if (size >= 40) {
    w = static_cast<std::int32_t>(r.u32le()), h = static_cast<std::int32_t>(r.u32le());
    r.u16le();
    d.bpp = r.u16le();
    d.compression = r.u32le();
    // Skips the image size and the two resolutions; the colour count follows at offset 32.
    r.skip(12);
    colours = r.u32le();
    r.u32le();
    std::uint32_t masks[4] = {};
    if (size >= 52 || d.compression == kBitfields || d.compression == kAlphaBitfields) {
      // Masks sit in the header from version 3 on, else right after a 40-byte header.
      ByteReader m(bytes, 0, 40);
      // With three masks read, masks[3] stays 0.
      const int count = size >= 56 || d.compression == kAlphaBitfields ? 4 : 3;
      for (int i = 0; i < count; ++i) masks[i] = m.u32le();
      if (m.failed()) return std::unexpected(decode_error(name, "the bit fields are truncated"));
    }
    if (d.compression == kBitfields || d.compression == kAlphaBitfields) {
      d.r = Mask(masks[0]), d.g = Mask(masks[1]), d.b = Mask(masks[2]), d.a = Mask(masks[3]);
    } else if (d.bpp == 16) {
      d.r = Mask(0x7C00), d.g = Mask(0x03E0), d.b = Mask(0x001F);
    } else {
      // Pixels are assembled little-endian, so blue is the lowest byte: bytes 10 20 30 give
      // 0x302010, with red 0x30.
      d.r = Mask(0xFF0000), d.g = Mask(0xFF00), d.b = Mask(0xFF);
      if (d.bpp == 32 && size >= 56) d.a = Mask(masks[3]);
    }
  } else {
    return std::unexpected(decode_error(name, "the header size is not supported"));
  }
  // One test covers the header reads above, and it must come before any of the values is relied
  // on.
  if (r.failed()) return std::unexpected(decode_error(name, "the header is truncated"));
  if (ico && d.bpp == 32 && d.a.bits == 0) d.a = Mask(0xFF000000u);  // icons keep alpha in the fourth byte
  if (h < 0) {
    d.top_down = true;
    // Held in 64 bits, so negating even the smallest 32-bit height cannot overflow.
    h = -h;
  }
  // An icon's height counts the colour rows and the AND mask rows together, so 64 means a picture
  // 32 high. This follows the sign change, so top-down icons are halved alike.
  if (ico) h /= 2;
  if (auto ok = check_sides(name, static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)); !ok || w < 0) {
    return std::unexpected(ok ? decode_error(name, "the width is negative") : ok.error());
  }
  d.width = static_cast<std::uint32_t>(w), d.height = static_cast<std::uint32_t>(h);
  const bool paletted = d.bpp == 1 || d.bpp == 4 || d.bpp == 8;
  if (!paletted && d.bpp != 16 && d.bpp != 24 && d.bpp != 32) return std::unexpected(decode_error(name, "the bit depth is not supported"));
  const bool rle_ok = (d.compression == kRle8 && d.bpp == 8) || (d.compression == kRle4 && d.bpp == 4);
  const bool fields_ok = (d.compression == kBitfields || d.compression == kAlphaBitfields) && (d.bpp == 16 || d.bpp == 32);
  if (d.compression != kRgb && !rle_ok && !fields_ok) return std::unexpected(decode_error(name, "the compression is not supported"));
  // Icons get an alpha channel at any depth, because the AND mask may clear pixels.
  d.alpha = d.a.bits > 0 || ico;
  std::size_t pos = size;
  // Only a 40-byte header has its masks outside, before the palette: three take 12 bytes, four
  // take 16.
  if (d.compression == kBitfields && size == 40) pos += 12;
  if (d.compression == kAlphaBitfields && size == 40) pos += 16;
  if (paletted) {
    // A count of 0 means the full palette: at 4 bits, 0 gives 16 entries, 10 gives 10 and 20 is
    // cut to 16.
    const std::size_t entries = colours == 0 || colours > (1u << d.bpp) ? (1u << d.bpp) : colours;
    const std::size_t entry = size == 12 ? 3 : 4;
    ByteReader p(bytes, 0, pos);
    for (std::size_t i = 0; i < entries; ++i) {
      auto e = p.take(entry);
      if (e.empty()) return std::unexpected(decode_error(name, "the palette is truncated"));
      // Entries are stored blue, green, red and kept here as red, green, blue.
      d.palette.push_back({e[2], e[1], e[0]});
    }
    pos = p.position();
  }
  // An offset of 0 means the pixels directly follow the palette.
  d.bits = offset_bits != 0 ? offset_bits : pos;
  // Also keeps the subtraction of bits from the size in decode_dib from wrapping.
  if (d.bits > bytes.size()) return std::unexpected(decode_error(name, "the pixel data offset is beyond the file"));
  return d;
}

// Takes rows in file order and flips bottom-up pictures: with height 3, row 0 lands on y = 2.
// There is no bounds check, so callers must keep x and row inside the picture.
void put(Picture& p, const Dib& d, std::uint32_t x, std::uint32_t row, const std::uint8_t rgb[3], std::uint8_t alpha) {
  const std::uint32_t y = d.top_down ? row : d.height - 1 - row;
  const std::size_t bpp = bytes_per_pixel(p.layout);
  std::uint8_t* px = p.data.data() + (static_cast<std::size_t>(y) * d.width + x) * bpp;
  px[0] = rgb[0], px[1] = rgb[1], px[2] = rgb[2];
  if (bpp == 4) px[3] = alpha;
}

// An index beyond the palette paints black, so a short palette does not make the decode fail.
void put_index(Picture& p, const Dib& d, std::uint32_t x, std::uint32_t row, std::size_t index) {
  static constexpr std::uint8_t kBlack[3] = {0, 0, 0};
  put(p, d, x, row, index < d.palette.size() ? d.palette[index].data() : kBlack, 255);
}

std::expected<void, CodecError> decode_rle(Picture& p, const Dib& d) {
  ByteReader in(d.bytes, 0, d.bits);
  std::uint32_t x = 0, row = 0;
  while (row < d.height) {
    const std::uint8_t count = in.u8(), value = in.u8();
    if (in.failed()) return std::unexpected(decode_error(d.name, "the compressed data is truncated"));
    if (count > 0) {
      // Pixels past the right edge are dropped; x stays at the width until an escape moves it.
      for (std::uint32_t i = 0; i < count && x < d.width; ++i, ++x) {
        // RLE4 alternates the two halves of the byte, high first: count 5 with value 0x3A gives 3,
        // A, 3, A, 3.
        const std::size_t index = d.compression == kRle8 ? value : (i % 2 == 0 ? value >> 4 : value & 0x0F);
        put_index(p, d, x, row, index);
      }
    } else if (value == 0) {
      x = 0, ++row;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      // Moves ahead without painting. It may leave the picture, but the loop conditions then stop
      // any write.
      x += in.u8(), row += in.u8();
    } else {
      const std::size_t bytes = d.compression == kRle8 ? value : (value + 1u) / 2;
      // Literal runs are padded to an even length: five RLE4 pixels need 3 bytes and take 4. The
      // value is at least 3 here, so an empty result can only mean missing data.
      auto run = in.take(bytes + (bytes & 1));
      if (run.empty()) return std::unexpected(decode_error(d.name, "the compressed data is truncated"));
      for (std::uint32_t i = 0; i < value && x < d.width; ++i, ++x) {
        const std::size_t index = d.compression == kRle8 ? run[i] : (i % 2 == 0 ? run[i / 2] >> 4 : run[i / 2] & 0x0F);
        put_index(p, d, x, row, index);
      }
    }
  }
  return {};
}

std::expected<Picture, CodecError> decode_dib(const Dib& d) {
  auto pic = new_picture(d.alpha ? Layout::rgba8 : Layout::rgb8, d.width, d.height);
  if (!pic) return pic;
  if (d.alpha) {
    // Starts opaque, so pixels that an RLE stream skips do not end up transparent.
    for (std::size_t i = 3; i < pic->data.size(); i += 4) pic->data[i] = 255;
  }
  if (d.compression == kRle8 || d.compression == kRle4) {
    if (auto ok = decode_rle(*pic, d); !ok) return std::unexpected(ok.error());
    return pic;
  }
  // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, and 151 / 32 = 4 words make 16
  // bytes.
  const std::size_t stride = ((static_cast<std::size_t>(d.width) * d.bpp + 31) / 32) * 4;
  const std::size_t rows_bytes = stride * d.height;
  if (d.bytes.size() - d.bits < rows_bytes) return std::unexpected(decode_error(d.name, "the pixel data is truncated"));
  for (std::uint32_t row = 0; row < d.height; ++row) {
    const std::uint8_t* line = d.bytes.data() + d.bits + row * stride;
    for (std::uint32_t x = 0; x < d.width; ++x) {
      if (d.bpp <= 8) {
        const std::size_t bit = static_cast<std::size_t>(x) * d.bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12, so byte
        // 1 is shifted by 0 and its low half is taken.
        const std::size_t index = (line[bit / 8] >> (8 - d.bpp - bit % 8)) & ((1u << d.bpp) - 1);
        put_index(*pic, d, x, row, index);
        continue;
      }
      std::uint32_t v = 0;
      const std::uint8_t* s = line + static_cast<std::size_t>(x) * (d.bpp / 8);
      for (int i = d.bpp / 8 - 1; i >= 0; --i) v = (v << 8) | s[i];
      const std::uint8_t rgb[3] = {d.r.get(v), d.g.get(v), d.b.get(v)};
      put(*pic, d, x, row, rgb, d.a.bits > 0 ? d.a.get(v) : 255);
    }
  }
  if (d.ico && d.bpp < 32) {
    // The AND mask: one bit a pixel, rows padded to 32 bits; a set bit is transparent.
    const std::size_t mstride = ((static_cast<std::size_t>(d.width) + 31) / 32) * 4;
    const std::size_t mask_at = d.bits + rows_bytes;
    // The mask is optional: if the data ends before it is complete, the alpha set above stays.
    if (d.bytes.size() - mask_at >= mstride * d.height) {
      for (std::uint32_t row = 0; row < d.height; ++row) {
        const std::uint32_t y = d.top_down ? row : d.height - 1 - row;
        for (std::uint32_t x = 0; x < d.width; ++x) {
          // For x = 9 this tests byte 1 of the mask row, shifted by 6.
          if ((d.bytes[mask_at + row * mstride + x / 8] >> (7 - x % 8)) & 1) {
            pic->data[(static_cast<std::size_t>(y) * d.width + x) * 4 + 3] = 0;
          }
        }
      }
    }
  }
  return pic;
}

}  // namespace

// Parses the header at once, so a bad one fails here, and leaves the pixels to the stored
// callable. That callable owns the Dib but not the bytes, which must outlive the decoder.
std::expected<std::unique_ptr<Decoder>, CodecError> make_dib_decoder(std::string_view format,
                                                                     std::span<const std::uint8_t> dib,
                                                                     std::size_t offset_bits, bool ico_mask) {
  auto d = read_dib(format, dib, offset_bits, ico_mask);
  if (!d) return std::unexpected(d.error());
  const Layout layout = d->alpha ? Layout::rgba8 : Layout::rgb8;
  // Moving the Dib leaves its plain numbers intact, so width and height are right whichever
  // argument is evaluated first.
  return header_decoder(d->width, d->height, layout, [dib = std::move(*d)](std::uint64_t) { return decode_dib(dib); });
}

std::expected<std::unique_ptr<Decoder>, CodecError> make_bmp_decoder(std::span<const std::uint8_t> file) {
  ByteReader r(file, 0, 10);
  const std::uint32_t offset = r.u32le();
  // 18 bytes are the 14-byte file header plus the 4-byte size that opens the DIB.
  if (r.failed() || file.size() < 18) return std::unexpected(decode_error("BMP", "the header is truncated"));
  if (offset < 14 + 12) return std::unexpected(decode_error("BMP", "the pixel data offset is inside the header"));
  // The stored offset counts from the start of the file: 54 becomes 40 within the DIB. The check
  // above keeps the result at 12 or more, so it is never taken for the 0 that means no offset.
  return make_dib_decoder("BMP", file.subspan(14), offset - 14, false);
}

}  // namespace avno::image
