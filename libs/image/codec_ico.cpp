// ICO: the directory, its largest entry (the deepest on a tie), and that entry's inner PNG or
// DIB with its AND mask. The size guard sees the inner image's own header, not the directory's.
#include "libs/image/codec_own.h"

namespace avno::image {

std::expected<std::unique_ptr<Decoder>, CodecError> make_ico_decoder(std::span<const std::uint8_t> file) {
  ByteReader r(file, 0, 4);
  const std::uint16_t count = r.u16le();
  if (r.failed() || count == 0) return std::unexpected(decode_error("ICO", "the directory is empty or truncated"));
  std::uint64_t best_area = 0;
  std::uint16_t best_bpp = 0;
  std::uint32_t best_size = 0, best_offset = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint32_t w = r.u8(), h = r.u8();
    r.skip(4);
    const std::uint16_t bpp = r.u16le();
    const std::uint32_t size = r.u32le(), offset = r.u32le();
    if (r.failed()) return std::unexpected(decode_error("ICO", "the directory is truncated"));
    const std::uint64_t area = static_cast<std::uint64_t>(w == 0 ? 256 : w) * (h == 0 ? 256 : h);
    if (area > best_area || (area == best_area && bpp > best_bpp)) {
      best_area = area, best_bpp = bpp, best_size = size, best_offset = offset;
    }
  }
  if (best_offset > file.size() || best_size > file.size() - best_offset || best_size < 8) {
    return std::unexpected(decode_error("ICO", "the image entry lies outside the file"));
  }
  const auto entry = file.subspan(best_offset, best_size);
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (std::memcmp(entry.data(), kPng, 8) == 0) return make_png_decoder(entry);
  return make_dib_decoder("ICO", entry, 0, true);
}

}  // namespace avno::image
