/*
 * Turns one parsed metadata row into a hit that can be shown and cited, or refuses it with an
 * InvalidPack error. pack_hit_from_row drives the rest: it checks the raw title and length,
 * rebuilds the address from the raw title and section, and only then makes the display labels and
 * the cleaned text. The address therefore follows the stored title even where the label differs
 * from it. Nothing here keeps state between calls.
 */
#include "assistant/retrieval/pack_rows.h"

#include <vector>

#include <fmt/format.h>

#include "assistant/retrieval/citation_label.h"
#include "assistant/retrieval/source_url.h"
#include "libs/core/utf8.h"

namespace avno::retrieval {
namespace {

KnowledgeError rows_invalid(std::string text) { return KnowledgeError::InvalidPack(std::move(text)); }

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "\xC3\xA9" is two bytes but
// counts 1. The result is a character count for valid UTF-8 only.
std::size_t count_scalars(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A blank section counts as none, so the address gets no fragment for it; a kept one is returned
// untrimmed.
std::optional<std::string> kept_section(const std::optional<std::string>& section) {
  if (!section || core::trim_unicode_space(*section).empty()) return std::nullopt;
  return section;
}

// Line ends to "\n", control characters but the line feed to spaces, each line through the
// pack-text marker guard. Not trimmed.
std::string clean_pack_text(std::string_view raw) {
  // Line ends are unified first so that text after a lone CR also reaches the marker guard as a
  // line of its own: "a\r\nb\rc\td" becomes "a\nb\nc d".
  std::string unified;
  unified.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      unified += '\n';
    } else {
      unified += raw[i];
    }
  }
  std::string out;
  out.reserve(unified.size());
  std::string_view rest = unified;
  bool first = true;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (!first) out += '\n';
    first = false;
    // A line feed survives as the separator; within a line every control becomes a space.
    out += neutralize_context_marker_line(replace_control_characters(line));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);  // a final line feed ends the last line without starting one
  }
  return out;
}

}  // namespace

std::string encode_title_for_url(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // The cast to unsigned keeps c >> 4 within 0 to 15 for bytes above 0x7F.
    const auto c = static_cast<unsigned char>(ch == ' ' ? '_' : ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '/' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::expected<std::string, KnowledgeError> rebuild_source_url(std::string_view url_template, std::string_view title,
                                                              const std::optional<std::string>& section) {
  std::string url(url_template);
  // 7 is the length of "{title}". A template without the placeholder is used as it stands.
  if (const std::size_t at = url.find("{title}"); at != std::string::npos) {
    url.replace(at, 7, encode_title_for_url(title));
  }
  if (section) url += "#" + encode_title_for_url(*section);
  auto parsed = parse_absolute_url(url);
  if (!parsed) return std::unexpected(rows_invalid("reconstructed source URL is invalid: " + parsed.error()));
  if (parsed->scheme != "https" || parsed->host.empty()) {
    return std::unexpected(rows_invalid("reconstructed source URL must use HTTPS"));
  }
  return url;
}

std::expected<PackHit, KnowledgeError> pack_hit_from_row(const records::MetadataRow& row, std::uint64_t row_index,
                                                         float score, std::uint32_t max_chars,
                                                         std::string_view url_template, const std::string& stable_id,
                                                         const std::string& revision) {
  if (core::trim_unicode_space(row.title).empty()) return std::unexpected(rows_invalid("metadata title must not be empty"));
  // The limit applies to the raw passage, since the marker guard below can lengthen a line.
  if (count_scalars(row.text) > max_chars) {
    return std::unexpected(rows_invalid(fmt::format("metadata passage exceeds max_chars {}", max_chars)));
  }
  const std::optional<std::string> section = kept_section(row.section);
  auto url = rebuild_source_url(url_template, row.title, section);
  if (!url) return std::unexpected(url.error());
  // A title such as "\x01" passes the blank test above but leaves no label, hence this second
  // refusal.
  auto title = normalize_citation_label(row.title, "title");
  if (!title) return std::unexpected(rows_invalid("metadata title is empty after sanitation"));
  std::optional<std::string> section_label;
  // A section that yields no label is left out of the hit, yet its fragment stays in the address.
  if (section) {
    if (auto s = normalize_citation_label(*section, "section")) section_label = std::move(*s);
  }
  std::string text = clean_pack_text(row.text);
  // Tested after cleaning, when control characters have become spaces, so a passage made only of
  // those is refused too.
  if (core::trim_unicode_space(text).empty()) return std::unexpected(rows_invalid("metadata passage must not be empty"));
  PackHit hit;
  hit.text = std::move(text);
  hit.title = std::move(*title);
  hit.source_url = std::move(*url);
  hit.locator.locator = records::PackPassageLocator{stable_id, revision, row_index};
  hit.section = std::move(section_label);
  hit.score = score;
  return hit;
}

}  // namespace avno::retrieval
