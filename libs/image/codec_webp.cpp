// WebP through libwebp: stills with the plain decoder, animations through the animation
// decoder, which composes only the first frame. The ICC profile comes from the ICCP chunk.
#include <webp/decode.h>
#include <webp/demux.h>

#include "libs/image/codec_own.h"

namespace avno::image {
namespace {

constexpr std::string_view kName = "WebP";

// Gives nullopt both when the container cannot be parsed and when it has no profile, so a bad
// profile does not stop the image from decoding.
std::optional<Bytes> read_icc(std::span<const std::uint8_t> file) {
  const WebPData data{file.data(), file.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (demux == nullptr) return std::nullopt;
  std::optional<Bytes> out;
  WebPChunkIterator it;
  if ((WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) && WebPDemuxGetChunk(demux, "ICCP", 1, &it)) {
    // Copied out before the iterator and the demuxer are released.
    out = Bytes(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  }
  WebPDemuxDelete(demux);
  return out;
}

std::expected<Picture, CodecError> decode_still(std::span<const std::uint8_t> file, std::uint32_t w, std::uint32_t h,
                                                Layout layout) {
  auto p = new_picture(layout, w, h);
  if (!p) return p;
  // Rows are packed without padding: an RGBA image 100 pixels wide has a stride of 400 bytes.
  const int stride = static_cast<int>(w * bytes_per_pixel(layout));
  const auto* ok = layout == Layout::rgba8
                       ? WebPDecodeRGBAInto(file.data(), file.size(), p->data.data(), p->data.size(), stride)
                       : WebPDecodeRGBInto(file.data(), file.size(), p->data.data(), p->data.size(), stride);
  if (ok == nullptr) return std::unexpected(decode_error(kName, "the image data is invalid"));
  return p;
}

std::expected<Picture, CodecError> decode_first_frame(std::span<const std::uint8_t> file, std::uint32_t w,
                                                      std::uint32_t h, std::uint64_t limit) {
  // The animation decoder keeps a canvas of its own besides the frame we copy out.
  if (byte_size(Layout::rgba8, w, h) > limit) return std::unexpected(CodecError::memory_limit());
  // A second buffer of the same size as the decoder's canvas, with its own check against the fixed
  // decode limit.
  auto p = new_picture(Layout::rgba8, w, h);
  if (!p) return p;
  WebPAnimDecoderOptions options;
  // Fills in every option, so it has to come before the settings below.
  WebPAnimDecoderOptionsInit(&options);
  // Gives the byte order of Layout::rgba8, so the frame can be copied without conversion.
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{file.data(), file.size()};
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &options);
  if (dec == nullptr) return std::unexpected(decode_error(kName, "the animation is invalid"));
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  const bool ok = WebPAnimDecoderGetNext(dec, &frame, &timestamp) != 0 && frame != nullptr;
  // The frame is a full canvas of w * h * 4 bytes that belongs to the decoder, so it must be
  // copied before the decoder is deleted.
  if (ok) std::memcpy(p->data.data(), frame, p->data.size());
  WebPAnimDecoderDelete(dec);
  if (!ok) return std::unexpected(decode_error(kName, "the first frame is invalid"));
  return p;
}

}  // namespace

// Reads the header and the profile now and leaves the pixels to the lambdas. These hold only a
// view, so `file` must outlive the returned decoder.
std::expected<std::unique_ptr<Decoder>, CodecError> make_webp_decoder(std::span<const std::uint8_t> file) {
  WebPBitstreamFeatures features{};
  // Sizes of zero or less are refused before the casts below make them unsigned.
  if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK || features.width <= 0 ||
      features.height <= 0) {
    return std::unexpected(decode_error(kName, "the file header is invalid"));
  }
  const auto w = static_cast<std::uint32_t>(features.width), h = static_cast<std::uint32_t>(features.height);
  if (features.has_animation) {
    // Animations are RGBA whatever has_alpha says, because the animation decoder produces four
    // channels.
    return header_decoder(w, h, Layout::rgba8,
                          [file, w, h](std::uint64_t limit) { return decode_first_frame(file, w, h, limit); },
                          read_icc(file));
  }
  // A still without alpha is decoded straight to three channels. decode_still picks the libwebp
  // call from this same layout, so the buffer and the stride agree.
  const Layout layout = features.has_alpha ? Layout::rgba8 : Layout::rgb8;
  return header_decoder(w, h, layout, [file, w, h, layout](std::uint64_t) { return decode_still(file, w, h, layout); },
                        read_icc(file));
}

}  // namespace avno::image
