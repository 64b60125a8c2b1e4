#pragma once
// The one error type of the HEVC decoder. Every stage returns it by value; the first error ends a
// decode. Its message is the only form in which it leaves the decoder.

#include <cstdint>
#include <expected>
#include <string>

namespace avno::hevc {

struct HevcError {
  enum class Kind : std::uint8_t {
    AllocationFailed,
    InvalidNalUnit,
    InvalidBitstream,
    Missing,
    InvalidValue,
    Cabac,
    Unsupported,
    Decoding,
  };
  Kind kind = Kind::Decoding;
  const char* text = "";  // static text of every variant but InvalidValue (whose name it is)
  std::string detail;     // InvalidValue only

  static HevcError allocation_failed() { return {Kind::AllocationFailed, "", {}}; }
  static HevcError invalid_nal_unit(const char* t) { return {Kind::InvalidNalUnit, t, {}}; }
  static HevcError invalid_bitstream(const char* t) { return {Kind::InvalidBitstream, t, {}}; }
  static HevcError missing(const char* t) { return {Kind::Missing, t, {}}; }
  static HevcError invalid_value(const char* name, std::string detail) {
    return {Kind::InvalidValue, name, std::move(detail)};
  }
  static HevcError cabac(const char* t) { return {Kind::Cabac, t, {}}; }
  static HevcError unsupported(const char* t) { return {Kind::Unsupported, t, {}}; }
  static HevcError decoding(const char* t) { return {Kind::Decoding, t, {}}; }

  bool operator==(const HevcError&) const = default;
};

// The display text: the variant's prefix, then its text ("invalid bitstream: NAL length exceeds data").
std::string message(const HevcError& e);

template <typename T>
using HevcResult = std::expected<T, HevcError>;

}  // namespace avno::hevc
