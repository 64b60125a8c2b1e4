#pragma once
// Four-character codes of box, item, reference and brand types, kept as their file bytes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace avno::isobmff {

struct FourCc {
  std::array<std::uint8_t, 4> bytes{};

  static constexpr FourCc of(std::string_view s) {
    FourCc c;
    for (std::size_t i = 0; i < 4 && i < s.size(); ++i) c.bytes[i] = static_cast<std::uint8_t>(s[i]);
    return c;
  }
  friend constexpr bool operator==(const FourCc&, const FourCc&) = default;
};

// The four bytes as text when they are valid UTF-8, else eight lower-case hex digits.
std::string to_text(const FourCc& code);
// "FourCc([109, 101, 116, 97])" for diagnostics.
std::string to_debug(const FourCc& code);

}  // namespace avno::isobmff
