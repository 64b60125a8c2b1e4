#include "assistant/llm/history.h"

#include <array>
#include <cstdint>
#include <vector>

namespace avno::llm {
namespace {

enum class Block { think, todo_list };

struct Tag {
  std::string_view text;
  Block block;
  bool opening;
};

constexpr std::array<Tag, 4> kTags = {{
    {"<think>", Block::think, true},
    {"</think>", Block::think, false},
    {"<todo_list>", Block::todo_list, true},
    {"</todo_list>", Block::todo_list, false},
}};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is lowered, so tags in the table must be lower case. `at` must not exceed the
// text's size, or the subtraction wraps.
bool starts_with_tag(std::string_view text, size_t at, std::string_view tag) {
  if (tag.size() > text.size() - at) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    if (ascii_lower(text[at + i]) != tag[i]) return false;
  }
  return true;
}

bool is_trimmed_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

// Decodes the code point at `at` (no validation beyond lengths); returns its length, 0 on a
// malformed sequence.
size_t decode_at(std::string_view s, size_t at, uint32_t& cp) {
  const auto lead = static_cast<unsigned char>(s[at]);
  size_t n = lead < 0x80         ? 1
             : (lead >> 5) == 6  ? 2
             : (lead >> 4) == 14 ? 3
             : (lead >> 3) == 30 ? 4
                                 : 0;
  if (n == 0 || n > s.size() - at) return 0;
  // The mask keeps the lead byte's payload bits. For C2 A0, n is 2 and the mask 0x1F, giving 0x02;
  // the next byte adds 0x20, which makes 0xA0, a no-break space.
  cp = n == 1 ? lead : lead & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[at + i]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  return n;
}

std::string_view trim_spaces(std::string_view s) {
  size_t begin = 0;
  uint32_t cp = 0;
  while (begin < s.size()) {
    const size_t n = decode_at(s, begin, cp);
    if (n == 0 || !is_trimmed_space(cp)) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const size_t n = decode_at(s, start, cp);
    // The character must fill the bytes up to `end` exactly; otherwise the tail is malformed and
    // stays.
    if (n != end - start || !is_trimmed_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace

std::string strip_history_blocks(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  // NULs go first, so a tag with one inside it is still recognised.
  for (char c : text) {
    if (c != '\0') clean.push_back(c);
  }
  std::string out;
  std::vector<Block> open;
  size_t segment = 0;
  for (size_t i = 0; i < clean.size(); ++i) {
    if (clean[i] != '<') continue;
    for (const Tag& tag : kTags) {
      if (!starts_with_tag(clean, i, tag.text)) continue;
      if (open.empty()) out.append(clean, segment, i - segment);
      if (tag.opening) {
        // A closing tag that does not match the innermost open block closes nothing, though the
        // tag itself is dropped.
        open.push_back(tag.block);
      } else if (!open.empty() && open.back() == tag.block) {
        open.pop_back();
      }
      segment = i + tag.text.size();
      // The loop's increment then lands on the first character after the tag.
      i = segment - 1;
      break;
    }
  }
  // A block left open drops the rest of the text. In "a<think>x</think>b" the block closes,
  // `segment` is 17, and "b" is added to give "ab".
  if (open.empty()) out.append(clean, segment, std::string::npos);
  return std::string(trim_spaces(out));
}

}  // namespace avno::llm
