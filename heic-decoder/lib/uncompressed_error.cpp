/*
 * Words an error by visiting its source variant, never its kind, so the detail shows only without
 * a wrapped error.
 */
#include "heic-decoder/lib/uncompressed_error.h"

namespace avno::heic {

std::string message(const UncompressedDecodeError& e) {
  return std::visit(
      [&e](const auto& s) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, std::monostate>)
          return e.detail;
        else
          return isobmff::message(s);
      },
      e.source);
}

}  // namespace avno::heic
