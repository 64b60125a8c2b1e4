// Farbfeld: "farbfeld", width and height, then 16-bit big-endian RGBA samples.
#include "libs/image/codec_own.h"

namespace avno::image {

// Checks the sides from the 16-byte header, then defers reading the samples to a callback that
// views the file, whose bytes must outlive the decoder.
std::expected<std::unique_ptr<Decoder>, CodecError> make_farbfeld_decoder(std::span<const std::uint8_t> file) {
  ByteReader r(file, 0, 8);
  const std::uint32_t w = r.u32(), h = r.u32();
  if (r.failed()) return std::unexpected(decode_error("Farbfeld", "the header is truncated"));
  if (auto ok = check_sides("Farbfeld", w, h); !ok) return std::unexpected(ok.error());
  return header_decoder(w, h, Layout::rgba16, [file, w, h](std::uint64_t) -> std::expected<Picture, CodecError> {
    const std::uint64_t samples = static_cast<std::uint64_t>(w) * h * 4;
    // Reading the header has already failed for files under 16 bytes, so the subtraction cannot
    // wrap.
    if (file.size() - 16 < samples * 2) return std::unexpected(decode_error("Farbfeld", "the pixel data is truncated"));
    auto pic = new_picture(Layout::rgba16, w, h);
    if (!pic) return pic;
    ByteReader in(file, 0, 16);
    // Samples start right after the header, at byte 16.
    for (std::size_t i = 0; i < samples; ++i) put16(*pic, i, in.u16());
    return pic;
  });
}

}  // namespace avno::image
