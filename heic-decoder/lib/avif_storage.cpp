/*
 * Probes AVIF input and writes its primary image as RGBA bytes into the caller's buffer. Both
 * entry points parse the container records and the item transforms; the probe stops at headers,
 * while the decode runs dav1d and then picks one of two writers. When planar_transform_prefix_len
 * isn't zero, the picture is widened and given to the HEVC writers; otherwise write_avif_direct
 * maps each output pixel back to its source. The output type follows the bit depth: RGBA8 up to 8
 * bits, RGBA16 above.
 */
#include "heic-decoder/lib/avif_storage.h"

#include "heic-decoder/isobmff/item_payload.h"
#include "heic-decoder/lib/avif_item_decode.h"
#include "heic-decoder/lib/colour_profile.h"
#include "heic-decoder/lib/planar_transforms.h"
#include "heic-decoder/lib/storage_decode.h"
#include "heic-decoder/lib/transform_plan.h"
#include "heic-decoder/yuv_transforms/matrix_coefficients.h"
#include "heic-decoder/yuv_transforms/sample_converter.h"

namespace avno::heic {
namespace {


// Accepts an alternative of the AvifDecodeError variant and lifts it to the error type of the
// entry points.
HeifDecodeError avif_error(auto variant) { return lift(AvifDecodeError{std::move(variant)}); }

// Tells only one byte from more, so the name is right just for uint8_t and uint16_t.
template <class T>
constexpr const char* type_name() {
  return sizeof(T) == 1 ? "u8" : "u16";
}

// Null when the plane holds the other sample width, which callers report as a type mismatch. The
// pointer borrows from s.
template <class T>
const std::vector<T>* samples_of(const Av1Samples& s) {
  return std::get_if<std::vector<T>>(&s);
}

// A chroma plane of the size its layout gives, stored with samples of type T.
template <class T>
std::expected<const std::vector<T>*, HeifDecodeError> check_chroma_plane(const std::optional<Av1Plane>& p, const char* name,
                                                                         ChromaLayout layout, std::uint32_t cw,
                                                                         std::uint32_t ch) {
  if (!p) return std::unexpected(avif_error(avif::MissingPlane{name, layout}));
  if (p->width != cw || p->height != ch) return std::unexpected(avif_error(avif::PlaneDimensionsMismatch{name, cw, ch, p->width, p->height}));
  const auto* s = samples_of<T>(p->storage);
  if (s == nullptr) return std::unexpected(avif_error(avif::PlaneSampleTypeMismatch{name, type_name<T>(), sizeof(T) == 1 ? "u16" : "u8"}));
  return s;
}

// Untyped view of the two chroma planes. The pointers borrow from the frame and must be cast back
// to the T they were checked with. row is the distance between rows in samples, equal to the
// chroma width because planes are packed.
struct ChromaSamples {
  bool present = false;
  std::uint64_t row = 0;
  const void* u = nullptr;
  const void* v = nullptr;
};

// Establishes that the chroma index of a source position inside the frame lies within both planes,
// so the pixel loop can read without checks. A monochrome frame gives present = false and null
// pointers.
template <class T>
std::expected<ChromaSamples, HeifDecodeError> check_chroma_plane_geometry(const Av1Frame& f) {
  if (f.layout == ChromaLayout::Yuv400) return ChromaSamples{};
  const std::uint32_t cw = f.layout == ChromaLayout::Yuv444 ? f.width : f.width - f.width / 2;
  const std::uint32_t ch = f.layout == ChromaLayout::Yuv420 ? f.height - f.height / 2 : f.height;
  // Both presence tests come before the size tests, so a missing V is reported ahead of a wrongly
  // sized U.
  if (!f.u) return std::unexpected(avif_error(avif::MissingPlane{"U", f.layout}));
  if (!f.v) return std::unexpected(avif_error(avif::MissingPlane{"V", f.layout}));
  auto u = check_chroma_plane<T>(f.u, "U", f.layout, cw, ch);
  if (!u) return std::unexpected(u.error());
  auto v = check_chroma_plane<T>(f.v, "V", f.layout, cw, ch);
  if (!v) return std::unexpected(v.error());
  const std::uint64_t n = std::uint64_t{cw} * ch;
  if ((*u)->size() != n) return std::unexpected(avif_error(avif::PlaneSampleCountMismatch{"U", n, (*u)->size()}));
  if ((*v)->size() != (*u)->size()) return std::unexpected(avif_error(avif::PlaneSampleCountMismatch{"V", (*u)->size(), (*v)->size()}));
  return ChromaSamples{true, cw, (*u)->data(), (*v)->data()};
}

// Every output pixel fetched from its source pixel, nearest chroma, through one converter.
template <class T, bool Wide>
std::expected<void, HeifDecodeError> write_avif_direct(const Av1Frame& f,
                                                       std::span<const isobmff::ItemTransform> transforms,
                                                       std::span<std::uint8_t> out) {
  // The plan sets the output size, which can differ from the frame's, so out is measured against
  // the plan and the planes against the frame.
  auto plan = build_transform_plan(f.width, f.height, transforms);
  if (!plan) return std::unexpected(lift(std::move(plan.error())));
  const std::uint64_t pixels = std::uint64_t{plan->output_width} * plan->output_height;
  // Guards the multiplication by 4 below: 2^62 pixels would need 2^64 samples, which wraps to 0.
  if (pixels >= (std::uint64_t{1} << 62))
    return std::unexpected(lift(TransformGuardError{SampleCountOverflow{plan->output_width, plan->output_height}}));
  const std::uint64_t expected = pixels * 4;
  // Counts samples, not bytes: a 2 x 1 output needs 8 samples, which is 8 bytes for RGBA8 and 16
  // for RGBA16.
  const std::uint64_t actual = Wide ? out.size() / 2 : out.size();
  if (actual != expected)
    return std::unexpected(lift(TransformGuardError{RgbaSampleCountMismatch{
        Wide ? "AVIF direct transformed RGBA16 image adapter output" : "AVIF direct transformed RGBA8 image adapter output",
        actual, expected, plan->output_width, plan->output_height}}));
  if (is_unsupported_matrix(f.matrix_coefficients))
    return std::unexpected(avif_error(avif::UnsupportedMatrixCoefficients{f.matrix_coefficients}));
  const YcbcrCoefficients coefficients = derive_ycbcr_coefficients(f.matrix_coefficients, f.colour_primaries);
  if (f.y.width != f.width || f.y.height != f.height)
    return std::unexpected(avif_error(avif::PlaneDimensionsMismatch{"Y", f.width, f.height, f.y.width, f.y.height}));
  const auto* luma = samples_of<T>(f.y.storage);
  if (luma == nullptr) return std::unexpected(avif_error(avif::PlaneSampleTypeMismatch{"Y", type_name<T>(), sizeof(T) == 1 ? "u16" : "u8"}));
  const std::uint64_t n = std::uint64_t{f.width} * f.height;
  // The count is checked as well as the dimensions, because the loop indexes a raw pointer by sy *
  // f.width + sx.
  if (luma->size() != n) return std::unexpected(avif_error(avif::PlaneSampleCountMismatch{"Y", n, luma->size()}));
  auto chroma = check_chroma_plane_geometry<T>(f);
  if (!chroma) return std::unexpected(chroma.error());
  // Alpha has to match the source frame, not the output, because it is read at the same source
  // index as luma. Its depth may differ from the colour depth.
  if (f.alpha) {
    const Av1AlphaPlane& a = *f.alpha;
    if (a.width != f.width || a.height != f.height)
      return std::unexpected(avif_error(avif::PlaneDimensionsMismatch{"A", f.width, f.height, a.width, a.height}));
    if (a.bit_depth < 1 || a.bit_depth > 16) return std::unexpected(avif_error(avif::UnsupportedBitDepth{a.bit_depth}));
    if (sample_count(a.storage) != n) return std::unexpected(avif_error(avif::PlaneSampleCountMismatch{"A", n, sample_count(a.storage)}));
  }
  const SampleConverter converter =
      build_sample_converter(f.bit_depth, f.limited_range, coefficients, f.layout == ChromaLayout::Yuv420);
  const bool gray = !Wide && f.bit_depth == 8 && !chroma->present;
  // Mid-scale chroma, meaning no colour, for frames without chroma planes: 128 at 8 bits, 512 at
  // 10.
  const auto neutral = static_cast<std::uint16_t>(1u << (f.bit_depth - 1));
  const T* y_samples = luma->data();
  const T* u_samples = static_cast<const T*>(chroma->u);
  const T* v_samples = static_cast<const T*>(chroma->v);
  // Without steps, output and source positions coincide and the mapping call for each pixel is
  // saved.
  const bool identity = plan->steps.empty();
  std::uint8_t* o = out.data();
  for (std::uint32_t y = 0; y < plan->output_height; ++y)
    for (std::uint32_t x = 0; x < plan->output_width; ++x) {
      std::uint32_t sx = x, sy = y;
      if (!identity) {
        auto src = map_destination_to_source(*plan, x, y);
        if (!src) return std::unexpected(lift(std::move(src.error())));
        sx = src->first;
        sy = src->second;
      }
      const std::uint64_t i = std::uint64_t{sy} * f.width + sx;
      const std::uint16_t luma_value = y_samples[i];
      std::uint16_t cb = neutral, cr = neutral;
      if (chroma->present) {
        // A chroma sample serves a 2 x 2 block in 4:2:0 and two columns in 4:2:2. In a frame 7
        // wide, pixel (5, 3) reads index 1 * 4 + 2 = 6 in 4:2:0, 3 * 4 + 2 = 14 in 4:2:2 and 3 * 7
        // + 5 = 26 in 4:4:4.
        const std::uint64_t c = f.layout == ChromaLayout::Yuv420   ? std::uint64_t{sy / 2} * chroma->row + sx / 2
                                : f.layout == ChromaLayout::Yuv422 ? std::uint64_t{sy} * chroma->row + sx / 2
                                                                   : std::uint64_t{sy} * chroma->row + sx;
        cb = u_samples[c];
        cr = v_samples[c];
      }
      const Rgb16 rgb = gray ? Rgb16{luma_value, luma_value, luma_value} : convert_sample(converter, luma_value, cb, cr);
      if constexpr (Wide) {
        const std::uint16_t s[4] = {widen_sample_to_16bit(rgb.r, f.bit_depth), widen_sample_to_16bit(rgb.g, f.bit_depth),
                                    widen_sample_to_16bit(rgb.b, f.bit_depth),
                                    f.alpha ? alpha_sample_16bit(*f.alpha, i) : std::uint16_t{65535}};
        // Writing the low byte first by hand keeps the byte order independent of the host and
        // needs no 16-bit alignment of out: 0x1234 becomes 0x34, 0x12.
        for (int k = 0; k < 4; ++k) {
          o[2 * k] = static_cast<std::uint8_t>(s[k] & 0xFF);
          o[2 * k + 1] = static_cast<std::uint8_t>(s[k] >> 8);
        }
        o += 8;
      } else {
        o[0] = scale_sample_to_8bit(rgb.r, f.bit_depth);
        o[1] = scale_sample_to_8bit(rgb.g, f.bit_depth);
        o[2] = scale_sample_to_8bit(rgb.b, f.bit_depth);
        o[3] = f.alpha ? alpha_sample_8bit(*f.alpha, i) : std::uint8_t{255};
        o += 4;
      }
    }
  return {};
}

}  // namespace

// Answers from container records and the AV1 sequence header without decoding pixels. The pixel
// limit applies to the declared size, before transforms, while the reported size is the one after
// them.
std::expected<ProbedImage, HeifDecodeError> probe_avif_image(std::span<const std::uint8_t> input,
                                                             const image::DecodeGuardrails& guardrails) {
  auto located = isobmff::parse_primary_item(input);
  if (!located)
    return std::unexpected(avif_error(avif::ExtractPrimaryPayload{isobmff::from_meta_search<isobmff::AvifPayloadError>(located.error())}));
  auto props = isobmff::parse_avif_properties(located->meta);
  if (!props) return std::unexpected(avif_error(avif::ParsePrimaryProperties{std::move(props.error())}));
  auto transforms = isobmff::parse_item_transforms(located->meta);
  if (!transforms) return std::unexpected(avif_error(avif::ParsePrimaryTransforms{std::move(transforms.error())}));
  const std::uint32_t w = props->spatial_extents.image_width, h = props->spatial_extents.image_height;
  if (auto ok = check_pixel_limit(w, h, guardrails); !ok) return std::unexpected(ok.error());
  // The configuration record is tried first. The payload is extracted only if no readable sequence
  // header was found there, and failing both is an error.
  std::optional<std::uint8_t> depth = av1_sequence_bit_depth(props->av1c.config_obus);
  if (!depth) {
    const auto& p = located->meta.primary;
    auto payload = isobmff::extract_primary_payload(input, nullptr, located->payload, located->payload_offset, p.location, p.item_id);
    if (!payload) return std::unexpected(avif_error(avif::ExtractPrimaryPayload{std::move(payload.error())}));
    depth = av1_sequence_bit_depth(payload->data);
    if (!depth) return std::unexpected(avif_error(avif::MissingSequenceHeader{}));
  }
  auto size = transformed_size(w, h, transforms->transforms);
  if (!size) return std::unexpected(lift(std::move(size.error())));
  ProbedImage probed;
  probed.width = size->first;
  probed.height = size->second;
  probed.bit_depth = *depth;
  // The same split as the depth checks in decode_avif_storage: 8 gives 8, while 10 and 12 give 16.
  probed.output_bits = *depth < 9 ? 8 : 16;
  std::vector<isobmff::BoxRecord> properties;
  for (const auto& a : located->meta.primary.properties) properties.push_back(a.property);
  probed.icc_profile = icc_profile_from_properties(properties);
  return probed;
}

// rgba16 must agree with the picture's depth, as a mismatch is refused and not converted; the
// probe's output_bits tells which to ask for.
std::expected<void, HeifDecodeError> decode_avif_storage(std::span<const std::uint8_t> input,
                                                         const image::DecodeGuardrails& guardrails, bool rgba16,
                                                         std::span<std::uint8_t> out) {
  auto located = isobmff::parse_primary_item(input);
  if (!located)
    return std::unexpected(avif_error(avif::ExtractPrimaryPayload{isobmff::from_meta_search<isobmff::AvifPayloadError>(located.error())}));
  // Parsed ahead of the decode, so that malformed transforms fail before the costly work.
  auto transforms = isobmff::parse_item_transforms(located->meta);
  if (!transforms) return std::unexpected(avif_error(avif::ParsePrimaryTransforms{std::move(transforms.error())}));
  auto decoded = decode_avif_primary(input, *located, guardrails.max_pixels);
  if (!decoded) return std::unexpected(lift(std::move(decoded.error())));
  Av1Frame& f = decoded->frame;
  if (auto ok = check_pixel_limit(f.width, f.height, guardrails); !ok) return std::unexpected(ok.error());
  if (!rgba16 && f.bit_depth >= 9) return std::unexpected(HeifDecodeError{Unsupported{"AVIF storage is RGBA16, not RGBA8"}});
  if (rgba16 && f.bit_depth <= 8) return std::unexpected(HeifDecodeError{Unsupported{"AVIF storage is RGBA8, not RGBA16"}});
  const auto& steps = transforms->transforms;
  if (planar_transform_prefix_len(f.layout, f.width, f.height, steps) != 0) {
    // Moves the samples out of f, so this branch reads only widened and the override, which it
    // passes to the writers as an argument.
    auto widened = widen_av1_frame(std::move(f));
    if (!widened) return std::unexpected(std::move(widened.error()));
    // Points into widened, which lives until the writer returns; null means no alpha.
    const AlphaPlane* alpha = widened->alpha ? &*widened->alpha : nullptr;
    return rgba16 ? write_heic_rgba16_direct(std::move(widened->frame), steps, out, alpha, decoded->nclx)
                  : write_heic_rgba8_direct(std::move(widened->frame), steps, out, alpha, decoded->nclx);
  }
  // write_avif_direct takes its colour settings from the frame alone, so the container's override
  // has to replace the values of the AV1 sequence header here.
  if (decoded->nclx) {
    f.matrix_coefficients = decoded->nclx->matrix_coefficients;
    f.colour_primaries = decoded->nclx->colour_primaries;
    f.limited_range = decoded->nclx->limited_range;
  }
  // The depth checks above make the sample types fit: RGBA16 is reached only above 8 bits, where
  // the decoded planes hold uint16_t.
  return rgba16 ? write_avif_direct<std::uint16_t, true>(f, steps, out) : write_avif_direct<std::uint8_t, false>(f, steps, out);
}

}  // namespace avno::heic
