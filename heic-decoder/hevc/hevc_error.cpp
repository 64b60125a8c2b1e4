/*
 * Turns an error value into its display text with one switch over its kind; only InvalidValue also
 * appends its detail, as in "invalid VPS: invalid reserved bits".
 */
#include "heic-decoder/hevc/hevc_error.h"

namespace avno::hevc {

std::string message(const HevcError& e) {
  using K = HevcError::Kind;
  switch (e.kind) {
    case K::AllocationFailed: return "allocation failed";
    case K::InvalidNalUnit: return std::string("invalid NAL unit: ") + e.text;
    case K::InvalidBitstream: return std::string("invalid bitstream: ") + e.text;
    case K::Missing: return std::string("missing ") + e.text;
    case K::InvalidValue: return std::string("invalid ") + e.text + ": " + e.detail;
    case K::Cabac: return std::string("CABAC error: ") + e.text;
    case K::Unsupported: return std::string("unsupported: ") + e.text;
    case K::Decoding: return std::string("decoding error: ") + e.text;
  }
  // Reached only if kind holds a value outside its enumerators.
  return "decoding error";
}

}  // namespace avno::hevc
