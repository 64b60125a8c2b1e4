#pragma once
// Failures of the item property parsers. Plain values like the box errors; none wraps another
// except the FullBox variant of the full-box properties.

#include <cstdint>
#include <string>
#include <variant>

#include "heic-decoder/isobmff/box_errors.h"

namespace avno::isobmff {

// A too-short payload for properties whose messages name no field.
struct PayloadTooSmallAt { std::uint64_t offset; std::uint64_t available; std::uint64_t required; };

struct InvalidMarkerBit { std::uint64_t offset; std::uint8_t value; };
struct Av1cError { std::variant<UnexpectedBoxType, PayloadTooSmallAt, InvalidMarkerBit> v; };

struct ZeroDenominator { std::uint64_t offset; const char* field; };
struct ClapError { std::variant<UnexpectedBoxType, PayloadTooSmallAt, ZeroDenominator> v; };

struct UnknownColourType { std::uint64_t offset; FourCc colour_type; };
struct ColrError { std::variant<UnexpectedBoxType, PayloadTooSmall, UnknownColourType> v; };

struct UnsupportedConfigurationVersion { std::uint64_t offset; std::uint8_t version; };
struct HvccError { std::variant<UnexpectedBoxType, PayloadTooSmall, UnsupportedConfigurationVersion> v; };

struct IspeError { std::variant<UnexpectedBoxType, FullBoxError, UnsupportedVersion, PayloadTooSmallAt> v; };

struct CmpdError { std::variant<UnexpectedBoxType, PayloadTooSmall> v; };

// pixi is read by the property resolvers; irot and imir by the transform readers.
struct PixiError { std::variant<UnexpectedBoxType, FullBoxError, UnsupportedVersion, PayloadTooSmall> v; };
struct IrotError { std::variant<UnexpectedBoxType, PayloadTooSmallAt> v; };
struct ImirError { std::variant<UnexpectedBoxType, PayloadTooSmallAt> v; };

struct UnknownVersion1Profile { std::uint64_t offset; FourCc profile; };
struct InvalidComponentFormat { std::uint64_t offset; std::uint8_t component_format; };
struct InvalidSamplingType { std::uint64_t offset; std::uint8_t sampling_type; };
struct InvalidInterleaveType { std::uint64_t offset; std::uint8_t interleave_type; };
struct InvalidTileCount { std::uint64_t offset; const char* axis; std::uint32_t value; };
struct UnccError {
  std::variant<UnexpectedBoxType, FullBoxError, UnsupportedVersion, UnknownVersion1Profile, PayloadTooSmall,
               InvalidComponentFormat, InvalidSamplingType, InvalidInterleaveType, InvalidTileCount> v;
};

std::string message(const CmpdError& e);
std::string message(const UnccError& e);
std::string debug_string(const CmpdError& e);
std::string debug_string(const UnccError& e);
ErrorSource source(const UnccError& e);
std::string message(const Av1cError& e);
std::string message(const ClapError& e);
std::string message(const ColrError& e);
std::string message(const HvccError& e);
std::string message(const IspeError& e);
std::string debug_string(const Av1cError& e);
std::string debug_string(const ClapError& e);
std::string debug_string(const ColrError& e);
std::string debug_string(const HvccError& e);
std::string debug_string(const IspeError& e);
// Only the FullBox variant of ispe has a source; the other property errors have none.
ErrorSource source(const IspeError& e);
std::string message(const PixiError& e);
std::string message(const IrotError& e);
std::string message(const ImirError& e);
std::string debug_string(const PixiError& e);
std::string debug_string(const IrotError& e);
std::string debug_string(const ImirError& e);
ErrorSource source(const PixiError& e);

}  // namespace avno::isobmff
