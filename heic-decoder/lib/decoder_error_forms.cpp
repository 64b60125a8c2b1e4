/*
 * Writes decoder errors as debug text such as Name { field: value } or Name(inner), and finds the
 * error or text that lies beneath an error. For the variant errors, debug_string visits the held
 * alternative, picks its form overload and builds the text with Record or wrapped; nested errors
 * lead back into debug_string or into the isobmff one. The cause functions return pointers into
 * the error they are given, and message and debug_string turn such a pointer into text. The
 * functions share no state, but a cause may be used only while its error is alive.
 */
#include "heic-decoder/lib/decoder_error_forms.h"

#include <fmt/format.h>

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace avno::heic {
namespace {

// Puts a backslash before quotes and backslashes only, so a"b becomes "a\"b" within its outer
// quotes. Other characters, line breaks included, pass through unchanged.
std::string in_quotes(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A null pointer prints as an empty quoted text, since building a string from null is not allowed.
std::string shown(const char* text) { return in_quotes(text == nullptr ? "" : text); }
std::string shown(const std::string& text) { return in_quotes(text); }
// Written bare, without the quotes that text values get.
std::string shown(ChromaLayout layout) { return layout_name(layout); }
// std::to_string has no 128-bit overload, so these values need their own conversion. As a
// non-template, this overload is preferred to the integer template below even where __int128
// counts as integral.
std::string shown(__int128 v) { return int128_to_string(v); }
template <class T>
  requires std::is_integral_v<T>
std::string shown(T v) {
  // Widening to 64 bits of the same signedness keeps the value exact and prints small types as
  // numbers: a uint8_t of 65 gives 65, not A, and a bool gives 0 or 1.
  return std::to_string(static_cast<std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>>(v));
}

// "Name { a: 1, b: \"text\" }".
class Record {
 public:
  // Starts with the bare name. The brace is opened only by the first field, so a record without
  // fields stays just its name.
  explicit Record(std::string_view name) : text_(name) {}
  template <class T>
  Record& field(std::string_view name, const T& value) {
    // Record("A").field("x", 1).field("y", 2).done() grows from A to A { x: 1, then to A { x: 1,
    // y: 2, and done adds the closing brace.
    text_ += first_ ? " { " : ", ";
    first_ = false;
    text_ += name;
    text_ += ": ";
    // Picks the overload by the field's type, so a field of a type without a fitting shown does
    // not compile.
    text_ += shown(value);
    // Returning the record itself lets calls be chained on a temporary.
    return *this;
  }
  // Returns a string by value, so the result outlives the temporary record it was built in. The
  // record's own text is left without the closing brace.
  std::string done() { return first_ ? text_ : text_ + " }"; }

 private:
  std::string text_;
  bool first_ = true;
};

// The form for an alternative that holds a single unnamed value, usually another error:
// wrapped("Io", "\"x\"") gives Io("x").
std::string wrapped(std::string_view name, const std::string& inner) { return fmt::format("{}({})", name, inner); }

// One overload for each error alternative. The names are plain literals, so renaming a type or
// member leaves the text as it was until the literal is changed too. Fields appear in the order of
// the calls. For sizes 20 and 10 this one gives InputTooLarge { actual_bytes: 20, max_input_bytes:
// 10 }.
std::string form(const InputTooLarge& e) { return Record("InputTooLarge").field("actual_bytes", e.actual_bytes).field("max_input_bytes", e.max_input_bytes).done(); }
std::string form(const PixelCountExceeded& e) { return Record("PixelCountExceeded").field("width", e.width).field("height", e.height).field("actual_pixels", e.actual_pixels).field("max_pixels", e.max_pixels).done(); }
std::string form(const DecodedByteCountExceeded& e) { return Record("DecodedByteCountExceeded").field("stage", e.stage).field("actual_bytes", e.actual_bytes).field("max_decoded_bytes", e.max_decoded_bytes).done(); }
std::string form(const InvalidDecodedFrame& e) { return Record("InvalidDecodedFrame").field("detail", e.detail).done(); }
std::string form(const AllocationFailed& e) { return Record("AllocationFailed").field("stage", e.stage).done(); }
std::string form(const UnsupportedMatrixCoefficients& e) { return Record("UnsupportedMatrixCoefficients").field("matrix_coefficients", e.matrix_coefficients).done(); }
// The inner text comes from the container parser's own debug_string, and it stands between the
// parentheses unquoted, as it is already a finished form.
std::string form(const ParsePrimaryProperties& e) { return wrapped("ParsePrimaryProperties", isobmff::debug_string(e.source)); }
std::string form(const ParsePrimaryTransforms& e) { return wrapped("ParsePrimaryTransforms", isobmff::debug_string(e.source)); }
std::string form(const ExtractPrimaryPayload& e) { return wrapped("ExtractPrimaryPayload", isobmff::debug_string(e.source)); }
std::string form(const BackendDecodeFailed& e) { return Record("BackendDecodeFailed").field("detail", e.detail).done(); }
std::string form(const InvalidNalLengthSize& e) { return Record("InvalidNalLengthSize").field("nal_length_size", e.nal_length_size).done(); }
std::string form(const TruncatedNalLengthField& e) { return Record("TruncatedNalLengthField").field("offset", e.offset).field("nal_length_size", e.nal_length_size).field("available", e.available).done(); }
std::string form(const TruncatedNalUnit& e) { return Record("TruncatedNalUnit").field("offset", e.offset).field("declared", e.declared).field("available", e.available).done(); }
std::string form(const NalUnitTooLarge& e) { return Record("NalUnitTooLarge").field("nal_size", e.nal_size).done(); }
std::string form(const TruncatedLengthPrefixedStreamLength& e) { return Record("TruncatedLengthPrefixedStreamLength").field("offset", e.offset).field("available", e.available).done(); }
std::string form(const TruncatedLengthPrefixedStreamNalUnit& e) { return Record("TruncatedLengthPrefixedStreamNalUnit").field("offset", e.offset).field("declared", e.declared).field("available", e.available).done(); }
// Without fields there is nothing to show but the name, so the parameter stays unnamed.
std::string form(const MissingSpsNalUnit&) { return "MissingSpsNalUnit"; }
std::string form(const SpsParseFailed& e) { return Record("SpsParseFailed").field("offset", e.offset).field("detail", e.detail).done(); }
std::string form(const InvalidSpsGeometry& e) { return Record("InvalidSpsGeometry").field("width", e.width).field("height", e.height).done(); }
std::string form(const UnsupportedSpsChromaArrayType& e) { return Record("UnsupportedSpsChromaArrayType").field("chroma_array_type", e.chroma_array_type).done(); }
std::string form(const MissingVclNalUnit&) { return "MissingVclNalUnit"; }
std::string form(const DecodedGeometryMismatch& e) { return Record("DecodedGeometryMismatch").field("expected_width", e.expected_width).field("expected_height", e.expected_height).field("actual_width", e.actual_width).field("actual_height", e.actual_height).done(); }
std::string form(const DecodedBitDepthMismatch& e) { return Record("DecodedBitDepthMismatch").field("expected_luma", e.expected_luma).field("expected_chroma", e.expected_chroma).field("actual_luma", e.actual_luma).field("actual_chroma", e.actual_chroma).done(); }
std::string form(const DecodedLayoutMismatch& e) { return Record("DecodedLayoutMismatch").field("expected", e.expected).field("actual", e.actual).done(); }
// From here on the avif types print without their namespace. Several share a name with an HEVC
// type, such as ParsePrimaryProperties, and then give the same text; only an outer AvifDecode or
// HeicDecode tells them apart.
std::string form(const avif::Guardrail& e) { return wrapped("Guardrail", debug_string(e.error)); }
std::string form(const avif::ParsePrimaryProperties& e) { return wrapped("ParsePrimaryProperties", isobmff::debug_string(e.source)); }
std::string form(const avif::ParsePrimaryTransforms& e) { return wrapped("ParsePrimaryTransforms", isobmff::debug_string(e.source)); }
std::string form(const avif::ExtractPrimaryPayload& e) { return wrapped("ExtractPrimaryPayload", isobmff::debug_string(e.source)); }
std::string form(const avif::DecoderAllocationFailed& e) { return Record("DecoderAllocationFailed").field("length", e.length).done(); }
std::string form(const avif::DecoderApi& e) { return Record("DecoderApi").field("stage", e.stage).field("code", e.code).done(); }
std::string form(const avif::DecoderNoFrameOutput&) { return "DecoderNoFrameOutput"; }
std::string form(const avif::InvalidImageGeometry& e) { return Record("InvalidImageGeometry").field("width", e.width).field("height", e.height).done(); }
std::string form(const avif::UnsupportedBitDepth& e) { return Record("UnsupportedBitDepth").field("bit_depth", e.bit_depth).done(); }
std::string form(const avif::UnsupportedPixelLayout& e) { return Record("UnsupportedPixelLayout").field("layout", e.layout).done(); }
std::string form(const avif::MissingPlane& e) { return Record("MissingPlane").field("plane", e.plane).field("layout", e.layout).done(); }
std::string form(const avif::PlaneStrideOverflow& e) { return Record("PlaneStrideOverflow").field("plane", e.plane).field("stride", e.stride).done(); }
std::string form(const avif::PlaneStrideTooSmall& e) { return Record("PlaneStrideTooSmall").field("plane", e.plane).field("stride", e.stride).field("required", e.required).done(); }
std::string form(const avif::PlaneSizeOverflow& e) { return Record("PlaneSizeOverflow").field("plane", e.plane).field("width", e.width).field("height", e.height).done(); }
std::string form(const avif::DecodedGeometryMismatch& e) { return Record("DecodedGeometryMismatch").field("expected_width", e.expected_width).field("expected_height", e.expected_height).field("actual_width", e.actual_width).field("actual_height", e.actual_height).done(); }
std::string form(const avif::PlaneSampleTypeMismatch& e) { return Record("PlaneSampleTypeMismatch").field("plane", e.plane).field("expected", e.expected).field("actual", e.actual).done(); }
std::string form(const avif::PlaneDimensionsMismatch& e) { return Record("PlaneDimensionsMismatch").field("plane", e.plane).field("expected_width", e.expected_width).field("expected_height", e.expected_height).field("actual_width", e.actual_width).field("actual_height", e.actual_height).done(); }
std::string form(const avif::PlaneSampleCountMismatch& e) { return Record("PlaneSampleCountMismatch").field("plane", e.plane).field("expected", e.expected).field("actual", e.actual).done(); }
std::string form(const avif::UnsupportedMatrixCoefficients& e) { return Record("UnsupportedMatrixCoefficients").field("matrix_coefficients", e.matrix_coefficients).done(); }
std::string form(const avif::MissingSequenceHeader&) { return "MissingSequenceHeader"; }
std::string form(const RgbaSampleCountMismatch& e) { return Record("RgbaSampleCountMismatch").field("stage", e.stage).field("actual", e.actual).field("expected", e.expected).field("width", e.width).field("height", e.height).done(); }
std::string form(const PixelCountOverflow& e) { return Record("PixelCountOverflow").field("width", e.width).field("height", e.height).done(); }
std::string form(const SampleCountOverflow& e) { return Record("SampleCountOverflow").field("width", e.width).field("height", e.height).done(); }
std::string form(const SampleCountExceedsAddressSpace& e) { return Record("SampleCountExceedsAddressSpace").field("width", e.width).field("height", e.height).done(); }
std::string form(const UnsupportedRotation& e) { return Record("UnsupportedRotation").field("rotation_ccw_degrees", e.rotation_ccw_degrees).done(); }
std::string form(const DimensionTooLargeForPlatform& e) { return Record("DimensionTooLargeForPlatform").field("stage", e.stage).field("dimension", e.dimension).field("value", e.value).done(); }
std::string form(const PixelIndexOverflow& e) { return Record("PixelIndexOverflow").field("stage", e.stage).field("x", e.x).field("y", e.y).field("width", e.width).field("height", e.height).done(); }
std::string form(const EmptyImageGeometry& e) { return Record("EmptyImageGeometry").field("width", e.width).field("height", e.height).done(); }
std::string form(const InvalidCleanApertureBounds& e) { return Record("InvalidCleanApertureBounds").field("width", e.width).field("height", e.height).field("left", e.left).field("right", e.right).field("top", e.top).field("bottom", e.bottom).done(); }
std::string form(const CleanApertureCropDimensionOutOfRange& e) { return Record("CleanApertureCropDimensionOutOfRange").field("dimension", e.dimension).field("value", e.value).done(); }
std::string form(const CleanApertureBoundOutOfRange& e) { return Record("CleanApertureBoundOutOfRange").field("bound", e.bound).field("value", e.value).done(); }
std::string form(const CleanApertureRowOffsetOverflow& e) { return Record("CleanApertureRowOffsetOverflow").field("stage", e.stage).field("y", e.y).field("width", e.width).field("height", e.height).done(); }
std::string form(const TransformAllocationFailed& e) { return Record("TransformAllocationFailed").field("stage", e.stage).field("samples", e.samples).done(); }
// Nested errors unfold from the outside in, for example Guardrail(InputTooLarge { actual_bytes:
// 20, max_input_bytes: 10 }).
std::string form(const Guardrail& e) { return wrapped("Guardrail", debug_string(e.error)); }
// Calls the debug_string overload for the inner error type, which visits that error's own variant.
// This adds one more level, as in HeicDecode(BackendDecodeFailed { detail: ... }).
std::string form(const HeicDecode& e) { return wrapped("HeicDecode", debug_string(e.error)); }
std::string form(const AvifDecode& e) { return wrapped("AvifDecode", debug_string(e.error)); }
std::string form(const TransformGuard& e) { return wrapped("TransformGuard", debug_string(e.error)); }
// A plain text is quoted and escaped here by hand, because wrapped inserts its argument as it
// stands.
std::string form(const Unsupported& e) { return wrapped("Unsupported", in_quotes(e.text)); }
std::string form(const UncompressedDecode& e) { return wrapped("UncompressedDecode", debug_string(e.error)); }
std::string form(const Io& e) { return wrapped("Io", in_quotes(e.text)); }
std::string form(const PngEncoding& e) { return wrapped("PngEncoding", in_quotes(e.text)); }
std::string form(const OutputBufferOverflow& e) { return Record("OutputBufferOverflow").field("buffer_name", e.buffer_name).field("element_count", e.element_count).field("element_size_bytes", e.element_size_bytes).done(); }
// The HEVC path's Guardrail variant holds the guardrail error itself.
std::string form(const GuardrailError& e) { return wrapped("Guardrail", debug_string(e)); }

// Shared by the debug_string overloads of the variant errors. The form overloads must stand above
// this template: one declared later in this unnamed namespace would not be found, since the later
// lookup searches only the namespaces of the argument's type.
template <class V>
std::string visit_forms(const V& v) {
  // The visitor must compile for each alternative, so adding one to a variant without giving it a
  // form stops the build here.
  return std::visit([](const auto& x) { return form(x); }, v);
}

}  // namespace

// Gives the bare inner text, whereas form for the same type puts Guardrail( ) around it. The HEVC
// variant goes through form, so its guardrail errors carry the wrapper although no wrapper type is
// stored.
std::string debug_string(const GuardrailError& e) {
  return std::visit([](const auto& x) { return form(x); }, e.v);
}
std::string debug_string(const HeicDecodeError& e) { return visit_forms(e.v); }
std::string debug_string(const AvifDecodeError& e) { return visit_forms(e.v); }
std::string debug_string(const TransformGuardError& e) { return visit_forms(e.v); }
// The outermost level: the text of a whole failure starts here and descends through form into the
// errors it contains.
std::string debug_string(const HeifDecodeError& e) { return visit_forms(e.v); }

// This error is a kind with a detail and a source side by side, not a variant of types, so its
// text is chosen by a switch instead of by form overloads.
std::string debug_string(const UncompressedDecodeError& e) {
  using K = UncompressedDecodeError::Kind;
  // The source is turned into text before the kind is known. The three parsing kinds use it; the
  // other three show the detail and drop it.
  const std::string inner = std::visit(
      [](const auto& s) -> std::string {
        // The compile-time test keeps the isobmff call from being instantiated for the empty
        // alternative. An empty source gives "", so a parsing kind without one prints as
        // ParsePrimaryProperties().
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, std::monostate>) return "";
        else return isobmff::debug_string(s);
      },
      e.source);
  switch (e.kind) {
    case K::ParsePrimaryProperties: return wrapped("ParsePrimaryProperties", inner);
    case K::ParsePrimaryTransforms: return wrapped("ParsePrimaryTransforms", inner);
    case K::ExtractPrimaryPayload: return wrapped("ExtractPrimaryPayload", inner);
    case K::UnsupportedFeature: return Record("UnsupportedFeature").field("detail", e.detail).done();
    case K::InvalidInput: return Record("InvalidInput").field("detail", e.detail).done();
    case K::ResourceLimit: return Record("ResourceLimit").field("detail", e.detail).done();
  }
  // Reached only when the kind matches none of the cases; the text is then empty.
  return {};
}

// Goes one level down and returns a pointer into e, without copying. The caller must keep e alive
// and unchanged while using it, so do not pass a temporary and store the result.
DecoderErrorCause cause(const HeifDecodeError& e) {
  if (const auto* x = std::get_if<HeicDecode>(&e.v)) return &x->error;
  if (const auto* x = std::get_if<AvifDecode>(&e.v)) return &x->error;
  if (const auto* x = std::get_if<UncompressedDecode>(&e.v)) return &x->error;
  // These alternatives hold only text, so the cause is a pointer to that string and not to another
  // error.
  if (const auto* x = std::get_if<Io>(&e.v)) return &x->text;
  if (const auto* x = std::get_if<PngEncoding>(&e.v)) return &x->text;
  // Whatever is left has no cause here. That includes Guardrail and TransformGuard: debug_string
  // prints their inner error, but it is not offered as a cause.
  return std::monostate{};
}

// Only failures of the container parser lie beneath an HEVC error. Others, such as
// BackendDecodeFailed, carry their detail in their own fields and end the chain.
DecoderErrorCause cause(const HeicDecodeError& e) {
  if (const auto* x = std::get_if<ParsePrimaryProperties>(&e.v)) return &x->source;
  if (const auto* x = std::get_if<ParsePrimaryTransforms>(&e.v)) return &x->source;
  if (const auto* x = std::get_if<ExtractPrimaryPayload>(&e.v)) return &x->source;
  return std::monostate{};
}

// The same three steps as for HEVC, but the types must be named with avif::, since the unqualified
// names mean the HEVC ones.
DecoderErrorCause cause(const AvifDecodeError& e) {
  if (const auto* x = std::get_if<avif::ParsePrimaryProperties>(&e.v)) return &x->source;
  if (const auto* x = std::get_if<avif::ParsePrimaryTransforms>(&e.v)) return &x->source;
  if (const auto* x = std::get_if<avif::ExtractPrimaryPayload>(&e.v)) return &x->source;
  return std::monostate{};
}

DecoderErrorCause cause(const UncompressedDecodeError& e) {
  // Taking s by reference is essential: &s then points at the source inside e. A by-value
  // parameter would leave a pointer to a local that is gone on return.
  return std::visit([](const auto& s) -> DecoderErrorCause {
    // The empty alternative must not become a pointer to a monostate, so it is turned into the
    // empty cause.
    if constexpr (std::is_same_v<std::decay_t<decltype(s)>, std::monostate>) return std::monostate{};
    else return &s;
  }, e.source);
}

// Gives the readable text of one cause, not of the chain below it. To go further down, call cause
// on the error pointed to: from HeifDecodeError to HeicDecodeError to the parser's error.
std::string message(const DecoderErrorCause& c) {
  return std::visit([](const auto& p) -> std::string {
    using P = std::decay_t<decltype(p)>;
    // No cause gives an empty text, so a caller that must tell it from an empty message has to
    // look at the variant itself.
    if constexpr (std::is_same_v<P, std::monostate>) return "";
    else if constexpr (std::is_same_v<P, const std::string*>) return *p;
    else return message(*p);
  }, c);
}

// The debug counterpart of message. They differ for text causes as well: a string holding disk
// full comes back here as "disk full" in quotes, and from message without them.
std::string debug_string(const DecoderErrorCause& c) {
  return std::visit([](const auto& p) -> std::string {
    using P = std::decay_t<decltype(p)>;
    // The branches compare pointer types because the cause holds pointers. The three decoder
    // errors use the overloads of this namespace; what remains goes to isobmff by a qualified
    // call, so a new decoder error type would have to be added to the test above it.
    if constexpr (std::is_same_v<P, std::monostate>) return "";
    else if constexpr (std::is_same_v<P, const std::string*>) return in_quotes(*p);
    else if constexpr (std::is_same_v<P, const HeicDecodeError*> || std::is_same_v<P, const AvifDecodeError*> ||
                       std::is_same_v<P, const UncompressedDecodeError*>)
      return debug_string(*p);
    else return isobmff::debug_string(*p);
  }, c);
}

}  // namespace avno::heic
