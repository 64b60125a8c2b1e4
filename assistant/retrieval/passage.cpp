/*
 * Cleans source text, records byte spans of it and reads those spans back. Span offsets count
 * bytes of the cleaned text, so passage_from_locator cleans the source again before it slices, and
 * the digests then show whether the same bytes came out. full_text_passage does no cleaning
 * itself: it measures and hashes the text exactly as given.
 */
#include "assistant/retrieval/passage.h"

#include "assistant/retrieval/citation_label.h"
#include "assistant/retrieval/note_reference_check.h"
#include "assistant/retrieval/sha256_text.h"
#include "libs/core/utf8.h"
#include "libs/json/uuid.h"

namespace avno::retrieval {
namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_char_boundary(std::string_view text, std::size_t at) {
  // Both ends of the text count as boundaries. An offset past the end passes as well, so callers
  // check the range themselves.
  return at == 0 || at >= text.size() || !is_continuation_byte(text[at]);
}

bool valid_locator(const records::PassageLocator& locator) {
  if (const auto* pack = std::get_if<records::PackPassageLocator>(&locator.locator)) {
    return !pack->dataset_id.empty() && pack->dataset_id.size() <= 256 && is_lowercase_sha256(pack->revision_sha256);
  }
  const auto& note = std::get<records::NotePassageLocator>(locator.locator);
  return json::Uuid::parse(note.collection_id).has_value() && validate_document_id(note.document_id).has_value() &&
         is_lowercase_sha256(note.indexed_revision) && is_lowercase_sha256(note.shard_sha256);
}

}  // namespace

std::string sanitize_source_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string line;
  // Line ends: CR LF and a lone CR both end a line.
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // CR LF is taken as one line end; "a\r\n\r\nb" gives the lines "a", "" and "b".
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(std::move(line));
      // A moved-from string has an unspecified value, so it is emptied before the next line is
      // gathered.
      line.clear();
    } else {
      line += c;
    }
  }
  // Only an unterminated last line is left here; a final line end adds no empty line.
  if (!line.empty()) lines.push_back(std::move(line));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += neutralize_context_marker_line_b(lines[i]);
  }
  // Trimming comes last, so the guard sees each line with its indentation, and offset 0 is the
  // first byte kept.
  return std::string(core::trim_unicode_space(out));
}

bool validate_included_passage(const records::IncludedPassage& passage) {
  if (passage.cleaning_version != kCleaningVersion) return false;
  if (passage.spans.empty() || passage.spans.size() > kMaxSpans) return false;
  if (!valid_locator(passage.locator)) return false;
  std::uint32_t previous_end = 0;
  for (const auto& span : passage.spans) {
    if (span.start_utf8 >= span.end_utf8 || span.end_utf8 > kMaxSpanEnd) return false;
    if (!is_lowercase_sha256(span.text_sha256)) return false;
    // Spans may touch but not overlap or go back: 0-5 then 5-9 passes, 0-5 then 4-9 fails.
    if (span.start_utf8 < previous_end) return false;
    previous_end = span.end_utf8;
  }
  return true;
}

std::optional<std::vector<std::string>> passage_from_locator(const records::IncludedPassage& passage,
                                                             std::string_view source_text) {
  if (!validate_included_passage(passage) || source_text.size() > kMaxSpanSourceBytes) return std::nullopt;
  const std::string cleaned = sanitize_source_text(source_text);
  std::vector<std::string> texts;
  for (const auto& span : passage.spans) {
    // Cleaning can shorten the text, so the range is checked against the cleaned size, and before
    // the boundary test, which accepts offsets past the end.
    if (span.end_utf8 > cleaned.size()) return std::nullopt;
    if (!is_char_boundary(cleaned, span.start_utf8) || !is_char_boundary(cleaned, span.end_utf8)) return std::nullopt;
    std::string piece = cleaned.substr(span.start_utf8, span.end_utf8 - span.start_utf8);
    // One mismatch discards the whole result; callers never get part of the spans.
    if (sha256_hex(piece) != span.text_sha256) return std::nullopt;
    texts.push_back(std::move(piece));
  }
  return texts;
}

std::expected<records::IncludedPassage, KnowledgeError> full_text_passage(const records::PassageLocator& locator,
                                                                          std::string_view text) {
  // Keeps the cast to 32 bits below lossless.
  if (text.size() >= (std::uint64_t{1} << 32)) {
    return std::unexpected(KnowledgeError::InvalidInput("included passage is too large"));
  }
  records::PassageSpan span{0, static_cast<std::uint32_t>(text.size()), sha256_hex(text)};
  return records::IncludedPassage{locator, kCleaningVersion, {std::move(span)}};
}

std::string_view cut_at_char_boundary(std::string_view text, std::uint64_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Here max_bytes is below text.size(), so text[at] is in range. For "a\xC3\xA9" and 2, byte 2 is
  // a continuation byte, so the cut moves to 1 and leaves "a".
  std::size_t at = static_cast<std::size_t>(max_bytes);
  while (at > 0 && is_continuation_byte(text[at])) --at;
  return text.substr(0, at);
}

}  // namespace avno::retrieval
