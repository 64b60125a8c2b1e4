/*
 * Computes SHA-256 digests and shard keys, and checks identifiers and text fields. A check returns
 * the first broken rule as an invalid_input error, and index_field_error turns that into
 * invalid_index for values read back from the index. validate_note_citation_labels chains the
 * single checks over one citation. Lengths are counted in bytes, and nothing is kept between
 * calls.
 */
#include "assistant/notes/notes_ids.h"

#include <openssl/evp.h>

#include "libs/core/utf8.h"
#include "libs/json/uuid.h"
#include "libs/log/panic.h"

namespace avno::assistant::notes {

std::string sha256_raw(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A digest that can't be computed is reported through panic, not through the return value.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len != 32) {
    panic("SHA-256 failed");
  }
  // The length is passed explicitly because a raw digest can contain zero bytes.
  return std::string(reinterpret_cast<const char*>(digest), len);
}

std::string sha256_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::string raw = sha256_raw(bytes);
  std::string out;
  out.reserve(64);
  for (unsigned char b : raw) {
    // The high four bits come first, so byte 0xBA becomes "ba".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string shard_folder_key(std::string_view document_folder, std::string_view revision_folder) {
  // Both halves are 32 bytes long, so no separator is needed: ("ab", "c") and ("a", "bc") hash
  // different pieces and give different keys.
  return sha256_raw(document_folder) + sha256_raw(revision_folder);
}

bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a UTF-8 byte of 0x80 or more would be negative without this cast and
    // would count as a control character.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8; C2 is always a lead byte.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

bool has_unsupported_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Skipping these three before the range test is the only difference from has_control.
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c < 0x20 || c == 0x7F) return true;
    // C2 85 (U+0085) is caught here while C2 A0 (U+00A0) is let through; a C2 at the very end has
    // no second byte to test.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool starts_with_file_scheme(std::string_view id) {
  if (id.size() < 5) return false;
  static constexpr std::string_view kFile = "file:";
  for (std::size_t i = 0; i < 5; ++i) {
    char c = id[i];
    // Folds ASCII upper case by hand, so "FILE:" matches as well and the locale plays no part.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kFile[i]) return false;
  }
  return true;
}

}  // namespace

NotesResult<void> validate_document_id(std::string_view id) {
  if (id.empty() || id.size() > 4096) return fail(NotesIndexError::invalid_input("document ID length is outside the supported range"));
  if (has_control(id)) return fail(NotesIndexError::invalid_input("document ID contains a control character"));
  if (id.find('\\') != std::string_view::npos) {
    return fail(NotesIndexError::invalid_input("document ID contains an invalid path separator"));
  }
  // The slash after the colon is part of the pattern: "c:/x.md" is refused, but "c:x.md" passes as
  // a relative name.
  const bool drive = id.size() >= 3 && is_ascii_letter(id[0]) && id[1] == ':' && (id[2] == '/' || id[2] == '\\');
  if (id.front() == '/' || starts_with_file_scheme(id) || drive) {
    return fail(NotesIndexError::invalid_input("document ID must not be an absolute local path"));
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = id.find('/', start);
    const std::string_view part = id.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // For "a/" the parts are "a" and then an empty one, because start equals the size, which
    // substr allows. A trailing slash therefore fails just as "a//b.md" does.
    if (part.empty() || part == "." || part == "..") {
      return fail(NotesIndexError::invalid_input("document ID contains an invalid path component"));
    }
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

NotesResult<void> collection_id_is_uuid(std::string_view id) {
  auto parsed = json::Uuid::parse(id);
  if (!parsed) return fail(NotesIndexError::invalid_input("collection ID must be a UUID"));
  // The parser also accepts other spellings, such as upper case or no hyphens. Comparing with the
  // printed form leaves one spelling per collection, so IDs can be compared as plain text.
  if (parsed->to_string() != id) {
    return fail(NotesIndexError::invalid_input("collection ID must use canonical lowercase UUID form"));
  }
  return {};
}

NotesResult<void> validate_revision(std::string_view revision) {
  bool ok = revision.size() == 64;
  for (char c : revision) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!ok) return fail(NotesIndexError::invalid_input("revision must be a lowercase SHA-256 digest"));
  return {};
}

bool is_valid_label_text(std::string_view value) {
  // The limit applies before trimming, so outer spaces count towards the 4096 bytes. An empty
  // value fails as blank.
  return value.size() <= 4096 && !core::trim_unicode_space(value).empty() && !has_control(value);
}

NotesResult<void> check_label_text(std::string_view value, std::string_view field) {
  if (!is_valid_label_text(value)) {
    return fail(NotesIndexError::invalid_input(std::string(field) + " length or characters are invalid"));
  }
  return {};
}

NotesIndexError index_field_error(NotesIndexError error) {
  if (error.kind == NotesIndexErrorKind::invalid_input) return NotesIndexError::invalid_index(std::move(error.detail));
  return NotesIndexError::invalid_index("index field is invalid");
}

// An absent label or section is skipped, but one that is present must pass the same text check as
// the title.
NotesResult<void> validate_note_citation_labels(const NoteCitationFields& f) {
  if (auto r = collection_id_is_uuid(f.collection_id); !r) return r;
  if (f.collection_label) {
    if (auto r = check_label_text(*f.collection_label, "note collection label"); !r) return r;
  }
  if (auto r = validate_document_id(f.document_id); !r) return r;
  if (auto r = validate_revision(f.indexed_revision); !r) return r;
  if (auto r = check_label_text(f.title, "note title"); !r) return r;
  if (f.section) return check_label_text(*f.section, "note section");
  return {};
}

}  // namespace avno::assistant::notes
