/*
 * Turns the AV1 bytes of a container item into packed planes through dav1d, with size checks
 * before, during and after the decode. decode_avif_primary joins the configuration OBUs and the
 * item payload into one stream and hands it to decode_av1_image. That function reads the size from
 * the headers, opens a decoder with a frame size limit, sends the stream in one piece and copies
 * the first picture out. The copy has to finish while the Dav1dSession is alive, since the planes
 * belong to dav1d. The functions after that widen such a frame to 16-bit planes and read single
 * alpha samples.
 */
#include "heic-decoder/lib/avif_item_decode.h"

#include <dav1d/dav1d.h>

#include <cstring>
#include <limits>
#include <new>

#include "heic-decoder/isobmff/item_payload.h"
#include "heic-decoder/lib/auxiliary_alpha.h"
#include "heic-decoder/yuv_transforms/sample_converter.h"

namespace avno::heic {
namespace {

using Size = std::pair<std::uint32_t, std::uint32_t>;

AvifDecodeError malformed() { return AvifDecodeError{avif::DecoderApi{"AV1 geometry preflight", -22}}; }

// MSB-first bits of a frame header; every read past the end answers none.
class Bits {
 public:
  explicit Bits(std::span<const std::uint8_t> b) : b_(b) {}
  // Bits gather from the top down: with a first byte of 0xB0, read(1) gives 1 and a following
  // read(2) gives binary 01, which is 1. read(0) gives 0 and consumes nothing, which suits fields
  // of length 0. n must not exceed 32, or the first bits are shifted out.
  std::optional<std::uint32_t> read(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (pos_ >= b_.size() * 8) return std::nullopt;
      v = (v << 1) | ((b_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
      ++pos_;
    }
    return v;
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
};

enum : int { kKeyFrame = 0, kIntraOnlyFrame = 2, kSwitchFrame = 3 };

// The size a frame header gives: the sequence maximum, or its own when it overrides it. None for a
// frame that shows an existing one and for inter frames, whose size depends on reference frames
// (a still image has none; the decoder's frame size limit still bounds them).
std::expected<std::optional<Size>, AvifDecodeError> frame_header_size(const Dav1dSequenceHeader& seq,
                                                                      std::span<const std::uint8_t> payload,
                                                                      unsigned temporal_id, unsigned spatial_id) {
  const Size max_size{static_cast<std::uint32_t>(seq.max_width), static_cast<std::uint32_t>(seq.max_height)};
  // A reduced still picture header has none of the fields parsed below and can't override the
  // size; reading on would take other bits for them.
  if (seq.reduced_still_picture_header) return max_size;
  Bits r(payload);
  // Turns an early end of the payload into the malformed error. Fields whose value isn't needed
  // are still read through it, since a skipped one would shift all later fields.
  auto bit = [&r](int n) -> std::expected<std::uint32_t, AvifDecodeError> {
    auto v = r.read(n);
    if (!v) return std::unexpected(malformed());
    return *v;
  };
  auto show_existing = bit(1);
  if (!show_existing) return std::unexpected(show_existing.error());
  if (*show_existing) return std::nullopt;
  auto frame_type = bit(2);
  auto show_frame = frame_type ? bit(1) : frame_type;
  if (!show_frame) return std::unexpected(show_frame.error());
  if (*show_frame && seq.decoder_model_info_present && !seq.equal_picture_interval)
    if (auto t = bit(seq.frame_presentation_delay_length); !t) return std::unexpected(t.error());
  if (!*show_frame)
    if (auto s = bit(1); !s) return std::unexpected(s.error());
  const bool intra = *frame_type == kKeyFrame || *frame_type == kIntraOnlyFrame;
  // Switch frames and shown key frames imply error resilience and a refresh of all reference
  // slots, so neither field is coded for them.
  const bool shown_key = *frame_type == kSwitchFrame || (*frame_type == kKeyFrame && *show_frame);
  std::uint32_t error_resilient = 1;
  if (!shown_key) {
    auto e = bit(1);
    if (!e) return std::unexpected(e.error());
    error_resilient = *e;
  }
  if (auto d = bit(1); !d) return std::unexpected(d.error());   // disable_cdf_update
  // The sequence either fixes the screen content choice or, when DAV1D_ADAPTIVE, leaves it to a
  // bit in the frame header. The integer motion vector bit follows only if the tools are on and
  // that choice is adaptive too.
  std::uint32_t screen_content = seq.screen_content_tools;
  if (seq.screen_content_tools == DAV1D_ADAPTIVE) {
    auto s = bit(1);
    if (!s) return std::unexpected(s.error());
    screen_content = *s;
  }
  if (screen_content && seq.force_integer_mv == DAV1D_ADAPTIVE)
    if (auto f = bit(1); !f) return std::unexpected(f.error());
  if (seq.frame_id_numbers_present)
    if (auto id = bit(seq.frame_id_n_bits); !id) return std::unexpected(id.error());
  std::uint32_t override_size = 1;
  if (*frame_type != kSwitchFrame) {
    auto o = bit(1);
    if (!o) return std::unexpected(o.error());
    override_size = *o;
  }
  // Has to come before the reads below: in inter frames the order hint can be followed by a
  // primary reference field, which isn't parsed here.
  if (!intra) return std::nullopt;
  if (!override_size) return max_size;
  if (auto o = bit(seq.order_hint_n_bits); !o) return std::unexpected(o.error());
  if (seq.decoder_model_info_present) {
    auto present = bit(1);
    if (!present) return std::unexpected(present.error());
    if (*present)
      for (int op = 0; op < seq.num_operating_points; ++op) {
        const auto& point = seq.operating_points[op];
        if (!point.decoder_model_param_present) continue;
        const unsigned idc = static_cast<unsigned>(point.idc);
        // A removal time is coded for an operating point that covers this OBU. An idc of 0 covers
        // all; otherwise bit temporal_id and bit spatial_id + 8 must both be set. An idc of 0x101
        // matches ids 0 and 0, but not temporal id 1.
        if (idc == 0 || (((idc >> temporal_id) & 1u) && ((idc >> (spatial_id + 8)) & 1u)))
          if (auto t = bit(seq.buffer_removal_delay_length); !t) return std::unexpected(t.error());
      }
  }
  if (!shown_key) {
    auto refresh = bit(8);
    if (!refresh) return std::unexpected(refresh.error());
    // 0xFF refreshes all eight slots. The eight reference order hints are coded only when some
    // slot is kept, the frame is error resilient and order hints are in use.
    if (*refresh != 0xFF && error_resilient && seq.order_hint_n_bits > 0)
      for (int i = 0; i < 8; ++i)
        if (auto o = bit(seq.order_hint_n_bits); !o) return std::unexpected(o.error());
  }
  // Sizes are coded minus one: 639 and 479 give 640 x 480, so a size of zero can't be expressed.
  auto w = bit(seq.width_n_bits);
  auto h = w ? bit(seq.height_n_bits) : w;
  if (!h) return std::unexpected(h.error());
  return Size{*w + 1, *h + 1};
}

// Releases what one decode obtained, in the order picture, data, decoder.
struct Dav1dSession {
  Dav1dContext* context = nullptr;
  Dav1dData data{};
  Dav1dPicture picture{};
  // Set just before dav1d_get_picture is called, so a failure ahead of that skips the picture's
  // release.
  bool picture_requested = false;
  ~Dav1dSession() {
    if (picture_requested) dav1d_picture_unref(&picture);
    // Covers data that dav1d_send_data didn't take over; after a successful send the struct is
    // empty and this does nothing.
    dav1d_data_unref(&data);
    if (context != nullptr) dav1d_close(&context);
  }
};

std::uint32_t half_up(std::uint32_t v) { return v - v / 2; }

// Checks the picture's parameters before touching its planes, then copies Y and, unless the
// picture is monochrome, U and V. The frame owns its samples, so it stays valid after the dav1d
// picture is released.
std::expected<Av1Frame, AvifDecodeError> av1_picture_to_frame(const Dav1dPicture& p) {
  if (p.p.w <= 0 || p.p.h <= 0) return std::unexpected(AvifDecodeError{avif::InvalidImageGeometry{p.p.w, p.p.h}});
  if (p.p.bpc < 1 || p.p.bpc > 16) return std::unexpected(AvifDecodeError{avif::UnsupportedBitDepth{p.p.bpc}});
  const unsigned bytes = p.p.bpc <= 8 ? 1 : 2;
  const auto layout_value = static_cast<std::uint32_t>(p.p.layout);
  if (layout_value > 3) return std::unexpected(AvifDecodeError{avif::UnsupportedPixelLayout{layout_value}});
  // The cast relies on ChromaLayout numbering its values as dav1d does: 0 to 3 for 4:0:0, 4:2:0,
  // 4:2:2 and 4:4:4.
  const auto layout = static_cast<ChromaLayout>(layout_value);
  const auto w = static_cast<std::uint32_t>(p.p.w), h = static_cast<std::uint32_t>(p.p.h);
  if (p.data[0] == nullptr) return std::unexpected(AvifDecodeError{avif::MissingPlane{"Y", layout}});
  Av1Frame f;
  auto y = copy_av1_plane(static_cast<const std::uint8_t*>(p.data[0]), p.stride[0], w, h, bytes, "Y");
  if (!y) return std::unexpected(y.error());
  f.y = std::move(*y);
  if (layout != ChromaLayout::Yuv400) {
    // Odd sizes round up so that the last column or row keeps its chroma: a 5 x 3 picture has 3 x
    // 2 chroma planes in 4:2:0 and 3 x 3 in 4:2:2.
    const std::uint32_t cw = layout == ChromaLayout::Yuv444 ? w : half_up(w);
    const std::uint32_t ch = layout == ChromaLayout::Yuv420 ? half_up(h) : h;
    if (p.data[1] == nullptr) return std::unexpected(AvifDecodeError{avif::MissingPlane{"U", layout}});
    if (p.data[2] == nullptr) return std::unexpected(AvifDecodeError{avif::MissingPlane{"V", layout}});
    auto u = copy_av1_plane(static_cast<const std::uint8_t*>(p.data[1]), p.stride[1], cw, ch, bytes, "U");
    if (!u) return std::unexpected(u.error());
    auto v = copy_av1_plane(static_cast<const std::uint8_t*>(p.data[2]), p.stride[1], cw, ch, bytes, "V");
    if (!v) return std::unexpected(v.error());
    f.u = std::move(*u);
    f.v = std::move(*v);
  }
  f.width = w;
  f.height = h;
  // Without a sequence header the frame keeps its defaults: 2 for both colour codes, and full
  // range.
  if (p.seq_hdr != nullptr) {
    f.matrix_coefficients = static_cast<std::uint16_t>(p.seq_hdr->mtrx);
    f.colour_primaries = static_cast<std::uint16_t>(p.seq_hdr->pri);
    f.limited_range = p.seq_hdr->color_range == 0;
  }
  f.layout = layout;
  f.bit_depth = static_cast<std::uint8_t>(p.p.bpc);
  return f;
}

// Walks OBUs (header, optional extension, optional LEB128 size) and calls `visit` with each
// OBU's type, ids, whole bytes and payload until it answers true.
template <class Visit>
std::expected<void, AvifDecodeError> walk_obus(std::span<const std::uint8_t> s, Visit visit) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const std::uint8_t header = s[pos++];
    // From the top, the header byte holds a reserved bit, four bits of type, the extension flag,
    // the size flag and another reserved bit. 0x0A is type 1 with a size and no extension.
    const unsigned type = (header >> 3) & 0xF;
    const bool extension = (header >> 2) & 1, has_size = (header >> 1) & 1;
    unsigned temporal_id = 0, spatial_id = 0;
    if (extension) {
      if (pos >= s.size()) return std::unexpected(malformed());
      temporal_id = s[pos] >> 5;
      spatial_id = (s[pos] >> 3) & 3;
      ++pos;
    }
    // An OBU without a size field runs to the end of the stream.
    std::uint64_t size = s.size() - pos;
    if (has_size) {
      size = 0;
      int i = 0;
      for (;; ++i) {
        // At most eight bytes are taken, so the largest shift is 49 and the size can't overflow 64
        // bits.
        if (i == 8 || pos >= s.size()) return std::unexpected(malformed());
        const std::uint8_t b = s[pos++];
        // Low groups come first: 0x96 0x01 gives 22 + 128 = 150.
        size |= std::uint64_t{b & 0x7Fu} << (7 * i);
        if ((b & 0x80) == 0) break;
      }
      // Compared with the bytes left rather than by adding to pos, so a huge size can't wrap past
      // the check.
      if (size > s.size() - pos) return std::unexpected(malformed());
    }
    const auto payload = s.subspan(pos, static_cast<std::size_t>(size));
    pos += static_cast<std::size_t>(size);
    auto done = visit(type, temporal_id, spatial_id, s.subspan(start, pos - start), payload);
    if (!done) return std::unexpected(done.error());
    if (*done) return {};
  }
  return {};
}

}  // namespace

// Walks only as far as the first frame header, so damage behind it goes unnoticed here and is left
// to the decoder. A frame header ahead of any sequence header is an error. An empty result isn't:
// it means that the size can't be told in advance.
std::expected<std::optional<Size>, AvifDecodeError> av1_geometry_preflight(std::span<const std::uint8_t> stream) {
  std::optional<Dav1dSequenceHeader> seq;
  std::optional<Size> found;
  auto walked = walk_obus(stream, [&](unsigned type, unsigned tid, unsigned sid, std::span<const std::uint8_t> whole,
                                      std::span<const std::uint8_t> payload) -> std::expected<bool, AvifDecodeError> {
    // Types 1, 3 and 6 are sequence header, frame header and frame; a frame starts with the same
    // header bits. Once a sequence header is held, later ones fall through to the next type test
    // and are skipped.
    if (type == 1 && !seq) {
      Dav1dSequenceHeader parsed;
      if (dav1d_parse_sequence_header(&parsed, whole.data(), whole.size()) != 0) return std::unexpected(malformed());
      seq = parsed;
      return false;
    }
    if (type != 3 && type != 6) return false;
    if (!seq) return std::unexpected(AvifDecodeError{avif::MissingSequenceHeader{}});
    auto size = frame_header_size(*seq, payload, tid, sid);
    if (!size) return std::unexpected(size.error());
    found = *size;
    return true;
  });
  if (!walked) return std::unexpected(walked.error());
  return found;
}

// Walk errors are dropped, so damaged input gives none unless a depth was found before the damage.
// A sequence header that fails to parse is passed over and the walk goes on.
std::optional<std::uint8_t> av1_sequence_bit_depth(std::span<const std::uint8_t> obus) {
  std::optional<std::uint8_t> depth;
  (void)walk_obus(obus, [&](unsigned type, unsigned, unsigned, std::span<const std::uint8_t> whole,
                            std::span<const std::uint8_t>) -> std::expected<bool, AvifDecodeError> {
    if (type != 1) return false;
    Dav1dSequenceHeader parsed;
    if (dav1d_parse_sequence_header(&parsed, whole.data(), whole.size()) != 0) return false;
    // dav1d's hbd is 0, 1 or 2 for 8, 10 or 12 bits.
    depth = parsed.hbd == 0 ? 8 : parsed.hbd == 1 ? 10 : 12;
    return true;
  });
  return depth;
}

// data points at the first row in picture order, even when stride is negative. The caller must
// ensure that all height rows are readable, as no buffer length is passed in.
std::expected<Av1Plane, AvifDecodeError> copy_av1_plane(const std::uint8_t* data, std::int64_t stride,
                                                        std::uint32_t width, std::uint32_t height,
                                                        unsigned bytes_per_sample, const char* plane) {
  const std::uint64_t row_bytes = std::uint64_t{bytes_per_sample} * width;
  // Formed as -(stride + 1) + 1 because negating the smallest int64 directly would overflow: -64
  // becomes 63 + 1 = 64.
  const std::uint64_t magnitude = stride < 0 ? static_cast<std::uint64_t>(-(stride + 1)) + 1 : static_cast<std::uint64_t>(stride);
  if (magnitude < row_bytes) return std::unexpected(AvifDecodeError{avif::PlaneStrideTooSmall{plane, stride, row_bytes}});
  const std::uint64_t n = std::uint64_t{width} * height;
  Av1Plane out;
  out.width = width;
  out.height = height;
  try {
    if (bytes_per_sample == 1) out.storage = std::vector<std::uint8_t>(n);
    else out.storage = std::vector<std::uint16_t>(n);
  } catch (const std::bad_alloc&) {
    return std::unexpected(AvifDecodeError{avif::PlaneSizeOverflow{plane, width, height}});
  }
  for (std::uint32_t r = 0; r < height; ++r) {
    std::int64_t offset = 0;
    // The product is signed, so a negative stride steps upwards: row 2 at a stride of -64 lies at
    // offset -128.
    if (__builtin_mul_overflow(static_cast<std::int64_t>(r), stride, &offset))
      return std::unexpected(AvifDecodeError{avif::PlaneStrideOverflow{plane, stride}});
    const std::uint8_t* row = data + offset;
    if (bytes_per_sample == 1) std::memcpy(std::get<0>(out.storage).data() + std::uint64_t{r} * width, row, width);
    else std::memcpy(std::get<1>(out.storage).data() + std::uint64_t{r} * width, row, row_bytes);
  }
  return out;
}

std::expected<Av1Frame, AvifDecodeError> decode_av1_image(std::span<const std::uint8_t> stream,
                                                          std::optional<Size> expected,
                                                          std::optional<std::uint64_t> max_pixels) {
  if (expected && max_pixels) {
    const std::uint64_t n = std::uint64_t{expected->first} * expected->second;
    if (n > *max_pixels)
      return std::unexpected(AvifDecodeError{avif::Guardrail{{PixelCountExceeded{expected->first, expected->second, n, *max_pixels}}}});
  }
  auto found = av1_geometry_preflight(stream);
  if (!found) return std::unexpected(found.error());
  // When the headers gave no size, these checks are skipped and the frame size limit set below has
  // to hold.
  if (*found) {
    const auto [w, h] = **found;
    const std::uint64_t n = std::uint64_t{w} * h;
    if (max_pixels && n > *max_pixels) return std::unexpected(AvifDecodeError{avif::Guardrail{{PixelCountExceeded{w, h, n, *max_pixels}}}});
    if (expected && **found != *expected)
      return std::unexpected(AvifDecodeError{avif::DecodedGeometryMismatch{expected->first, expected->second, w, h}});
  }
  constexpr std::uint64_t kMaxLimit = std::numeric_limits<std::uint32_t>::max();
  std::optional<std::uint64_t> limit = max_pixels;
  // The tighter bound wins: 640 x 480 declared with a max_pixels of 1000000 gives 307200. This
  // bounds the pixel count, not the shape, so a 480 x 640 frame would still pass it.
  if (expected) {
    const std::uint64_t p = std::uint64_t{expected->first} * expected->second;
    limit = limit ? std::min(*limit, p) : p;
  }
  std::uint64_t frame_limit = std::min(limit.value_or(kMaxLimit), kMaxLimit);
  // Reached when the declared size has a zero side or max_pixels is 0.
  if (frame_limit == 0) frame_limit = 1;  // 0 would mean no limit at all

  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  settings.n_threads = 1;
  settings.max_frame_delay = 1;
  settings.frame_size_limit = static_cast<unsigned>(frame_limit);
  Dav1dSession session;
  if (const int rc = dav1d_open(&session.context, &settings); rc != 0)
    return std::unexpected(AvifDecodeError{avif::DecoderApi{"dav1d_open", rc}});
  std::uint8_t* buffer = dav1d_data_create(&session.data, stream.size());
  if (buffer == nullptr) return std::unexpected(AvifDecodeError{avif::DecoderAllocationFailed{stream.size()}});
  if (!stream.empty()) std::memcpy(buffer, stream.data(), stream.size());
  if (const int rc = dav1d_send_data(session.context, &session.data); rc != 0)
    return std::unexpected(AvifDecodeError{avif::DecoderApi{"dav1d_send_data", rc}});
  bool have_picture = false;
  // EAGAIN means that no picture is ready yet, so the call is repeated, up to 16 attempts in all;
  // other codes end the decode. The first picture is the result, and later ones aren't fetched.
  for (int attempt = 0; attempt < 16 && !have_picture; ++attempt) {
    session.picture_requested = true;
    const int rc = dav1d_get_picture(session.context, &session.picture);
    if (rc == 0) have_picture = true;
    else if (rc != DAV1D_ERR(EAGAIN)) return std::unexpected(AvifDecodeError{avif::DecoderApi{"dav1d_get_picture", rc}});
  }
  if (!have_picture) return std::unexpected(AvifDecodeError{avif::DecoderNoFrameOutput{}});
  // The planes are copied here, before session goes out of scope and releases the picture.
  return av1_picture_to_frame(session.picture);
}

// Checks the item type first, then gathers payload and properties, decodes, and adds the alpha
// last. The colour override is returned beside the frame and not applied to it, so callers have to
// use it themselves.
std::expected<DecodedAvif, AvifDecodeError> decode_avif_primary(std::span<const std::uint8_t> input,
                                                                const isobmff::LocatedMeta& located,
                                                                std::optional<std::uint64_t> max_pixels) {
  const isobmff::ResolvedPrimaryItem& p = located.meta.primary;
  if (!p.info.item_type)
    return std::unexpected(AvifDecodeError{avif::ExtractPrimaryPayload{{isobmff::MissingPrimaryItemType{p.item_id}}}});
  if (*p.info.item_type != isobmff::FourCc::of("av01"))
    return std::unexpected(
        AvifDecodeError{avif::ExtractPrimaryPayload{{isobmff::UnexpectedPrimaryItemType{p.item_id, *p.info.item_type}}}});
  auto payload = isobmff::extract_primary_payload(input, nullptr, located.payload, located.payload_offset, p.location,
                                                  p.item_id);
  if (!payload) return std::unexpected(AvifDecodeError{avif::ExtractPrimaryPayload{std::move(payload.error())}});
  auto props = isobmff::parse_avif_properties(located.meta);
  if (!props) return std::unexpected(AvifDecodeError{avif::ParsePrimaryProperties{std::move(props.error())}});
  DecodedAvif out;
  out.nclx = nclx_override(props->nclx);
  std::vector<std::uint8_t> stream;
  try {
    // Makes room for both parts at once, so the copy and the append below fit without growing the
    // buffer outside the try.
    stream.reserve(props->av1c.config_obus.size() + payload->data.size());
  } catch (const std::bad_alloc&) {
    return std::unexpected(AvifDecodeError{avif::DecoderAllocationFailed{props->av1c.config_obus.size() + payload->data.size()}});
  }
  // The configuration OBUs go first, so that a sequence header held there is seen before the
  // payload's frame header.
  stream = props->av1c.config_obus;
  stream.insert(stream.end(), payload->data.begin(), payload->data.end());
  payload->data = {};
  const Size declared{props->spatial_extents.image_width, props->spatial_extents.image_height};
  auto frame = decode_av1_image(stream, declared, max_pixels);
  if (!frame) return std::unexpected(frame.error());
  // Catches a picture whose size the header check couldn't tell beforehand, for which only the
  // pixel count was bounded.
  if (frame->width != declared.first || frame->height != declared.second)
    return std::unexpected(AvifDecodeError{avif::DecodedGeometryMismatch{declared.first, declared.second, frame->width, frame->height}});
  frame->alpha = decode_avif_alpha(input, located, declared.first, declared.second, max_pixels);
  out.frame = std::move(*frame);
  return out;
}

// Taking the storage by value lets 16-bit samples move through without a copy. The stored width
// must agree with bit_depth, bytes up to 8 bits and 16-bit words above, or the error names the
// expected type and then the actual one. Values aren't rescaled: 200 stays 200.
std::expected<std::vector<std::uint16_t>, HeifDecodeError> widen_av1_plane(Av1Samples storage, std::uint8_t bit_depth,
                                                                           const char* plane) {
  if (auto* wide = std::get_if<std::vector<std::uint16_t>>(&storage)) {
    if (bit_depth <= 8) return std::unexpected(lift(AvifDecodeError{avif::PlaneSampleTypeMismatch{plane, "u8", "u16"}}));
    return std::move(*wide);
  }
  auto& narrow = std::get<std::vector<std::uint8_t>>(storage);
  if (bit_depth > 8) return std::unexpected(lift(AvifDecodeError{avif::PlaneSampleTypeMismatch{plane, "u16", "u8"}}));
  std::vector<std::uint16_t> out;
  try {
    out.reserve(narrow.size());
  } catch (const std::bad_alloc&) {
    return std::unexpected(lift(TransformGuardError{TransformAllocationFailed{"AVIF plane widening", narrow.size()}}));
  }
  out.assign(narrow.begin(), narrow.end());
  return out;
}

// Consumes the frame's sample storage; the plane dimensions are read after the move, which leaves
// them intact. Alpha is widened by its own bit depth, the colour planes by the frame's.
std::expected<WidenedAvif, HeifDecodeError> widen_av1_frame(Av1Frame frame) {
  WidenedAvif out;
  if (frame.alpha) {
    auto a = widen_av1_plane(std::move(frame.alpha->storage), frame.alpha->bit_depth, "A");
    if (!a) return std::unexpected(a.error());
    out.alpha = AlphaPlane{std::move(*a), frame.alpha->width, frame.alpha->height, frame.alpha->bit_depth};
  }
  DecodedYuvFrame& f = out.frame;
  auto y = widen_av1_plane(std::move(frame.y.storage), frame.bit_depth, "Y");
  if (!y) return std::unexpected(y.error());
  f.y_plane = SamplePlane{std::move(*y), frame.y.width, frame.y.height};
  if (frame.layout != ChromaLayout::Yuv400 && frame.u && frame.v) {
    auto u = widen_av1_plane(std::move(frame.u->storage), frame.bit_depth, "U");
    if (!u) return std::unexpected(u.error());
    auto v = widen_av1_plane(std::move(frame.v->storage), frame.bit_depth, "V");
    if (!v) return std::unexpected(v.error());
    f.u_plane = SamplePlane{std::move(*u), frame.u->width, frame.u->height};
    f.v_plane = SamplePlane{std::move(*v), frame.v->width, frame.v->height};
  }
  f.width = frame.width;
  f.height = frame.height;
  f.matrix_coefficients = frame.matrix_coefficients;
  f.colour_primaries = frame.colour_primaries;
  f.limited_range = frame.limited_range;
  f.layout = frame.layout;
  f.luma_bit_depth = f.chroma_bit_depth = frame.bit_depth;
  return out;
}

// std::visit reads whichever sample width is stored, and the scaling uses the plane's own depth,
// so alpha may differ in depth from the colour planes. i is a row-major index and must be below
// the sample count, since it isn't checked.
std::uint8_t alpha_sample_8bit(const Av1AlphaPlane& alpha, std::uint64_t i) {
  const std::uint16_t v = std::visit([i](const auto& s) { return static_cast<std::uint16_t>(s[i]); }, alpha.storage);
  return scale_sample_to_8bit(v, alpha.bit_depth);
}

std::uint16_t alpha_sample_16bit(const Av1AlphaPlane& alpha, std::uint64_t i) {
  const std::uint16_t v = std::visit([i](const auto& s) { return static_cast<std::uint16_t>(s[i]); }, alpha.storage);
  return widen_sample_to_16bit(v, alpha.bit_depth);
}

}  // namespace avno::heic
