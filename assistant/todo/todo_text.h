// Text helpers shared by the to-do language code: full Unicode lower-casing and splitting at
// Unicode white space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace avno::todo {

// Full Unicode lower-casing in the root locale; invalid UTF-8 becomes U+FFFD.
std::string lower_case(std::string_view text);

// Unicode White_Space.
bool is_white_space_char(char32_t c);

// True when the code point at `i` (UTF-8) is Unicode white space; `length` receives its size.
bool white_space_at(std::string_view text, std::size_t i, std::size_t& length);

// The runs between Unicode white space, in order; empty runs are not returned.
std::vector<std::string_view> split_white_space(std::string_view text);

// `text` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace avno::todo
