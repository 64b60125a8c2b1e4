// The character classes that decide spacing around dictated text. Each takes one Unicode
// scalar value; pure, any thread.
#pragma once

namespace avno::voice {

bool is_white_space(char32_t c);
bool is_mark(char32_t c);            // combining marks and the two join controls
bool is_opening_mark(char32_t c);    // opening brackets and quotes, inverted ! and ?
bool is_closing_mark(char32_t c);    // closing brackets and quotes, sentence and clause punctuation
bool is_pictographic(char32_t c);    // emoji
bool is_currency(char32_t c);
bool is_joining_symbol(char32_t c);  // # + - / @ \ _ and the minus sign
bool is_no_space_script(char32_t c); // kana and CJK ideographs
bool is_numeric(char32_t c);

}  // namespace avno::voice
