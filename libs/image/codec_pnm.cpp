// The Netpbm family: P1..P6 (bitmap, grey, colour; text or binary) and P7 (PAM). Samples are
// rescaled from the file's maximum value to 8 bits (maximum ≤ 255) or 16 bits.
#include "libs/image/codec_own.h"

namespace avno::image {
namespace {

constexpr std::string_view kPnmName = "PNM";

bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Header tokens and text samples: skips white space and '#' comments; numbers are bounded.
struct Tokens {
  std::span<const std::uint8_t> f;
  // Offset of the next unread byte. It can reach f.size() but does not pass it, since each loop
  // tests the bound before reading.
  std::size_t pos;

  // A comment is skipped up to its newline, which the next turn of the loop takes as white space.
  // Several comment lines in a row are therefore consumed by one call.
  void skip_space() {
    while (pos < f.size()) {
      if (f[pos] == '#') {
        while (pos < f.size() && f[pos] != '\n') ++pos;
      } else if (is_space(f[pos])) {
        ++pos;
      } else {
        break;
      }
    }
  }
  // Gives nullopt when no digit follows the white space or when the value exceeds 32 bits.
  // `single_digit` stops after one digit, for P1 text where samples may touch: "101" is then three
  // numbers, not one.
  std::optional<std::uint32_t> number(bool single_digit = false) {
    skip_space();
    std::uint64_t v = 0;
    std::size_t digits = 0;
    while (pos < f.size() && f[pos] >= '0' && f[pos] <= '9') {
      v = v * 10 + (f[pos++] - '0');
      // Tested after each digit, so the 64-bit accumulator stays far from overflowing however long
      // the digit string is.
      if (v > 0xFFFFFFFFu) return std::nullopt;
      if (++digits == 1 && single_digit) break;
    }
    if (digits == 0) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  // The view points into the file's own bytes and is empty only at the end of the data.
  std::string_view word() {
    skip_space();
    const std::size_t start = pos;
    while (pos < f.size() && !is_space(f[pos])) ++pos;
    return {reinterpret_cast<const char*>(f.data()) + start, pos - start};
  }
};

struct Header {
  int kind = 0;  // 1..7
  std::uint32_t width = 0, height = 0, depth = 1, maxval = 1;
  // Offset of the first sample byte, at most the file size.
  std::size_t data = 0;
};

// Reads f[1] unchecked, so the caller must already know the file starts with P1 to P7.
std::expected<Header, CodecError> read_header(std::span<const std::uint8_t> f) {
  Header h;
  h.kind = f[1] - '0';
  Tokens t{f, 2};
  if (h.kind == 7) {
    bool ended = false;
    // Fields may come in any order, and a repeated one keeps its last value. A missing WIDTH or
    // HEIGHT stays 0 and is refused by check_sides, while DEPTH and MAXVAL fall back to 1.
    while (!ended && t.pos < f.size()) {
      const std::string_view key = t.word();
      if (key.empty()) break;
      if (key == "ENDHDR") {
        ended = true;
      } else if (key == "TUPLTYPE") {
        while (t.pos < f.size() && f[t.pos] != '\n') ++t.pos;
      } else {
        auto v = t.number();
        if (!v) return std::unexpected(decode_error(kPnmName, "a PAM header value is not a number"));
        if (key == "WIDTH") h.width = *v;
        else if (key == "HEIGHT") h.height = *v;
        else if (key == "DEPTH") h.depth = *v;
        else if (key == "MAXVAL") h.maxval = *v;
        else return std::unexpected(decode_error(kPnmName, "the PAM header has an unknown field"));
      }
    }
    if (!ended) return std::unexpected(decode_error(kPnmName, "the PAM header has no ENDHDR"));
    if (h.depth < 1 || h.depth > 4) return std::unexpected(decode_error(kPnmName, "the PAM depth must be 1 to 4"));
  } else {
    auto w = t.number(), hh = t.number();
    if (!w || !hh) return std::unexpected(decode_error(kPnmName, "the header is truncated"));
    h.width = *w, h.height = *hh;
    h.depth = (h.kind == 3 || h.kind == 6) ? 3 : 1;
    // Bitmaps carry no maximum value, so maxval keeps its default of 1 and they get an 8-bit
    // layout.
    if (h.kind != 1 && h.kind != 4) {
      auto m = t.number();
      if (!m) return std::unexpected(decode_error(kPnmName, "the header has no maximum value"));
      h.maxval = *m;
    }
  }
  // The upper bound also keeps the rescaling in `decode` within 32 bits: 65535 * 65535 + 32767 is
  // 4294868992.
  if (h.maxval == 0 || h.maxval > 65535) return std::unexpected(decode_error(kPnmName, "the maximum value must be 1 to 65535"));
  if (t.pos >= f.size() || !is_space(f[t.pos])) return std::unexpected(decode_error(kPnmName, "the header is truncated"));
  // Skipping more than one byte would eat pixels, because a binary sample can have the same value
  // as a space or newline. The test above guarantees that data <= f.size(), so later subtractions
  // cannot wrap.
  h.data = t.pos + 1;  // exactly one white space byte ends the header
  if (auto ok = check_sides(kPnmName, h.width, h.height); !ok) return std::unexpected(ok.error());
  return h;
}

Layout layout_of(const Header& h) {
  const bool wide = h.maxval > 255;
  switch (h.depth) {
    case 1: return wide ? Layout::l16 : Layout::l8;
    case 2: return wide ? Layout::la16 : Layout::la8;
    case 3: return wide ? Layout::rgb16 : Layout::rgb8;
    // Only depth 4 gets here, as read_header keeps the depth within 1 to 4.
    default: return wide ? Layout::rgba16 : Layout::rgba8;
  }
}

std::expected<Picture, CodecError> decode(std::span<const std::uint8_t> f, const Header& h, Layout layout) {
  auto pic = new_picture(layout, h.width, h.height);
  if (!pic) return pic;
  const std::size_t samples = static_cast<std::size_t>(h.width) * h.height * h.depth;
  const bool wide = h.maxval > 255;
  const std::uint32_t full = wide ? 65535 : 255;
  auto store = [&](std::size_t i, std::uint32_t v) {
    if (v > h.maxval) v = h.maxval;
    // Adding half of maxval rounds to nearest: with maxval 100, a sample of 50 gives (12750 + 50)
    // / 100 = 128.
    const std::uint32_t s = h.maxval == full ? v : (v * full + h.maxval / 2) / h.maxval;
    if (wide) put16(*pic, i, static_cast<std::uint16_t>(s));
    else pic->data[i] = static_cast<std::uint8_t>(s);
  };
  const auto truncated = [] { return std::unexpected(decode_error(kPnmName, "the pixel data is truncated")); };
  if (h.kind == 4) {  // packed bits, rows padded to whole bytes, 1 is black
    const std::size_t row = (static_cast<std::size_t>(h.width) + 7) / 8;
    // Dividing the remaining bytes avoids a product that could overflow, and row is at least 1
    // because a zero width was refused.
    if ((f.size() - h.data) / row < h.height) return truncated();
    for (std::uint32_t y = 0; y < h.height; ++y) {
      for (std::uint32_t x = 0; x < h.width; ++x) {
        // The leftmost pixel is the highest bit. For width 10 a row takes 2 bytes, and x = 9 is
        // bit 6 of the second.
        const bool black = (f[h.data + y * row + x / 8] >> (7 - x % 8)) & 1;
        pic->data[static_cast<std::size_t>(y) * h.width + x] = black ? 0 : 255;
      }
    }
  } else if (h.kind == 1 || h.kind == 2 || h.kind == 3) {
    Tokens t{f, h.data};
    for (std::size_t i = 0; i < samples; ++i) {
      auto v = t.number(h.kind == 1);
      if (!v) return truncated();
      if (h.kind == 1) pic->data[i] = *v != 0 ? 0 : 255;
      else store(i, *v);
    }
  } else {
    const std::size_t bytes = wide ? 2 : 1;
    // Checked once for the whole image, so the loop below needs no test per sample. Samples of 2
    // bytes are big-endian.
    if ((f.size() - h.data) / bytes < samples) return truncated();
    ByteReader in(f, 0, h.data);
    for (std::size_t i = 0; i < samples; ++i) store(i, static_cast<std::uint32_t>(in.read_be(bytes)));
  }
  return pic;
}

}  // namespace

// Header errors surface here, pixel errors only when the image is read. The lambda keeps the span,
// not a copy of the bytes, so `file` must outlive the decoder.
std::expected<std::unique_ptr<Decoder>, CodecError> make_pnm_decoder(std::span<const std::uint8_t> file) {
  auto header = read_header(file);
  if (!header) return std::unexpected(header.error());
  const Header h = *header;
  const Layout layout = layout_of(h);
  return header_decoder(h.width, h.height, layout, [file, h, layout](std::uint64_t) { return decode(file, h, layout); });
}

}  // namespace avno::image
