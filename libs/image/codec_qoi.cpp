// QOI: a 14-byte header, then the operation stream (index, diff, luma, run, RGB, RGBA).
#include "libs/image/codec_own.h"

namespace avno::image {

std::expected<std::unique_ptr<Decoder>, CodecError> make_qoi_decoder(std::span<const std::uint8_t> file) {
  // Starts at offset 4, past the signature, which is not checked again here.
  ByteReader r(file, 0, 4);
  const std::uint32_t w = r.u32(), h = r.u32();
  const std::uint8_t ch = r.u8();
  r.u8();  // colour space: informative only
  if (r.failed()) return std::unexpected(decode_error("QOI", "the header is truncated"));
  if (ch != 3 && ch != 4) return std::unexpected(decode_error("QOI", "the channel count must be 3 or 4"));
  if (auto ok = check_sides("QOI", w, h); !ok) return std::unexpected(ok.error());
  const Layout layout = ch == 4 ? Layout::rgba8 : Layout::rgb8;
  return header_decoder(w, h, layout, [file, w, h, layout](std::uint64_t) -> std::expected<Picture, CodecError> {
    auto pic = new_picture(layout, w, h);
    if (!pic) return pic;
    ByteReader in(file, 0, 14);
    std::uint8_t index[64][4] = {};
    // The stream is relative to this state: an opaque black previous pixel and an index of zeros.
    std::uint8_t px[4] = {0, 0, 0, 255};
    const std::size_t n = static_cast<std::size_t>(w) * h, bpp = bytes_per_pixel(layout);
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (run > 0) {
        --run;
      } else {
        const std::uint8_t op = in.u8();
        // The two full-byte codes must be tested before the 2-bit tags, since their top bits are
        // 11 like those of a run. RGB leaves alpha as it was.
        if (op == 0xFE) {
          px[0] = in.u8(), px[1] = in.u8(), px[2] = in.u8();
        } else if (op == 0xFF) {
          px[0] = in.u8(), px[1] = in.u8(), px[2] = in.u8(), px[3] = in.u8();
        } else if ((op >> 6) == 0) {
          std::memcpy(px, index[op], 4);
        } else if ((op >> 6) == 1) {
          // Differences are stored plus 2 and wrap modulo 256: op 0x40 means -2 for each channel,
          // so 0 becomes 254.
          px[0] = static_cast<std::uint8_t>(px[0] + ((op >> 4) & 3) - 2);
          px[1] = static_cast<std::uint8_t>(px[1] + ((op >> 2) & 3) - 2);
          px[2] = static_cast<std::uint8_t>(px[2] + (op & 3) - 2);
        } else if ((op >> 6) == 2) {
          // Red and blue are relative to the green change. Op 0xA5 with b2 0x9A gives dg = 5, red
          // 5 - 8 + 9 = +6 and blue 5 - 8 + 10 = +7.
          const int dg = (op & 0x3F) - 32;
          const std::uint8_t b2 = in.u8();
          px[0] = static_cast<std::uint8_t>(px[0] + dg - 8 + (b2 >> 4));
          px[1] = static_cast<std::uint8_t>(px[1] + dg);
          px[2] = static_cast<std::uint8_t>(px[2] + dg - 8 + (b2 & 0x0F));
        } else {
          // This pixel is written below as well, so 0xC0 covers 1 pixel and 0xFD covers 62.
          run = op & 0x3F;
        }
        if (in.failed()) return std::unexpected(decode_error("QOI", "the pixel data is truncated"));
        std::memcpy(index[(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64], px, 4);
      }
      // Copies 3 or 4 bytes. Alpha is tracked even for RGB output because it is part of the index
      // hash.
      std::memcpy(pic->data.data() + i * bpp, px, bpp);
    }
    return pic;
  });
}

}  // namespace avno::image
