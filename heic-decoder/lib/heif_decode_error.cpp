/*
 * Renders the decoder's error values as text and folds the errors of the separate decode paths
 * into the one top-level error. Each message function visits the variant its argument holds; the
 * top-level one mostly hands the nested error on to that error's own message function, so the
 * wording lives beside the type it describes. The lift functions run earlier, when a path fails,
 * and decide which top-level alternative its error becomes. Nothing is shared between calls.
 */
#include "heic-decoder/lib/heif_decode_error.h"

#include <fmt/format.h>

namespace avno::heic {

// Clean aperture bounds are 128-bit values, so their decimal text is built by hand here before it
// goes into a message.
std::string int128_to_string(__int128 v) {
  const bool negative = v < 0;
  // Negating the lowest value directly would overflow, so one is added before the negation and
  // again after the move to unsigned. For -5 this gives -4, then 4, then 5; for the minimum it
  // gives 2^127, which only the unsigned type can hold.
  unsigned __int128 u = negative ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  std::string digits;
  // The body runs before the test so that zero yields "0" and not an empty string. Digits come out
  // lowest first, hence the insertion at the front.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  } while (u != 0);
  return negative ? "-" + digits : digits;
}

std::string message(const TransformGuardError& e) {
  // The visitor needs one overload for each alternative of the variant: a new alternative without
  // its overload does not compile, which keeps the texts complete.
  struct {
    std::string operator()(const RgbaSampleCountMismatch& x) const {
      return fmt::format("RGBA sample count mismatch for {}: got {}, expected {} for {}x{}", x.stage, x.actual,
                         x.expected, x.width, x.height);
    }
    std::string operator()(const PixelCountOverflow& x) const {
      return fmt::format("RGBA pixel count overflow for dimensions {}x{}", x.width, x.height);
    }
    std::string operator()(const SampleCountOverflow& x) const {
      return fmt::format("RGBA sample count overflow for dimensions {}x{}", x.width, x.height);
    }
    std::string operator()(const SampleCountExceedsAddressSpace& x) const {
      return fmt::format("RGBA sample count does not fit in memory on this platform for dimensions {}x{}", x.width,
                         x.height);
    }
    std::string operator()(const UnsupportedRotation& x) const {
      return fmt::format("unsupported irot rotation angle {} degrees", x.rotation_ccw_degrees);
    }
    std::string operator()(const DimensionTooLargeForPlatform& x) const {
      return fmt::format("{} {} does not fit in size_t ({}) while applying transform", x.stage, x.dimension, x.value);
    }
    std::string operator()(const PixelIndexOverflow& x) const {
      return fmt::format("{} pixel index overflow at ({}, {}) for {}x{} image", x.stage, x.x, x.y, x.width, x.height);
    }
    std::string operator()(const EmptyImageGeometry& x) const {
      return fmt::format("cannot apply clean aperture to empty image geometry {}x{}", x.width, x.height);
    }
    std::string operator()(const InvalidCleanApertureBounds& x) const {
      return fmt::format(
          "invalid clean aperture crop bounds after clamping for {}x{} image: left={}, right={}, top={}, bottom={}",
          x.width, x.height, int128_to_string(x.left), int128_to_string(x.right), int128_to_string(x.top),
          int128_to_string(x.bottom));
    }
    std::string operator()(const CleanApertureCropDimensionOutOfRange& x) const {
      return fmt::format("clean aperture crop {} does not fit in u32 ({})", x.dimension, int128_to_string(x.value));
    }
    std::string operator()(const CleanApertureBoundOutOfRange& x) const {
      return fmt::format("clean aperture {} bound does not fit in size_t ({})", x.bound, int128_to_string(x.value));
    }
    std::string operator()(const CleanApertureRowOffsetOverflow& x) const {
      return fmt::format("clean aperture {} overflow at y={} for {}x{} image", x.stage, x.y, x.width, x.height);
    }
    std::string operator()(const TransformAllocationFailed& x) const {
      return fmt::format("{} allocation of {} samples failed", x.stage, x.samples);
    }
  } visitor;
  return std::visit(visitor, e.v);
}

std::string message(const HeifDecodeError& e) {
  struct {
    // The argument's type selects the overload, so this calls the message function of the nested
    // error and does not recurse into the top-level one.
    std::string operator()(const Guardrail& x) const { return message(x.error); }
    std::string operator()(const HeicDecode& x) const { return message(x.error); }
    std::string operator()(const UncompressedDecode& x) const { return message(x.error); }
    std::string operator()(const TransformGuard& x) const { return message(x.error); }
    std::string operator()(const Unsupported& x) const { return x.text; }
    std::string operator()(const AvifDecode& x) const { return message(x.error); }
    // The I/O and PNG alternatives hold bare text, so a prefix names the step that failed;
    // Unsupported is returned as it stands.
    std::string operator()(const Io& x) const { return "I/O error: " + x.text; }
    std::string operator()(const PngEncoding& x) const { return "PNG encode error: " + x.text; }
    std::string operator()(const OutputBufferOverflow& x) const {
      return fmt::format("output buffer size overflow for {}: {} elements x {} bytes", x.buffer_name, x.element_count,
                         x.element_size_bytes);
    }
  } visitor;
  return std::visit(visitor, e.v);
}

HeifDecodeError lift(HeicDecodeError e) {
  // A limit error is taken out of the HEIC error, so that a caller finds it under the same
  // top-level alternative whichever path met it. Only the nested part is moved from; otherwise e
  // stays whole for the wrap below.
  if (auto* g = std::get_if<GuardrailError>(&e.v)) return {Guardrail{std::move(*g)}};
  return {HeicDecode{std::move(e)}};
}

HeifDecodeError lift(AvifDecodeError e) {
  // Here the limit error sits one level deeper, inside the AVIF path's own wrapper, so its error
  // member is what moves up.
  if (auto* g = std::get_if<avif::Guardrail>(&e.v)) return {Guardrail{std::move(g->error)}};
  return {AvifDecode{std::move(e)}};
}

}  // namespace avno::heic
