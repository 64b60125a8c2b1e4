// Radiance RGBE (.hdr): text header lines, the "-Y height +X width" resolution line, then flat
// or run-length scanlines. Decoded to linear RGB 32-bit float.
#include <cmath>

#include "libs/image/codec_own.h"

namespace avno::image {
namespace {

// make_hdr_decoder walks the text header to find the size and the offset of the first scanline,
// and decode later starts from that offset. Each scanline is gathered into one reused buffer of
// four bytes a pixel, whichever way it is coded, and store then turns it into floats. The callback
// only views the file, so its bytes must outlive the decoder.
constexpr std::string_view kHdrName = "HDR";

// Moves pos past leading spaces and the digits, and leaves it on the first character after them.
// No digits, or a value above 32 bits, gives nullopt.
std::optional<std::uint32_t> parse_number(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && s[pos] == ' ') ++pos;
  std::uint64_t v = 0;
  std::size_t digits = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    v = v * 10 + static_cast<std::uint64_t>(s[pos++] - '0');
    // Tested at each digit, so the 64-bit value cannot overflow however long the number is.
    if (v > 0xFFFFFFFFu) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

void store(Picture& p, std::size_t pixel, const std::uint8_t rgbe[4]) {
  float f[3] = {0, 0, 0};
  if (rgbe[3] != 0) {
    // The three colours share one exponent, biased by 128, and 8 more bits make the byte a
    // fraction. Exponent 129 gives a scale of 1/128, so a byte of 128 becomes 1.0. Exponent 0
    // means black.
    const float scale = std::ldexp(1.0f, rgbe[3] - (128 + 8));
    for (int k = 0; k < 3; ++k) f[k] = rgbe[k] * scale;
  }
  for (int k = 0; k < 3; ++k) putf(p, pixel * 3 + k, f[k]);
}

std::expected<Picture, CodecError> decode(std::span<const std::uint8_t> f, std::size_t data, std::uint32_t w,
                                          std::uint32_t h) {
  auto pic = new_picture(Layout::rgb32f, w, h);
  if (!pic) return pic;
  ByteReader in(f, 0, data);
  std::vector<std::uint8_t> line(static_cast<std::size_t>(w) * 4);
  const auto truncated = [] { return std::unexpected(decode_error(kHdrName, "the pixel data is truncated")); };
  for (std::uint32_t y = 0; y < h; ++y) {
    // Only looks ahead: if these bytes are no run-length marker, they are the first pixel of a
    // flat scanline and are read again below.
    const auto head = in.rest().first(std::min<std::size_t>(4, in.remaining()));
    const bool rle = w >= 8 && w < 32768 && head.size() == 4 && head[0] == 2 && head[1] == 2 && (head[2] & 0x80) == 0;
    if (rle) {
      in.skip(4);
      // The marker repeats the width in 15 bits, high byte first: 4 and 0 mean 1024.
      if ((static_cast<std::uint32_t>(head[2]) << 8 | head[3]) != w) {
        return std::unexpected(decode_error(kHdrName, "a scanline has the wrong width"));
      }
      // The four components are coded one after another, each for the whole scanline, and are
      // interleaved again here.
      for (int k = 0; k < 4; ++k) {
        std::uint32_t x = 0;
        while (x < w) {
          std::uint32_t count = in.u8();
          if (in.failed()) return truncated();
          // Above 128 is a run, otherwise literal bytes follow: 131 repeats the next byte 3 times,
          // 3 copies the next 3 bytes.
          const bool run = count > 128;
          if (run) count -= 128;
          // x is below w here, so w - x cannot wrap. A count of 0 would make no progress, and a
          // larger one would write past the line.
          if (count == 0 || count > w - x) return std::unexpected(decode_error(kHdrName, "a run overflows its scanline"));
          if (run) {
            const std::uint8_t v = in.u8();
            for (std::uint32_t i = 0; i < count; ++i) line[(x++) * 4 + k] = v;
          } else {
            auto bytes = in.take(count);
            // A failed take gives an empty span that must not be indexed; the test after the
            // branch then reports the truncation.
            for (std::uint32_t i = 0; i < count && !bytes.empty(); ++i) line[(x++) * 4 + k] = bytes[i];
          }
          if (in.failed()) return truncated();
        }
      }
    } else {
      auto bytes = in.take(line.size());
      if (bytes.empty()) return truncated();
      std::memcpy(line.data(), bytes.data(), line.size());
    }
    for (std::uint32_t x = 0; x < w; ++x) store(*pic, static_cast<std::size_t>(y) * w + x, &line[x * 4]);
  }
  return pic;
}

}  // namespace

std::expected<std::unique_ptr<Decoder>, CodecError> make_hdr_decoder(std::span<const std::uint8_t> file) {
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  std::size_t pos = 0;
  bool format_ok = true;
  // Header lines up to the empty line; only the RGBE pixel format is read.
  for (;;) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos || end - pos > 4096) return std::unexpected(decode_error(kHdrName, "the header is truncated"));
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) break;
    // A header without a FORMAT line is accepted, and with several the last one decides.
    if (line.starts_with("FORMAT=")) format_ok = line == "FORMAT=32-bit_rle_rgbe";
  }
  if (!format_ok) return std::unexpected(decode_error(kHdrName, "only the RGBE pixel format is supported"));
  const std::size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) return std::unexpected(decode_error(kHdrName, "the resolution line is missing"));
  const std::string_view res = text.substr(pos, end - pos);
  std::size_t p = 0;
  if (!res.starts_with("-Y ")) return std::unexpected(decode_error(kHdrName, "only top-to-bottom, left-to-right files are supported"));
  // For "-Y 600 +X 800" the height is read from 3, "+X " is found at 7 and the width is read from
  // 10.
  p = 3;
  auto h = parse_number(res, p);
  while (p < res.size() && res[p] == ' ') ++p;
  if (!h || res.substr(p, 3) != "+X ") return std::unexpected(decode_error(kHdrName, "only top-to-bottom, left-to-right files are supported"));
  p += 3;
  auto w = parse_number(res, p);
  if (!w) return std::unexpected(decode_error(kHdrName, "the resolution line is invalid"));
  if (auto ok = check_sides(kHdrName, *w, *h); !ok) return std::unexpected(ok.error());
  const std::size_t data = end + 1;
  const std::uint32_t width = *w, height = *h;
  return header_decoder(width, height, Layout::rgb32f,
                        [file, data, width, height](std::uint64_t) { return decode(file, data, width, height); });
}

}  // namespace avno::image
