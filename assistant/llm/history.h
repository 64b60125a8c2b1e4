// Clean-up of an earlier assistant reply before it goes back into a prompt's history.
#pragma once

#include <string>
#include <string_view>

namespace avno::llm {

// The reply without NUL bytes, without reasoning blocks ("<think>" ... "</think>") and to-do list
// blocks ("<todo_list>" ... "</todo_list>"; tags match in any ASCII letter case, blocks nest, an
// unclosed block drops the rest, a stray closing tag is removed), trimmed at both ends of Unicode
// white space (U+0085 excepted). Pure; always a fresh copy.
std::string strip_history_blocks(std::string_view text);

}  // namespace avno::llm
