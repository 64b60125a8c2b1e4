#pragma once
// UUIDs as records hold them: 16 bytes in text order. Read from four text forms (32 digits,
// hyphenated 8-4-4-4-12, hyphenated in braces, "urn:uuid:" + hyphenated; digits and prefix in
// either case), always written as 36 lower-case hyphenated characters.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace avno::json {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // On failure the reason reads "invalid length: found <n>", "invalid group count: expected 5,
  // found <n>", "invalid group length in group <g>: expected <e>, found <f>" or
  // "invalid character: found `<c>` at <i>".
  static std::expected<Uuid, std::string> parse(std::string_view text);
  std::string to_string() const;
  bool is_nil() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace avno::json
