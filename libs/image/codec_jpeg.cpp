// JPEG decoding and encoding: the decode through libjpeg (jpeg_decompress.h), which refuses
// pictures that lost data; the scale factors and the encoding through TurboJPEG. The embedded
// ICC profile is gathered from the APP2 "ICC_PROFILE" markers. CMYK and YCCK files are decoded
// to CMYK and converted to sRGB here, through their CMYK profile or the plain inversion, so they
// leave this decoder as RGB.
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

#include "libs/image/codec.h"
#include "libs/image/color_management.h"
#include "libs/image/jpeg_decompress.h"

namespace avno::image {
namespace {

struct TjHandle {
  tjhandle h;
  explicit TjHandle(tjhandle handle) : h(handle) {}
  ~TjHandle() { if (h != nullptr) tjDestroy(h); }
  TjHandle(const TjHandle&) = delete;
  TjHandle& operator=(const TjHandle&) = delete;
};

std::string tj_text(tjhandle h) { return tjGetErrorStr2(h); }

// Calls `visit(marker, body)` for every marker segment before the first scan.
template <class Visit>
void walk_markers(std::span<const std::uint8_t> f, Visit visit) {
  std::size_t pos = 2;
  while (pos + 4 <= f.size() && f[pos] == 0xFF) {
    const std::uint8_t marker = f[pos + 1];
    if (marker == 0xDA || marker == 0xD9) break;  // scan data follows
    const std::size_t len = (static_cast<std::size_t>(f[pos + 2]) << 8) | f[pos + 3];
    if (len < 2 || pos + 2 + len > f.size()) break;
    visit(marker, f.subspan(pos + 4, len - 2));
    pos += 2 + len;
  }
}

// The profile pieces in sequence order; none when the markers are missing or inconsistent.
std::optional<Bytes> read_icc_markers(std::span<const std::uint8_t> f) {
  static constexpr char kTag[] = "ICC_PROFILE";
  std::vector<std::pair<int, std::span<const std::uint8_t>>> pieces;
  walk_markers(f, [&](std::uint8_t marker, std::span<const std::uint8_t> body) {
    if (marker == 0xE2 && body.size() > 14 && std::memcmp(body.data(), kTag, 12) == 0) {
      pieces.emplace_back(body[12], body.subspan(14));
    }
  });
  if (pieces.empty()) return std::nullopt;
  std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Bytes out;
  for (const auto& [_, piece] : pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

// Adobe's APP14 segment: its writers store CMYK as 255 minus the ink amount.
bool has_adobe_marker(std::span<const std::uint8_t> f) {
  bool found = false;
  walk_markers(f, [&](std::uint8_t marker, std::span<const std::uint8_t> body) {
    if (marker == 0xEE && body.size() >= 5 && std::memcmp(body.data(), "Adobe", 5) == 0) found = true;
  });
  return found;
}

class JpegDecoder final : public Decoder {
 public:
  JpegDecoder(std::span<const std::uint8_t> file, const JpegHeader& header)
      : file_(file), width_(header.width), height_(header.height),
        layout_(header.samples == JpegSamples::grey ? Layout::l8 : Layout::rgb8),
        cmyk_(header.samples == JpegSamples::cmyk), coefficient_bytes_(header.coefficient_bytes) {}

  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {width_, height_}; }
  Layout layout() const override { return layout_; }
  // A CMYK file's profile is used up by its conversion to sRGB.
  std::expected<std::optional<Bytes>, CodecError> icc_profile() override {
    if (cmyk_) return std::optional<Bytes>{};
    return read_icc_markers(file_);
  }

  // The output at the scale decoded: the hint may shrink it, never the coefficients.
  std::uint64_t total_bytes() const override { return byte_size(layout_, out_width_, out_height_); }

  // The smallest DCT scale (1/8 .. 1) that keeps the long edge at or above the hint.
  void set_scale_hint(std::uint32_t min_long_edge) override {
    out_width_ = width_, out_height_ = height_, scale_ = {1, 1};
    if (min_long_edge == 0) return;
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; i < count; ++i) {
      const tjscalingfactor f = factors[i];
      if (f.num > f.denom) continue;
      const auto sw = static_cast<std::uint32_t>(TJSCALED(static_cast<int>(width_), f));
      const auto sh = static_cast<std::uint32_t>(TJSCALED(static_cast<int>(height_), f));
      if (std::max(sw, sh) >= min_long_edge &&
          std::max<std::uint64_t>(sw, sh) < std::max<std::uint64_t>(out_width_, out_height_)) {
        out_width_ = sw, out_height_ = sh, scale_ = f;
      }
    }
  }

  std::expected<Picture, CodecError> read_image() override {
    const std::uint32_t w = out_width_, h = out_height_;
    Picture p{layout_, w, h, {}};
    const std::uint64_t pixels = std::uint64_t{w} * h;
    // Besides the output: a fourth byte a pixel for CMYK until it is converted, and the
    // coefficients of a file of several scans.
    const std::uint64_t extra = cmyk_ ? pixels : 0;
    if (extra > allocation_limit_ || coefficient_bytes_ > allocation_limit_ - extra)
      return std::unexpected(CodecError::memory_limit());
    p.data.resize(cmyk_ ? pixels * 4 : byte_size(layout_, w, h));
    const JpegSamples samples = cmyk_ ? JpegSamples::cmyk : layout_ == Layout::l8 ? JpegSamples::grey : JpegSamples::rgb;
    if (auto done = decompress_jpeg(file_, samples, static_cast<std::uint32_t>(scale_.num),
                                    static_cast<std::uint32_t>(scale_.denom), w, h, p.data);
        !done) {
      return std::unexpected(std::move(done.error()));
    }
    if (cmyk_) {
      const std::optional<Bytes> profile = read_icc_markers(file_);
      cmyk_to_srgb_in_place(p.data, pixels, has_adobe_marker(file_),
                            profile ? std::optional<std::span<const std::uint8_t>>(*profile) : std::nullopt);
      p.data.resize(pixels * 3);
    }
    return p;
  }

 private:
  std::span<const std::uint8_t> file_;
  std::uint32_t width_, height_;
  Layout layout_;
  bool cmyk_;
  std::uint64_t coefficient_bytes_;
  std::uint32_t out_width_ = width_, out_height_ = height_;
  tjscalingfactor scale_{1, 1};
};

}  // namespace

std::expected<std::unique_ptr<Decoder>, CodecError> make_jpeg_decoder(std::span<const std::uint8_t> file) {
  auto header = read_jpeg_header(file);
  if (!header) return std::unexpected(std::move(header.error()));
  return std::make_unique<JpegDecoder>(file, *header);
}

std::expected<Bytes, std::string> encode_jpeg_rgb8(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                   std::uint32_t height, int quality) {
  TjHandle tj(tjInitCompress());
  if (tj.h == nullptr) return std::unexpected(std::string("encoder unavailable"));
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int q = std::clamp(quality, 1, 100);
  if (tjCompress2(tj.h, pixels.data(), static_cast<int>(width), 0, static_cast<int>(height), TJPF_RGB, &out, &size,
                  TJSAMP_444, q, 0) != 0) {
    std::string text = tj_text(tj.h);
    tjFree(out);
    return std::unexpected(std::move(text));
  }
  Bytes result(out, out + size);
  tjFree(out);
  return result;
}

}  // namespace avno::image
