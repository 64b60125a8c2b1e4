/*
 * Trims and cuts text, and decides how much of a growing buffer can be passed on. The trimming
 * functions return views into the caller's text, which must outlive them. take_emittable_text and
 * drain_utf8 consume their first argument and leave in it only what must wait for more input, and
 * `flush` tells them that none will come.
 */
#include "assistant/llm/text_ops.h"

#include <algorithm>
#include <cctype>

#include "libs/core/utf8.h"

namespace avno::llm {
namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// UTF-8 continuation bytes have the form 10xxxxxx. The end of the text, or a position past it,
// counts as a boundary.
bool is_char_boundary(std::string_view s, std::size_t pos) {
  return pos >= s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}

}  // namespace

std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// Only '\n' is removed, so a carriage return or a space stops the trimming.
std::string_view trim_leading_newlines(std::string_view text) {
  while (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  return text;
}

std::string_view trim_trailing_newlines(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

std::string_view trim_trailing_punctuation(std::string_view text) {
  static constexpr std::string_view kCjkMarks[] = {"\u3002", "\uFF01", "\uFF1F", "\u3001",
                                                   "\uFF0C"};
  for (;;) {
    if (!text.empty()) {
      const char c = text.back();
      // The bounds leave out spaces, control characters and bytes of multi-byte characters,
      // whether char is signed or not.
      if (c > 0x20 && c < 0x7F && !std::isalnum(static_cast<unsigned char>(c))) {
        text.remove_suffix(1);
        continue;
      }
    }
    bool cut = false;
    for (auto mark : kCjkMarks) {
      if (text.ends_with(mark)) {
        text.remove_suffix(mark.size());
        cut = true;
        break;
      }
    }
    if (!cut) return text;
  }
}

// Splits at each closing marker and keeps what precedes the first opening marker in each piece:
// "a<|channel>b<channel|>c" gives "ac". A section left open drops the rest of the text, and a
// closing marker without an opening one is simply removed. The result is appended, so `out` keeps
// its earlier content.
void strip_channel_sections(std::string_view text, std::string& out) {
  static constexpr std::string_view kOpen = "<|channel>";
  static constexpr std::string_view kClose = "<channel|>";
  for (;;) {
    const auto close = text.find(kClose);
    const std::string_view piece = text.substr(0, close);
    out.append(piece.substr(0, piece.find(kOpen)));
    if (close == std::string_view::npos) return;
    text.remove_prefix(close + kClose.size());
  }
}

std::string strip_thought_channels(std::string_view text) {
  std::string out;
  strip_channel_sections(text, out);
  return out;
}

// Finds the longest unfinished start of `stop` that `generated` ends with, in bytes: for "</s>"
// and "hi</" it is 2. `best` carries the result from one stop to the next, and `skip` leaves out
// that many of the shortest prefixes, the empty one first.
std::size_t stop_prefix_overlap(std::string_view stop, std::string_view generated,
                                std::size_t skip, std::size_t best) {
  std::size_t chars = 0;
  for (std::size_t r = 0; r < stop.size(); ++r) {
    if (!is_char_boundary(stop, r)) continue;
    if (chars++ < skip) continue;
    if (generated.size() >= r && generated.ends_with(stop.substr(0, r)) && r >= best) best = r;
  }
  return best;
}

EmittableText take_emittable_text(std::string& unsent, const std::vector<std::string>& stops,
                                  bool flush) {
  EmittableText out;
  std::size_t earliest = std::string::npos;
  for (const auto& stop : stops) {
    if (stop.empty()) continue;
    // npos is the largest value, so stops that are not found never win the minimum.
    earliest = std::min(earliest, unsent.find(stop));
  }
  if (earliest != std::string::npos) {
    if (earliest > 0) out.text = unsent.substr(0, earliest);
    // The stop and everything after it are dropped, not kept for the next call.
    unsent.clear();
    out.stop_found = true;
    return out;
  }
  // Text that may be the start of a stop is held back: with stop "</s>", "hi</" emits "hi" and
  // keeps "</". On flush nothing can complete it, so it is released.
  std::size_t hold = 0;
  if (!flush) {
    for (const auto& stop : stops) {
      if (!stop.empty()) hold = stop_prefix_overlap(stop, unsent, 1, hold);
    }
  }
  if (unsent.size() > hold) {
    out.text = unsent.substr(0, unsent.size() - hold);
    unsent.erase(0, unsent.size() - hold);
  }
  return out;
}

// Moves complete characters to `text` and replaces malformed bytes with U+FFFD. A character split
// between two calls stays in `bytes` until its remaining bytes arrive.
void drain_utf8(std::string& bytes, std::string& text, bool flush) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::string_view rest = std::string_view(bytes).substr(pos);
    auto checked = core::check_utf8(core::text_bytes(rest));
    if (checked) {
      text.append(rest);
      pos = bytes.size();
      break;
    }
    text.append(rest.substr(0, checked.error().valid_up_to));
    pos += checked.error().valid_up_to;
    if (!checked.error().error_length) {  // cut off at the end: wait for the next bytes
      if (!flush) break;
      text.append("\uFFFD");
      pos = bytes.size();
      break;
    }
    text.append("\uFFFD");
    // Skips just the malformed bytes and checks again from there, so valid text after them
    // survives. The minimum keeps `pos` within the buffer for the erase below.
    pos += std::min(*checked.error().error_length, bytes.size() - pos);
  }
  bytes.erase(0, pos);
}

bool is_valid_utf8(std::string_view text) { return core::check_utf8(core::text_bytes(text)).has_value(); }

}  // namespace avno::llm
