/*
 * Matches header names by folding only A to Z, whatever the locale, and hands out a value only
 * when all its bytes are tabs or printable ASCII.
 */
#include "shell/invocation.h"

#include <algorithm>

namespace avno::shell {
namespace {

bool same_ascii_case_insensitive(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool readable(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u <= 0x7e);
  });
}

}  // namespace

std::optional<std::string_view> Headers::text(std::string_view name) const {
  for (const auto& [n, v] : entries_) {
    if (same_ascii_case_insensitive(n, name)) {
      // The first entry with this name decides: an unreadable value ends the search even if a
      // later duplicate is readable, and contains still answers true.
      if (!readable(v)) return std::nullopt;
      return std::string_view(v);
    }
  }
  return std::nullopt;
}

bool Headers::contains(std::string_view name) const {
  return std::ranges::any_of(entries_, [&](const auto& e) { return same_ascii_case_insensitive(e.first, name); });
}

}  // namespace avno::shell
