/*
 * Decodes JPEG XL through libjxl in two stages that share one JxlSession. open_jxl_decoder sets up
 * the library, steps it through the basic info and the colour encoding, and settles size, layout
 * and profile; read_image then resumes the same session up to the first complete frame. The
 * library advances only inside run, which asks feed for more input and turns library states and
 * limits into codec errors. The library's allocations pass through AllocationBudget, whose flag
 * tells a refused allocation from a damaged file.
 */
#include "libs/image/jxl_hook.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>
#include <lcms2.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace avno::image {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kReadBuffer = 8192;

CodecError jxl_error(std::string text) { return CodecError{CodecError::Kind::decoding, "jxl: " + std::move(text)}; }
CodecError truncated() { return jxl_error("truncated JPEG XL image"); }

// The library's working memory, counted against the budget. An allocation that would pass the
// budget is refused (the library then fails cleanly) rather than counted after the fact.
struct AllocationBudget {
  std::int64_t limit;
  // Atomic, as the library's worker threads may allocate and release at the same time.
  std::atomic<std::int64_t> used{0};
  // Set by the first refusal and never cleared, so one refused allocation ends the decode at the
  // next check, even if the library managed to go on without the memory.
  std::atomic<bool> exceeded{false};

  // Reserves the size first and gives it back on refusal, so two threads cannot both pass the
  // check on the same remaining bytes. With a limit of 100 and 80 used, a request for 30 brings
  // the count to 110, is undone to 80 and returns null. A failed malloc also gives its bytes back
  // but leaves `exceeded` alone, as the budget did not refuse it.
  static void* alloc(void* opaque, std::size_t size) {
    auto* b = static_cast<AllocationBudget*>(opaque);
    const auto n = static_cast<std::int64_t>(std::min<std::size_t>(size, std::numeric_limits<std::int64_t>::max() / 2));
    if (b->used.fetch_add(n) + n > b->limit) {
      b->used.fetch_sub(n);
      b->exceeded = true;
      return nullptr;
    }
    // One extra max_align_t in front of the block holds its size, as release gets only the
    // address. A whole unit, rather than the bytes of a size_t, keeps the address handed out
    // aligned for every ordinary type.
    auto* p = static_cast<std::max_align_t*>(std::malloc(size + sizeof(std::max_align_t)));
    if (p == nullptr) {
      b->used.fetch_sub(n);
      return nullptr;
    }
    std::memcpy(p, &size, sizeof size);
    return p + 1;
  }
  // Steps back to the header that alloc wrote and subtracts the same clamped size, so `used`
  // returns to what it was before the allocation.
  static void release(void* opaque, void* address) {
    if (address == nullptr) return;
    auto* p = static_cast<std::max_align_t*>(address) - 1;
    std::size_t size;
    std::memcpy(&size, p, sizeof size);
    static_cast<AllocationBudget*>(opaque)->used.fetch_sub(
        static_cast<std::int64_t>(std::min<std::size_t>(size, std::numeric_limits<std::int64_t>::max() / 2)));
    std::free(p);
  }
};

// The library state with its input fed in 8 KiB pieces, so the size and time limits are checked
// on every read.
struct JxlSession {
  std::span<const std::uint8_t> file;
  std::uint64_t limit;
  Clock::time_point deadline;
  std::function<Clock::time_point()> now;
  // On the heap because the library keeps this address as its opaque pointer, which must stay the
  // same for the life of the session.
  std::unique_ptr<AllocationBudget> budget;
  JxlDecoder* dec = nullptr;
  void* runner = nullptr;  // the library's own worker threads, one a core
  std::size_t fed = 0;

  // The decoder goes before the runner it was given. Both release memory through `budget`, which
  // is still alive here since members are destroyed only after this body.
  ~JxlSession() {
    if (dec != nullptr) JxlDecoderDestroy(dec);
    if (runner != nullptr) JxlThreadParallelRunnerDestroy(runner);
  }

  // More input for the library, or the limit error that ends the decode; none at the end.
  std::optional<CodecError> feed(bool& at_end) {
    // The library may leave the tail of the last piece unread, and expects those bytes again at
    // the start of the next input.
    const std::size_t unconsumed = JxlDecoderReleaseInput(dec);
    at_end = fed >= file.size();
    if (at_end) return std::nullopt;
    if (now() >= deadline) return CodecError{CodecError::Kind::insufficient_memory, "JPEG XL decode exceeded its time budget"};
    const std::size_t next = std::min(kReadBuffer, file.size() - fed);
    fed += next;
    if (fed > limit) return CodecError{CodecError::Kind::insufficient_memory, "JPEG XL input exceeds configured max_input_bytes"};
    // `fed` already includes the new piece, so the start lies `next + unconsumed` bytes behind it.
    // With 8192 bytes fed, 100 of them unread, and a full next piece, `fed` is 16384 and the input
    // is the 8292 bytes from offset 8092. The library reads straight from `file`, so the caller's
    // bytes must outlive the session.
    JxlDecoderSetInput(dec, file.data() + fed - next - unconsumed, next + unconsumed);
    return std::nullopt;
  }

