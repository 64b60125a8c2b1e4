/*
 * Turns untrusted text into one-line citation labels and stops source or model lines from passing
 * for block markers. Both jobs start from the byte scan in control_length, which sees control
 * characters in their one-byte and two-byte UTF-8 forms. normalize_citation_label builds on the
 * replacement step and citation_title on the label step, so a bad title or section comes back as
 * an error. The marker guards put a tag in front of a line and keep its text.
 */
#include "assistant/retrieval/citation_label.h"

#include "libs/core/utf8.h"

namespace avno::retrieval {
namespace {

// The byte length of the control character at `text[i]` (0 when there is none). U+0080 to
// U+009F are the two-byte sequences C2 80 to C2 9F.
std::size_t control_length(std::string_view text, std::size_t i, bool keep_tab) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x20) return keep_tab && b == '\t' ? 0 : 1;
  if (b == 0x7F) return 1;
  // C2 also leads printable characters such as U+00A9 (C2 A9), so the second byte decides; a C2
  // that ends the text counts as no control character.
  if (b == 0xC2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

}  // namespace

std::string replace_control_characters(std::string_view text, bool keep_tab) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = control_length(text, i, keep_tab)) {
      out += ' ';
      // A two-byte control such as C2 85 is skipped whole and leaves one space, so no stray 85
      // byte stays behind.
      i += n;
    } else {
      out += text[i++];
    }
  }
  return out;
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (control_length(text, i, false)) return true;
  }
  return false;
}

std::expected<std::string, KnowledgeError> normalize_citation_label(std::string_view text,
                                                                    std::string_view label_name) {
  const std::string spaced = replace_control_characters(text);
  std::string out;
  std::string_view rest = spaced;
  bool pending_space = false;
  while (!rest.empty()) {
    if (const std::size_t n = core::leading_unicode_space(rest)) {
      // A space is only noted here and written before the next visible byte, so leading and
      // trailing runs vanish: "  a \t b " gives "a b".
      pending_space = !out.empty();
      rest.remove_prefix(n);
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += rest.front();
    rest.remove_prefix(1);
  }
  if (out.empty()) {
    return std::unexpected(KnowledgeError::InvalidInput("citation " + std::string(label_name) + " must not be empty"));
  }
  return out;
}

std::expected<std::string, KnowledgeError> citation_title(std::string_view title,
                                                          const std::optional<std::string>& section) {
  auto t = normalize_citation_label(title, "Pack title");
  if (!t || !section) return t;
  auto s = normalize_citation_label(*section, "Pack section");
  // A section that is present but blank fails the whole title; only an absent one is left out.
  if (!s) return s;
  return *t + " \u2014 " + *s;
}

std::string neutralize_context_marker_line(std::string_view line) {
  if (line == kContextBeginMarker || line == kContextEndMarker) return "[source] " + std::string(line);
  return std::string(line);
}

std::string neutralize_context_marker_line_b(std::string_view line) {
  std::string out = replace_control_characters(line, /*keep_tab=*/true);
  // Cleaning comes first, so a marker hidden behind a leading control byte now follows a space and
  // is still found.
  std::string_view rest = out;
  while (const std::size_t n = core::leading_unicode_space(rest)) rest.remove_prefix(n);
  if (rest.starts_with(kContextBeginMarker) || rest.starts_with(kContextEndMarker)) return "[source] " + out;
  return out;
}

std::string neutralize_source_marker_line(std::string_view line) {
  if (line == kSourcesV2BeginMarker || line == kSourcesV2EndMarker || line == kSourcesV1BeginMarker ||
      line == kSourcesV1EndMarker) {
    return "[model] " + std::string(line);
  }
  return std::string(line);
}

}  // namespace avno::retrieval
