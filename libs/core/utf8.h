// UTF-8 checking that reports where a byte string stops being well-formed UTF-8.
// Pure functions; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace avno::core {

struct Utf8Error {
  std::size_t valid_up_to = 0;               // bytes before the fault are well-formed
  std::optional<std::size_t> error_length;   // 1 to 3: the ill-formed sequence; none: cut off at the end

  // "invalid utf-8 sequence of {} bytes from index {}" or "incomplete utf-8 byte sequence from
  // index {}".
  std::string text() const;
  bool operator==(const Utf8Error&) const = default;
};

// Nothing when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF),
// else where and how it fails.
std::expected<void, Utf8Error> check_utf8(std::span<const std::uint8_t> bytes);

// `bytes` as text when well-formed, else the fault.
std::expected<std::string, Utf8Error> utf8_text(std::span<const std::uint8_t> bytes);

// A view of the bytes of `text`.
// Trims Unicode white space (the White_Space property, in UTF-8) at both ends.
std::string_view trim_unicode_space(std::string_view text);

// The byte length of the White_Space character that `text` begins with; 0 when it begins with
// none (or is empty).
std::size_t leading_unicode_space(std::string_view text);

inline std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace avno::core