  // Runs the library until it reports one of `stop`; errors as the codec layer's.
  std::expected<JxlDecoderStatus, CodecError> run(std::initializer_list<JxlDecoderStatus> stop) {
    for (;;) {
      const JxlDecoderStatus s = JxlDecoderProcessInput(dec);
      // Tested before the status, because a refused allocation usually surfaces as JXL_DEC_ERROR
      // and would otherwise be reported as an invalid file.
      if (budget->exceeded) return std::unexpected(CodecError::memory_limit());
      if (s == JXL_DEC_ERROR) return std::unexpected(jxl_error("the file is not a valid JPEG XL image"));
      if (s == JXL_DEC_NEED_MORE_INPUT) {
        bool at_end = false;
        if (auto e = feed(at_end)) return std::unexpected(*e);
        if (at_end) return std::unexpected(truncated());
        continue;
      }
      for (JxlDecoderStatus want : stop) {
        if (s == want) return s;
      }
      // The library has finished without the awaited event. Events that are neither awaited nor
      // final fall through, and the loop carries on.
      if (s == JXL_DEC_SUCCESS) return std::unexpected(truncated());
    }
  }
};

// Perceptual curves (sRGB, PQ, HLG, DCI, gammas 0.3..0.6) are fine in 8 bits; others keep 16.
bool needs_16bit_output(const std::optional<JxlColorEncoding>& encoding) {
  if (!encoding) return true;
  const JxlColorEncoding& e = *encoding;
  if (e.color_space != JXL_COLOR_SPACE_RGB && e.color_space != JXL_COLOR_SPACE_GRAY) return true;
  switch (e.transfer_function) {
    case JXL_TRANSFER_FUNCTION_709:
    case JXL_TRANSFER_FUNCTION_LINEAR: return true;
    case JXL_TRANSFER_FUNCTION_GAMMA: return !(e.gamma >= 0.3 && e.gamma <= 0.6);
    default: return false;
  }
}

// The ICC bytes of a described encoding whose curve is DCI, rebuilt with gamma 1/2.6.
std::optional<Bytes> dci_as_gamma_icc(const JxlColorEncoding& e) {
  constexpr float kGamma = 0.3846154f;
  // lcms takes the exponent from encoded to linear values, the inverse of kGamma: 1 / 0.3846154 is
  // 2.6.
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0 / kGamma);
  const cmsCIExyY white{e.white_point_xy[0], e.white_point_xy[1], 1.0};
  cmsHPROFILE p = nullptr;
  if (e.color_space == JXL_COLOR_SPACE_GRAY) {
    p = cmsCreateGrayProfile(&white, curve);
  } else {
    const cmsCIExyYTRIPLE primaries{{e.primaries_red_xy[0], e.primaries_red_xy[1], 1.0},
                                    {e.primaries_green_xy[0], e.primaries_green_xy[1], 1.0},
                                    {e.primaries_blue_xy[0], e.primaries_blue_xy[1], 1.0}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    p = cmsCreateRGBProfile(&white, &primaries, curves);
  }
  // The profile holds its own copy of the curve, so it can be freed before the profile is saved.
  cmsFreeToneCurve(curve);
  if (p == nullptr) return std::nullopt;
  cmsUInt32Number size = 0;
  std::optional<Bytes> out;
  // With a null buffer lcms only reports the size needed; the second call writes the bytes.
  if (cmsSaveProfileToMem(p, nullptr, &size) && size > 0) {
    out = Bytes(size);
    cmsSaveProfileToMem(p, out->data(), &size);
  }
  cmsCloseProfile(p);
  return out;
}

