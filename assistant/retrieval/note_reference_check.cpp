/*
 * Judges the form of a note's document ID and citation labels from the text alone, without looking
 * at any file. Checks run in a fixed order and stop at the first broken rule, whose wording is
 * returned, so reordering them changes which message a doubly wrong reference gets. The reference
 * check relies on the document ID check for its ID and on one shared label check for the title,
 * collection label and section.
 */
#include "assistant/retrieval/note_reference_check.h"

#include "assistant/retrieval/citation_label.h"
#include "assistant/retrieval/sha256_text.h"
#include "libs/core/utf8.h"
#include "libs/json/uuid.h"

namespace avno::retrieval {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Letter case is ignored for ASCII only, so "FILE:" and "File:" match too.
bool starts_with_file_scheme(std::string_view id) {
  constexpr std::string_view kFile = "file:";
  if (id.size() < kFile.size()) return false;
  for (std::size_t i = 0; i < kFile.size(); ++i) {
    char c = id[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kFile[i]) return false;
  }
  return true;
}

std::expected<void, std::string> check_label_text(std::string_view value, std::string_view field) {
  // The limit counts bytes, not characters, and text made only of Unicode spaces counts as blank.
  if (value.size() > 4096 || core::trim_unicode_space(value).empty() || has_control_character(value)) {
    return std::unexpected(std::string(field) + " length or characters are invalid");
  }
  return {};
}

}  // namespace

std::expected<void, std::string> validate_document_id(std::string_view id) {
  if (id.empty() || id.size() > 4096) return std::unexpected(std::string("document ID length is outside the supported range"));
  if (has_control_character(id)) return std::unexpected(std::string("document ID contains a control character"));
  if (id.find('\\') != std::string_view::npos) {
    return std::unexpected(std::string("document ID contains an invalid path separator"));
  }
  // Without this test "c:/plan.md" would pass the loop below as the two plain components "c:" and
  // "plan.md".
  const bool drive = id.size() >= 3 && is_ascii_letter(id[0]) && id[1] == ':' && (id[2] == '/' || id[2] == '\\');
  if (id.front() == '/' || starts_with_file_scheme(id) || drive) {
    return std::unexpected(std::string("document ID must not be an absolute local path"));
  }
  for (std::size_t start = 0;;) {
    // When no slash is left, find returns npos and min turns it into the end of the ID. For "a/"
    // the second round starts at the end and yields an empty part, so a trailing slash is refused,
    // as is "a//b".
    const std::size_t end = std::min(id.find('/', start), id.size());
    const std::string_view part = id.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") {
      return std::unexpected(std::string("document ID contains an invalid path component"));
    }
    if (end == id.size()) break;
    start = end + 1;
  }
  return {};
}

std::expected<void, std::string> validate_note_citation_labels(const records::NoteSourceReference& reference) {
  auto uuid = json::Uuid::parse(reference.collection_id);
  if (!uuid) return std::unexpected(std::string("collection ID must be a UUID"));
  // Printing the parsed value and comparing refuses any other spelling the parser accepts, so a
  // collection has one ID text.
  if (uuid->to_string() != reference.collection_id) {
    return std::unexpected(std::string("collection ID must use canonical lowercase UUID form"));
  }
  // A missing label is fine, but one that is present must not be blank.
  if (reference.collection_label) {
    if (auto r = check_label_text(*reference.collection_label, "note collection label"); !r) return r;
  }
  if (auto r = validate_document_id(reference.document_id); !r) return r;
  if (!is_lowercase_sha256(reference.indexed_revision)) {
    return std::unexpected(std::string("revision must be a lowercase SHA-256 digest"));
  }
  if (auto r = check_label_text(reference.title, "note title"); !r) return r;
  if (reference.section) return check_label_text(*reference.section, "note section");
  return {};
}

}  // namespace avno::retrieval
