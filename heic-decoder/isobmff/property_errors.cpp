/*
 * Turns the error values of the item property parsers into text and exposes a wrapped error where
 * there is one. Each public message() passes its box name to message_in, which visits the variant
 * and lets overload resolution pick the Render::msg for the alternative held. debug_string() goes
 * the same way through debug_in and Render::dbg, but needs no box name. source() hands out a
 * pointer to a nested FullBoxError if the variant holds one, and an empty ErrorSource otherwise.
 * Nothing here keeps state, so the calls can come in any order.
 */
#include "heic-decoder/isobmff/property_errors.h"

#include <fmt/format.h>

namespace avno::isobmff {
namespace {

// Puts a backslash before each double quote or backslash and wraps the result in double quotes, so
// a"b becomes "a\"b". A null s ends the loop at once and yields just the two quotes. Other
// characters are copied unchanged.
std::string errors_quoted(const char* s) {
  std::string out = "\"";
  for (const char* p = s; p && *p; ++p) {
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  return out + "\"";
}

// Message and debug text of each alternative, for a property box named `box`.
struct Render {
  // Not owned; the callers of message_in below all pass a string literal. Overloads for a failure
  // that belongs to one box type, such as ZeroDenominator, spell that box name out and ignore this
  // field.
  const char* box;

  // Every property error can hold this alternative, so the expected name has to come from `box`,
  // while the name found comes from the record.
  std::string msg(const UnexpectedBoxType& x) const {
    return fmt::format("expected {} box at offset {}, got box type {}", box, x.offset, to_text(x.actual));
  }
  std::string msg(const PayloadTooSmall& x) const {
    return fmt::format("{} payload too small for {} at offset {} (available: {} bytes, required: {})", box,
                       x.context, x.offset, x.available, x.required);
  }
  std::string msg(const PayloadTooSmallAt& x) const {
    return fmt::format("{} payload too small at offset {} (available: {} bytes, required: {})", box, x.offset,
                       x.available, x.required);
  }
  std::string msg(const UnsupportedVersion& x) const {
    return fmt::format("{} box at offset {} has unsupported full box version {}", box, x.offset, x.version);
  }
  // The inner text is passed on without adding the box name. A member function called message
  // would hide the namespace-level one used here, so the overloads need another name.
  std::string msg(const FullBoxError& x) const { return message(x); }
  // The byte is shown as two hex digits here but in decimal by dbg: a value of 10 gives 0x0a in
  // the message and 10 in the debug text.
  std::string msg(const InvalidMarkerBit& x) const {
    return fmt::format("av1C marker bit not set at offset {} (first byte: 0x{:02x})", x.offset, x.value);
  }
  std::string msg(const ZeroDenominator& x) const {
    return fmt::format("clap field {} has zero denominator at offset {}", x.field, x.offset);
  }
  std::string msg(const UnknownColourType& x) const {
    return fmt::format("colr box at offset {} has unsupported colour type {}", x.offset, to_text(x.colour_type));
  }
  std::string msg(const UnsupportedConfigurationVersion& x) const {
    return fmt::format("hvcC box at offset {} has unsupported configurationVersion {}", x.offset, x.version);
  }
  std::string msg(const UnknownVersion1Profile& x) const {
    return fmt::format("uncC version 1 box at offset {} has unknown profile {}", x.offset, to_text(x.profile));
  }
  // component_format is a uint8_t, which fmt prints as a number and not as a character: 65 reads
  // "65", not "A". The same holds for the other one-byte fields in these texts.
  std::string msg(const InvalidComponentFormat& x) const {
    return fmt::format("uncC payload at offset {} has invalid component_format {}", x.offset, x.component_format);
  }
  std::string msg(const InvalidSamplingType& x) const {
    return fmt::format("uncC payload at offset {} has invalid sampling_type {}", x.offset, x.sampling_type);
  }
  std::string msg(const InvalidInterleaveType& x) const {
    return fmt::format("uncC payload at offset {} has invalid interleave_type {}", x.offset, x.interleave_type);
  }
  std::string msg(const InvalidTileCount& x) const {
    return fmt::format("uncC payload at offset {} has invalid {} tile count value {}", x.offset, x.axis, x.value);
  }

  // Doubled braces are fmt's way of writing one literal brace. The dbg overloads are static
  // because their text names the alternative and never the box.
  static std::string dbg(const UnknownVersion1Profile& x) {
    return fmt::format("UnknownVersion1Profile {{ offset: {}, profile: {} }}", x.offset, to_debug(x.profile));
  }
  static std::string dbg(const InvalidComponentFormat& x) {
    return fmt::format("InvalidComponentFormat {{ offset: {}, component_format: {} }}", x.offset, x.component_format);
  }
  static std::string dbg(const InvalidSamplingType& x) {
    return fmt::format("InvalidSamplingType {{ offset: {}, sampling_type: {} }}", x.offset, x.sampling_type);
  }
  static std::string dbg(const InvalidInterleaveType& x) {
    return fmt::format("InvalidInterleaveType {{ offset: {}, interleave_type: {} }}", x.offset, x.interleave_type);
  }
  // Text fields go through errors_quoted and numbers do not: offset 40, axis rows and value 0 give
  // InvalidTileCount { offset: 40, axis: "rows", value: 0 }.
  static std::string dbg(const InvalidTileCount& x) {
    return fmt::format("InvalidTileCount {{ offset: {}, axis: {}, value: {} }}", x.offset, errors_quoted(x.axis), x.value);
  }
  static std::string dbg(const UnexpectedBoxType& x) {
    return fmt::format("UnexpectedBoxType {{ offset: {}, actual: {} }}", x.offset, to_debug(x.actual));
  }
  static std::string dbg(const PayloadTooSmall& x) {
    return fmt::format("PayloadTooSmall {{ offset: {}, context: {}, available: {}, required: {} }}", x.offset,
                       errors_quoted(x.context), x.available, x.required);
  }
  // Prints the name PayloadTooSmall, without the At of the type, so the missing context field is
  // what tells it from the overload above.
  static std::string dbg(const PayloadTooSmallAt& x) {
    return fmt::format("PayloadTooSmall {{ offset: {}, available: {}, required: {} }}", x.offset, x.available,
                       x.required);
  }
  static std::string dbg(const UnsupportedVersion& x) {
    return fmt::format("UnsupportedVersion {{ offset: {}, version: {} }}", x.offset, x.version);
  }
  // A wrapped error is shown as Name(inner) instead of a braced field list.
  static std::string dbg(const FullBoxError& x) { return "FullBox(" + debug_string(x) + ")"; }
  static std::string dbg(const InvalidMarkerBit& x) {
    return fmt::format("InvalidMarkerBit {{ offset: {}, value: {} }}", x.offset, x.value);
  }
  static std::string dbg(const ZeroDenominator& x) {
    return fmt::format("ZeroDenominator {{ offset: {}, field: {} }}", x.offset, errors_quoted(x.field));
  }
  static std::string dbg(const UnknownColourType& x) {
    return fmt::format("UnknownColourType {{ offset: {}, colour_type: {} }}", x.offset, to_debug(x.colour_type));
  }
  static std::string dbg(const UnsupportedConfigurationVersion& x) {
    return fmt::format("UnsupportedConfigurationVersion {{ offset: {}, version: {} }}", x.offset, x.version);
  }
};

// The generic lambda is instantiated for each alternative of e.v, so adding one to a variant
// without a matching Render::msg stops the build instead of losing the text at run time.
template <class E>
std::string message_in(const char* box, const E& e) {
  return std::visit([&](const auto& x) { return Render{box}.msg(x); }, e.v);
}
// Needs a Render::dbg overload for each alternative, with the same compile-time check as
// message_in.
template <class E>
std::string debug_in(const E& e) {
  return std::visit([](const auto& x) { return Render::dbg(x); }, e.v);
}

}  // namespace

// The error value does not record which box it belongs to; the literal given here is what puts the
// name into the shared texts.
std::string message(const Av1cError& e) { return message_in("av1C", e); }
std::string message(const CmpdError& e) { return message_in("cmpd", e); }
std::string message(const UnccError& e) { return message_in("uncC", e); }
std::string debug_string(const CmpdError& e) { return debug_in(e); }
std::string debug_string(const UnccError& e) { return debug_in(e); }
// The pointer refers to the FullBoxError stored inside e. It must not be used after e is destroyed
// or assigned another alternative.
ErrorSource source(const UnccError& e) {
  if (const auto* fb = std::get_if<FullBoxError>(&e.v)) return ErrorSource(std::in_place_type<const FullBoxError*>, fb);
  return ErrorSource(std::in_place_type<std::monostate>);
}
std::string message(const ClapError& e) { return message_in("clap", e); }
std::string message(const ColrError& e) { return message_in("colr", e); }
std::string message(const HvccError& e) { return message_in("hvcC", e); }
std::string message(const IspeError& e) { return message_in("ispe", e); }
std::string debug_string(const Av1cError& e) { return debug_in(e); }
std::string debug_string(const ClapError& e) { return debug_in(e); }
std::string debug_string(const ColrError& e) { return debug_in(e); }
std::string debug_string(const HvccError& e) { return debug_in(e); }
std::string debug_string(const IspeError& e) { return debug_in(e); }

std::string message(const PixiError& e) { return message_in("pixi", e); }
std::string message(const IrotError& e) { return message_in("irot", e); }
std::string message(const ImirError& e) { return message_in("imir", e); }
std::string debug_string(const PixiError& e) { return debug_in(e); }
std::string debug_string(const IrotError& e) { return debug_in(e); }
std::string debug_string(const ImirError& e) { return debug_in(e); }
// Same rule as for UnccError: the result points into e and lives no longer than it.
ErrorSource source(const PixiError& e) {
  if (const auto* fb = std::get_if<FullBoxError>(&e.v)) return ErrorSource(std::in_place_type<const FullBoxError*>, fb);
  return ErrorSource(std::in_place_type<std::monostate>);
}

namespace {
// Shared answer for the errors whose variants have no FullBoxError alternative.
ErrorSource no_source() { return ErrorSource(std::in_place_type<std::monostate>); }
}  // namespace
// The parameters stay unnamed because the answer depends on the type alone. If one of these
// variants gains a wrapped error, its overload has to start looking at the value, as the IspeError
// one does.
ErrorSource source(const Av1cError&) { return no_source(); }
ErrorSource source(const ClapError&) { return no_source(); }
ErrorSource source(const ColrError&) { return no_source(); }
ErrorSource source(const HvccError&) { return no_source(); }
ErrorSource source(const CmpdError&) { return no_source(); }
ErrorSource source(const IrotError&) { return no_source(); }
ErrorSource source(const ImirError&) { return no_source(); }

// ispe, pixi and uncC are the property errors with a FullBoxError alternative, so these three
// overloads inspect the variant. The pointer again borrows from e.
ErrorSource source(const IspeError& e) {
  if (const auto* fb = std::get_if<FullBoxError>(&e.v)) return ErrorSource(std::in_place_type<const FullBoxError*>, fb);
  return ErrorSource(std::in_place_type<std::monostate>);
}

}  // namespace avno::isobmff