// Holds a session paused after the colour event, with everything but the pixels already known.
// Width and height are those of the oriented picture, and `format_` must describe the same
// channels and sample size as `layout_`, since one shapes the library's output and the other sizes
// the buffer.
class JxlImageDecoder final : public Decoder {
 public:
  JxlImageDecoder(std::unique_ptr<JxlSession> s, std::uint32_t w, std::uint32_t h, Layout layout, JxlPixelFormat format,
                  std::optional<Bytes> icc)
      : s_(std::move(s)), width_(w), height_(h), layout_(layout), format_(format), icc_(std::move(icc)) {}

  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {width_, height_}; }
  Layout layout() const override { return layout_; }
  std::expected<std::optional<Bytes>, CodecError> icc_profile() override { return icc_; }

  std::expected<Picture, CodecError> read_image() override {
    Picture p{layout_, width_, height_, {}};
    p.data.resize(byte_size(layout_, width_, height_));
    if (reinterpret_cast<std::uintptr_t>(p.data.data()) % bytes_per_sample(layout_) != 0) {
      return std::unexpected(jxl_error("output buffer is not aligned to its sample size"));
    }
    // The library accepts an output buffer only once it has reached a frame and asks for one, so
    // this stop has to come before the buffer is set.
    auto need = s_->run({JXL_DEC_NEED_IMAGE_OUT_BUFFER});
    if (!need) return std::unexpected(need.error());
    if (JxlDecoderSetImageOutBuffer(s_->dec, &format_, p.data.data(), p.data.size()) != JXL_DEC_SUCCESS) {
      return std::unexpected(jxl_error("the output buffer does not fit the image"));
    }
    auto done = s_->run({JXL_DEC_FULL_IMAGE});  // the first frame only
    if (!done) return std::unexpected(done.error());
    // Frees the library's memory and threads before the picture is handed on. The session is
    // spent, so a decoder gives its picture once.
    s_.reset();
    return p;
  }

 private:
  std::unique_ptr<JxlSession> s_;
  std::uint32_t width_, height_;
  Layout layout_;
  JxlPixelFormat format_;
  std::optional<Bytes> icc_;
};

}  // namespace

