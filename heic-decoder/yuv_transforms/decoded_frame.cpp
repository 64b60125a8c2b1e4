/*
 * Puts decode failures into words and supplies the plane helpers that the conversion code builds
 * on. Both message functions visit the variant inside the error, and the wider one hands nested
 * guardrail and container errors on to the message function for their own type. The plane helpers
 * work out the chroma size a layout calls for, compare a plane's recorded size and copy a cropped
 * region. They report bad input as a returned error value, and no state is kept between calls.
 */
#include "heic-decoder/yuv_transforms/decoded_frame.h"

#include <fmt/format.h>

#include <new>

namespace avno::heic {

const char* layout_name(ChromaLayout layout) {
  switch (layout) {
    case ChromaLayout::Yuv400: return "Yuv400";
    case ChromaLayout::Yuv420: return "Yuv420";
    case ChromaLayout::Yuv422: return "Yuv422";
    case ChromaLayout::Yuv444: return "Yuv444";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer. With no
  // default label, compilers can warn when a new layout lacks a case.
  return "?";
}

std::string message(const GuardrailError& e) {
  // There is one overload per alternative and no catch-all, so adding an alternative to the
  // variant stops the build here until it gets its own text.
  struct {
    std::string operator()(const InputTooLarge& x) const {
      return fmt::format("input exceeds configured max_input_bytes: got {} bytes, max is {}", x.actual_bytes,
                         x.max_input_bytes);
    }
    std::string operator()(const PixelCountExceeded& x) const {
      return fmt::format("decoded image exceeds configured max_pixels: got {} pixels ({}x{}), max is {}",
                         x.actual_pixels, x.width, x.height, x.max_pixels);
    }
    std::string operator()(const DecodedByteCountExceeded& x) const {
      return fmt::format("{} estimated decoded storage exceeds limit: got {} bytes, max is {}", x.stage,
                         x.actual_bytes, x.max_decoded_bytes);
    }
  } visitor;
  return std::visit(visitor, e.v);
}

std::string message(const HeicDecodeError& e) {
  struct {
    // Unwraps one level: an InputTooLarge of 11 bytes against a limit of 10, held in a
    // GuardrailError, reads the same here as from the overload above.
    std::string operator()(const GuardrailError& x) const { return message(x); }
    // The stage is a borrowed C string. copy_plane_region stores its name argument there, so that
    // text must outlive the error; string literals do.
    std::string operator()(const AllocationFailed& x) const { return fmt::format("{} allocation failed", x.stage); }
    std::string operator()(const ParsePrimaryProperties& x) const { return isobmff::message(x.source); }
    std::string operator()(const ParsePrimaryTransforms& x) const { return isobmff::message(x.source); }
    std::string operator()(const ExtractPrimaryPayload& x) const { return isobmff::message(x.source); }
    std::string operator()(const BackendDecodeFailed& x) const {
      return "built-in HEVC backend failed to decode frame: " + x.detail;
    }
    std::string operator()(const InvalidDecodedFrame& x) const { return "decoded HEVC frame is invalid: " + x.detail; }
    std::string operator()(const InvalidNalLengthSize& x) const {
      return fmt::format("HEVC nal_length_size must be in 1..=4, got {}", x.nal_length_size);
    }
    std::string operator()(const TruncatedNalLengthField& x) const {
      return fmt::format("truncated HEVC NAL length field at payload offset {}: need {} bytes, have {}", x.offset,
                         x.nal_length_size, x.available);
    }
    std::string operator()(const TruncatedNalUnit& x) const {
      return fmt::format("truncated HEVC NAL unit at payload offset {}: declared {} bytes, have {}", x.offset,
                         x.declared, x.available);
    }
    std::string operator()(const NalUnitTooLarge& x) const {
      return fmt::format("HEVC NAL unit size {} exceeds 32-bit length limit", x.nal_size);
    }
    std::string operator()(const TruncatedLengthPrefixedStreamLength& x) const {
      return fmt::format("truncated length-prefixed HEVC stream at offset {}: need 4-byte NAL length field, have {}",
                         x.offset, x.available);
    }
    std::string operator()(const TruncatedLengthPrefixedStreamNalUnit& x) const {
      return fmt::format("truncated length-prefixed HEVC NAL unit at offset {}: declared {} bytes, have {}", x.offset,
                         x.declared, x.available);
    }
    std::string operator()(const MissingSpsNalUnit&) const {
      return "length-prefixed HEVC stream does not contain an SPS NAL unit";
    }
    std::string operator()(const SpsParseFailed& x) const {
      return fmt::format("failed to parse SPS NAL unit at stream offset {}: {}", x.offset, x.detail);
    }
    std::string operator()(const InvalidSpsGeometry& x) const {
      return fmt::format("decoded HEVC SPS reports invalid geometry ({}x{})", x.width, x.height);
    }
    std::string operator()(const UnsupportedSpsChromaArrayType& x) const {
      return fmt::format("decoded HEVC SPS reports unsupported chroma_array_type {}", x.chroma_array_type);
    }
    std::string operator()(const MissingVclNalUnit&) const {
      return "length-prefixed HEVC stream does not contain a VCL NAL unit";
    }
    std::string operator()(const DecodedGeometryMismatch& x) const {
      return fmt::format("decoded HEVC SPS geometry mismatch: expected {}x{}, got {}x{}", x.expected_width,
                         x.expected_height, x.actual_width, x.actual_height);
    }
    std::string operator()(const DecodedBitDepthMismatch& x) const {
      return fmt::format("decoded HEVC bit depth mismatch: expected luma/chroma {}/{}, got {}/{}", x.expected_luma,
                         x.expected_chroma, x.actual_luma, x.actual_chroma);
    }
    std::string operator()(const DecodedLayoutMismatch& x) const {
      return fmt::format("decoded HEVC chroma layout mismatch: expected {}, got {}", layout_name(x.expected),
                         layout_name(x.actual));
    }
    std::string operator()(const UnsupportedMatrixCoefficients& x) const {
      return fmt::format("HEIC nclx matrix_coefficients {} is not supported for YCbCr->RGB conversion",
                         x.matrix_coefficients);
    }
  } visitor;
  return std::visit(visitor, e.v);
}

namespace {
HeicDecodeError invalid(std::string detail) { return HeicDecodeError{InvalidDecodedFrame{std::move(detail)}}; }
// Halves and rounds up without computing v + 1, which would wrap to 0 for the largest 32-bit
// value. 5 gives 2 + 1 = 3, and 4 gives 2.
std::uint32_t half_up(std::uint32_t v) { return v / 2 + (v & 1u); }
}  // namespace

// The size returned is the one the layout demands, not the one the planes have; the caller
// compares them. Both planes must be present for success even with Yuv400, so chroma_sample_views
// deals with that layout before calling here.
std::expected<ChromaPlanes, HeicDecodeError> chroma_plane(const DecodedYuvFrame& frame) {
  ChromaPlanes out;
  switch (frame.layout) {
    case ChromaLayout::Yuv400: break;
    // An odd last column or row still needs a chroma sample, hence the rounding up: a 5x3 frame
    // expects 3x2 chroma planes here, and 3x3 for 4:2:2.
    case ChromaLayout::Yuv420: out.width = half_up(frame.width), out.height = half_up(frame.height); break;
    case ChromaLayout::Yuv422: out.width = half_up(frame.width), out.height = frame.height; break;
    case ChromaLayout::Yuv444: out.width = frame.width, out.height = frame.height; break;
  }
  if (!frame.u_plane)
    return std::unexpected(invalid(std::string("decoded HEIC frame is missing U plane for ") + layout_name(frame.layout)));
  if (!frame.v_plane)
    return std::unexpected(invalid(std::string("decoded HEIC frame is missing V plane for ") + layout_name(frame.layout)));
  // These point inside the frame's optionals, so they hold only while the frame lives and its
  // planes are not replaced.
  out.u = &*frame.u_plane;
  out.v = &*frame.v_plane;
  return out;
}

// Looks at the recorded width and height only. The length of the sample vector may still disagree,
// so code that indexes the samples has to test that separately.
std::expected<void, HeicDecodeError> check_plane_dimensions(const SamplePlane& plane, std::uint32_t width,
                                                            std::uint32_t height, const char* name) {
  if (plane.width == width && plane.height == height) return {};
  return std::unexpected(invalid(
      fmt::format("{} plane has dimensions {}x{}, expected {}x{}", name, plane.width, plane.height, width, height)));
}

// Each row is located, bounds-checked and then appended, so an error midway discards the rows
// already copied. With plane_width 4 and a region of left 1, top 2, width 2, height 1, start is 2
// * 4 + 1 = 9 and end is 11, so the buffer must hold at least 11 samples.
std::expected<SamplePlane, HeicDecodeError> copy_plane_region(const std::vector<std::uint16_t>& samples,
                                                              std::uint32_t plane_width, const PlaneRegion& region,
                                                              const char* name) {
  const std::uint64_t stride = plane_width, n = samples.size();
  // The sum is taken in 64 bits so a large left cannot wrap. Without this test a row that is too
  // wide would run on into the next row's samples, which the buffer check below would not notice.
  if (std::uint64_t{region.left} + region.width > stride)
    return std::unexpected(invalid(fmt::format("{} plane stride {} smaller than crop+width bound {}", name, stride,
                                               std::uint64_t{region.left} + region.width)));
  SamplePlane out;
  out.width = region.width;
  out.height = region.height;
  try {
    // One reservation up front keeps the row inserts from reallocating, and turns running out of
    // memory into an error value.
    out.samples.reserve(std::uint64_t{region.width} * region.height);
  } catch (const std::bad_alloc&) {
    return std::unexpected(HeicDecodeError{AllocationFailed{name}});
  }
  for (std::uint32_t i = 0; i < region.height; ++i) {
    std::uint64_t start = 0, end = 0;
    // Two 32-bit values added and multiplied by a 32-bit stride can still exceed 64 bits. A
    // wrapped start could look like a valid index and pass the end test.
    if (__builtin_mul_overflow(std::uint64_t{region.top} + i, stride, &start) ||
        __builtin_add_overflow(start, std::uint64_t{region.left}, &start))
      return std::unexpected(invalid(fmt::format("{} plane source index overflow at row {} (stride={}, crop_left={})", name,
                                                 i, stride, region.left)));
    if (__builtin_add_overflow(start, std::uint64_t{region.width}, &end))
      return std::unexpected(invalid(fmt::format("{} plane source row end overflow at row {} (start={}, width={})", name,
                                                 i, start, region.width)));
    // end is one past the last sample, so equality is fine. Only the samples actually read must
    // exist: the final row may stop short of a full stride. The test has to precede the insert,
    // which does no range checking itself.
    if (end > n)
      return std::unexpected(
          invalid(fmt::format("{} plane row {} exceeds decoded buffer: end={}, available={}", name, i, end, n)));
    out.samples.insert(out.samples.end(), samples.begin() + static_cast<std::ptrdiff_t>(start),
                       samples.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

}  // namespace avno::heic
