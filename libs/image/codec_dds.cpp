// DDS: the first surface of BC1 (DXT1), BC2 (DXT2/3) and BC3 (DXT4/5) files, and of
// uncompressed RGB, RGBA and luminance files described by bit masks. Always RGBA 8-bit.
#include "libs/image/codec_own.h"

namespace avno::image {
namespace {

// make_dds_decoder checks the 128-byte header, fills a DdsHeader and passes decode a copy of it
// with a view of the file. decode then either reads pixels one by one through the masks or walks 4
// x 4 blocks, where colour_block fills all four channels before BC2 or BC3 alpha replaces the
// fourth. The file bytes are not copied, so they must outlive the decoder. decode relies on the
// length and bit count checks made beforehand and does not repeat them.
constexpr std::string_view kDdsName = "DDS";
constexpr std::uint32_t kAlphaPixels = 0x1, kFourCc = 0x4, kDdsRgb = 0x40, kLuminance = 0x20000;

enum class Kind { bc1, bc2, bc3, masks };

struct DdsHeader {
  std::uint32_t width = 0, height = 0, bit_count = 0;
  Kind kind = Kind::masks;
  Mask r, g, b, a;
  bool luminance = false;
};

// Repeats the top bits of each field in its low bits so that the full range is reached: 31 becomes
// 248 | 7 = 255, and 0 stays 0.
std::array<std::uint8_t, 4> rgb565(std::uint16_t c) {
  const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return {static_cast<std::uint8_t>((r << 3) | (r >> 2)), static_cast<std::uint8_t>((g << 2) | (g >> 4)),
          static_cast<std::uint8_t>((b << 3) | (b >> 2)), 255};
}

// Colours of one BC1 block; `four` forces the four-colour mode of BC2/BC3.
void colour_block(const std::uint8_t* b, bool four, std::uint8_t out[16][4]) {
  const std::uint16_t c0 = static_cast<std::uint16_t>(b[0] | b[1] << 8), c1 = static_cast<std::uint16_t>(b[2] | b[3] << 8);
  std::array<std::uint8_t, 4> c[4] = {rgb565(c0), rgb565(c1), {}, {}};
  for (int k = 0; k < 3; ++k) {
    // The order of the raw 16-bit words selects the mode, so equal words give three colours and a
    // transparent black. In four-colour mode, ends of 255 and 0 give 170 and 85.
    if (four || c0 > c1) {
      c[2][k] = static_cast<std::uint8_t>((2 * c[0][k] + c[1][k] + 1) / 3);
      c[3][k] = static_cast<std::uint8_t>((c[0][k] + 2 * c[1][k] + 1) / 3);
    } else {
      c[2][k] = static_cast<std::uint8_t>((c[0][k] + c[1][k] + 1) / 2);
      c[3][k] = 0;
    }
  }
  c[2][3] = 255;
  c[3][3] = (four || c0 > c1) ? 255 : 0;
  // Two bits a pixel, row by row, with pixel 0 in the lowest bits.
  const std::uint32_t bits = b[4] | b[5] << 8 | b[6] << 16 | static_cast<std::uint32_t>(b[7]) << 24;
  for (int i = 0; i < 16; ++i) std::memcpy(out[i], c[(bits >> (2 * i)) & 3].data(), 4);
}

// Writes only the fourth byte of each pixel, so it must run after colour_block, which sets all
// four.
void alpha_bc3(const std::uint8_t* b, std::uint8_t out[16][4]) {
  std::uint8_t a[8] = {b[0], b[1]};
  for (int i = 2; i < 8; ++i) {
    // The weights add up to 7 or 5, and the 3 or 2 added rounds to nearest. Ends 255 and 0 give
    // 219 for i = 2 and 36 for i = 7; when the first end is not the larger, entries 6 and 7 are
    // fixed at 0 and 255.
    a[i] = b[0] > b[1] ? static_cast<std::uint8_t>(((8 - i) * b[0] + (i - 1) * b[1] + 3) / 7)
                       : i < 6 ? static_cast<std::uint8_t>(((6 - i) * b[0] + (i - 1) * b[1] + 2) / 5)
                               : (i == 6 ? 0 : 255);
  }
  std::uint64_t bits = 0;
  // Going from byte 7 down to 2 leaves byte 2 lowest, which makes 48 bits: sixteen 3-bit indices
  // with pixel 0 first.
  for (int i = 7; i >= 2; --i) bits = (bits << 8) | b[i];
  for (int i = 0; i < 16; ++i) out[i][3] = a[(bits >> (3 * i)) & 7];
}

std::expected<Picture, CodecError> decode(std::span<const std::uint8_t> f, const DdsHeader& h) {
  auto pic = new_picture(Layout::rgba8, h.width, h.height);
  if (!pic) return pic;
  const std::span<const std::uint8_t> data = f.subspan(128);
  if (h.kind == Kind::masks) {
    const std::size_t bpp = h.bit_count / 8, stride = static_cast<std::size_t>(h.width) * bpp;
    // Dividing avoids a product of stride and height that could overflow. Rows are read with no
    // padding between them.
    if (data.size() / stride < h.height) return std::unexpected(decode_error(kDdsName, "the pixel data is truncated"));
    for (std::size_t i = 0; i < static_cast<std::size_t>(h.width) * h.height; ++i) {
      std::uint32_t v = 0;
      // Builds the pixel value from its last byte to its first, as the file is little-endian.
      for (std::size_t k = bpp; k > 0; --k) v = (v << 8) | data[i * bpp + k - 1];
      std::uint8_t* px = pic->data.data() + i * 4;
      px[0] = h.r.get(v);
      px[1] = h.luminance ? px[0] : h.g.get(v);
      px[2] = h.luminance ? px[0] : h.b.get(v);
      px[3] = h.a.bits > 0 ? h.a.get(v) : 255;
    }
    return pic;
  }
  // Sides round up to whole blocks: a width of 5 takes 2 blocks.
  const std::size_t bw = (h.width + 3) / 4, bh = (h.height + 3) / 4, block = h.kind == Kind::bc1 ? 8 : 16;
  if (data.size() / block / bw < bh) return std::unexpected(decode_error(kDdsName, "the compressed data is truncated"));
  std::uint8_t px[16][4];
  for (std::size_t by = 0; by < bh; ++by) {
    for (std::size_t bx = 0; bx < bw; ++bx) {
      const std::uint8_t* b = data.data() + (by * bw + bx) * block;
      if (h.kind == Kind::bc1) {
        colour_block(b, false, px);
      } else {
        // The first 8 bytes of a BC2 or BC3 block hold alpha, the last 8 the colours.
        colour_block(b + 8, true, px);
        if (h.kind == Kind::bc3) {
          alpha_bc3(b, px);
        } else {
          // Four bits a pixel, low half of the byte first; times 17 maps 15 to 255.
          for (int i = 0; i < 16; ++i) px[i][3] = static_cast<std::uint8_t>(((b[i / 2] >> (4 * (i % 2))) & 15) * 17);
        }
      }
      for (int i = 0; i < 16; ++i) {
        const std::size_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        // Blocks on the right and bottom edges can reach past the picture, and those pixels are
        // dropped.
        if (x < h.width && y < h.height) std::memcpy(pic->data.data() + (y * h.width + x) * 4, px[i], 4);
      }
    }
  }
  return pic;
}

}  // namespace

std::expected<std::unique_ptr<Decoder>, CodecError> make_dds_decoder(std::span<const std::uint8_t> file) {
  ByteReader r(file, 0, 4);
  const std::uint32_t size = r.u32le();
  r.u32le();
  DdsHeader h;
  h.height = r.u32le(), h.width = r.u32le();
  r.skip(4 + 4 + 4 + 44 + 4);
  const std::uint32_t flags = r.u32le();
  r.u32le();  // the four-character code, compared as text below
  h.bit_count = r.u32le();
  const std::uint32_t rm = r.u32le(), gm = r.u32le(), bm = r.u32le(), am = r.u32le();
  // decode skips 128 bytes without a test of its own, so shorter files must stop here.
  if (r.failed() || file.size() < 128) return std::unexpected(decode_error(kDdsName, "the header is truncated"));
  if (size != 124) return std::unexpected(decode_error(kDdsName, "the header size is not 124"));
  if (auto ok = check_sides(kDdsName, h.width, h.height); !ok) return std::unexpected(ok.error());
  if (flags & kFourCc) {
    const std::string cc(reinterpret_cast<const char*>(file.data()) + 84, 4);
    if (cc == "DXT1") h.kind = Kind::bc1;
    else if (cc == "DXT2" || cc == "DXT3") h.kind = Kind::bc2;
    else if (cc == "DXT4" || cc == "DXT5") h.kind = Kind::bc3;
    else return std::unexpected(decode_error(kDdsName, "the compression " + cc + " is not supported"));
  } else if (flags & (kDdsRgb | kLuminance)) {
    // decode reads whole bytes a pixel and divides by the row size, so a count such as 0 or 15
    // must not get through.
    if (h.bit_count != 8 && h.bit_count != 16 && h.bit_count != 24 && h.bit_count != 32) {
      return std::unexpected(decode_error(kDdsName, "the bit count is not supported"));
    }
    h.luminance = (flags & kLuminance) != 0;
    h.r = Mask(rm), h.g = Mask(gm), h.b = Mask(bm);
    if (flags & kAlphaPixels) h.a = Mask(am);
  } else {
    return std::unexpected(decode_error(kDdsName, "the pixel format is not supported"));
  }
  return header_decoder(h.width, h.height, Layout::rgba8, [file, h](std::uint64_t) { return decode(file, h); });
}

}  // namespace avno::image