// Returns with the file read only as far as the colour encoding, so a caller can look at size,
// layout and profile before paying for pixels. On any early return the session's destructor cleans
// up whatever was created so far.
std::expected<std::unique_ptr<Decoder>, CodecError> open_jxl_decoder(std::span<const std::uint8_t> file,
                                                                     const DecodeGuardrails& guardrails,
                                                                     std::function<Clock::time_point()> now,
                                                                     std::int64_t allocation_budget) {
  auto s = std::make_unique<JxlSession>();
  s->file = file;
  s->now = std::move(now);
  // The time budget runs from here to the end of read_image, including any time the caller lets
  // pass between the two.
  s->deadline = s->now() + JXL_TIME_BUDGET;
  s->limit = guardrails.max_input_bytes.value_or(std::numeric_limits<std::uint64_t>::max());
  if (guardrails.max_input_bytes && file.size() > *guardrails.max_input_bytes) {
    return std::unexpected(CodecError{CodecError::Kind::insufficient_memory, "JPEG XL input exceeds configured max_input_bytes"});
  }
  s->budget = std::make_unique<AllocationBudget>();
  s->budget->limit = allocation_budget;
  const JxlMemoryManager memory{s->budget.get(), &AllocationBudget::alloc, &AllocationBudget::release};
  s->dec = JxlDecoderCreate(&memory);
  if (s->dec == nullptr) return std::unexpected(CodecError::memory_limit());
  // The decode spreads over the cores through the library's thread runner; its allocations count
  // against the same budget.
  s->runner = JxlThreadParallelRunnerCreate(&memory, JxlThreadParallelRunnerDefaultNumWorkerThreads());
  // Without a runner the library decodes on the calling thread. If it was the budget that refused
  // the runner, `exceeded` is set and the first run below ends with the memory limit.
  if (s->runner != nullptr && JxlDecoderSetParallelRunner(s->dec, JxlThreadParallelRunner, s->runner) != JXL_DEC_SUCCESS) {
    return std::unexpected(jxl_error("the decoder could not be set up"));
  }
  if (JxlDecoderSubscribeEvents(s->dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS) {
    return std::unexpected(jxl_error("the decoder could not be set up"));
  }
  auto header = s->run({JXL_DEC_BASIC_INFO});
  if (!header) return std::unexpected(header.error());
  JxlBasicInfo info;
  if (JxlDecoderGetBasicInfo(s->dec, &info) != JXL_DEC_SUCCESS) return std::unexpected(truncated());
  bool alpha = false;
  for (std::uint32_t i = 0; i < info.num_extra_channels; ++i) {
    JxlExtraChannelInfo extra;
    if (JxlDecoderGetExtraChannelInfo(s->dec, i, &extra) != JXL_DEC_SUCCESS) return std::unexpected(truncated());
    if (extra.type == JXL_CHANNEL_BLACK) return std::unexpected(CodecError{CodecError::Kind::unsupported, "jxl (CMYK 8-bit)"});
    if (extra.type == JXL_CHANNEL_ALPHA) alpha = true;
  }
  // Floating-point samples count as high precision whatever their bit count.
  const bool high_precision = info.exponent_bits_per_sample > 0 || info.bits_per_sample >= 9;
  const bool grey = info.num_color_channels == 1;
  // The library orients the pixels it writes, so quarter turns swap the sides.
  std::uint64_t w = info.xsize, h = info.ysize;
  // Orientations from JXL_ORIENT_TRANSPOSE on exchange the axes: a stored 300 x 200 picture comes
  // out as 200 x 300.
  if (info.orientation >= JXL_ORIENT_TRANSPOSE) std::swap(w, h);
  // Refuses an oversized picture from its header, before read_image allocates the pixel buffer.
  // Exactly max_pixels is still allowed.
  if (guardrails.max_pixels && w * h > *guardrails.max_pixels) return std::unexpected(CodecError::memory_limit());

  auto colour = s->run({JXL_DEC_COLOR_ENCODING});
  if (!colour) return std::unexpected(colour.error());
  std::optional<JxlColorEncoding> encoding;
  JxlColorEncoding e;
  // Fails when the file carries its colour only as an ICC profile; `encoding` then stays empty and
  // the ICC branch below applies.
  if (JxlDecoderGetColorAsEncodedProfile(s->dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &e) == JXL_DEC_SUCCESS) encoding = e;
  std::optional<Bytes> icc;
  // PQ and HLG pictures are returned without a profile, so to a caller of icc_profile they look
  // like sRGB ones.
  const bool pq_or_hlg = encoding && (encoding->transfer_function == JXL_TRANSFER_FUNCTION_PQ ||
                                      encoding->transfer_function == JXL_TRANSFER_FUNCTION_HLG);
  // A described sRGB encoding needs no conversion; its generated ICC profile can differ from the
  // sRGB reference by more than the shortcut's tolerance.
  const bool srgb = encoding && encoding->transfer_function == JXL_TRANSFER_FUNCTION_SRGB &&
                    encoding->white_point == JXL_WHITE_POINT_D65 &&
                    (encoding->color_space == JXL_COLOR_SPACE_GRAY ||
                     (encoding->color_space == JXL_COLOR_SPACE_RGB && encoding->primaries == JXL_PRIMARIES_SRGB));
  if (srgb) {
    // no profile
  } else if (encoding && encoding->transfer_function == JXL_TRANSFER_FUNCTION_DCI) {
    icc = dci_as_gamma_icc(*encoding);
  } else if (!pq_or_hlg) {
    std::size_t size = 0;
    if (JxlDecoderGetICCProfileSize(s->dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) == JXL_DEC_SUCCESS && size > 0) {
      icc = Bytes(size);
      if (JxlDecoderGetColorAsICCProfile(s->dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc->data(), size) != JXL_DEC_SUCCESS) {
        // Drops the buffer, so that a failed copy reads as no profile rather than as a profile of
        // zeros.
        icc.reset();
      }
    }
  }
  // The colour queries above do not go through run, so a refusal during them has to be caught
  // here.
  if (s->budget->exceeded) return std::unexpected(CodecError::memory_limit());
  // Both conditions must hold: 16-bit linear samples stay 16-bit, while 16-bit sRGB and 8-bit
  // linear ones come out in 8.
  const bool wide = high_precision && (!encoding || needs_16bit_output(encoding));
  const std::uint32_t ch = (grey ? 1 : 3) + (alpha ? 1 : 0);
  const JxlPixelFormat format{ch, wide ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  static constexpr Layout k8[] = {Layout::l8, Layout::la8, Layout::rgb8, Layout::rgba8};
  static constexpr Layout k16[] = {Layout::l16, Layout::la16, Layout::rgb16, Layout::rgba16};
  // The tables run grey, grey with alpha, colour, colour with alpha: RGBA is 2 + 1 = 3, matching
  // `ch` = 4. Their order and the channel count have to change together.
  const Layout layout = (wide ? k16 : k8)[(grey ? 0 : 2) + (alpha ? 1 : 0)];
  return std::make_unique<JxlImageDecoder>(std::move(s), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                           layout, format, std::move(icc));
}

bool register_jxl_decoder_hook(CodecRegistry& registry, DecodeGuardrails guardrails) {
  // The hook keeps its own copy of the limits and opens with the default clock and allocation
  // budget.
  const bool added = registry.register_hook("jxl", [g = std::move(guardrails)](std::span<const std::uint8_t> file) {
    return open_jxl_decoder(file, g);
  });
  if (added) {
    registry.register_signature("jxl", {0xFF, 0x0A});
    registry.register_signature("jxl", {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A});
  }
  return added;
}

}  // namespace avno::image
