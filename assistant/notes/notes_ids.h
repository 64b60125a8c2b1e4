#pragma once
// Identifiers of the notes index and the checks every identifier and text field passes.
//
// A collection ID is a canonical lower-case UUID; a document ID is the note's path below its
// collection root joined with "/"; a revision and a document folder name are SHA-256 hex
// digests (of the note's bytes and of the document ID). Every check fails with kind
// invalid_input and the detail named in its comment. Pure; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "assistant/notes/notes_index_error.h"

namespace avno::assistant::notes {

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);
// The 32-byte SHA-256 digest of the bytes.
std::string sha256_raw(std::string_view bytes);
// The 64-byte shard key: SHA-256 of the document folder name, then of the revision folder name.
std::string shard_folder_key(std::string_view document_folder, std::string_view revision_folder);

// Length 1..4096, no control character, no backslash, not absolute ("/", "file:", "c:/"), and
// no empty, "." or ".." component; the detail names the first rule broken.
NotesResult<void> validate_document_id(std::string_view id);
// "collection ID must be a UUID" / "collection ID must use canonical lowercase UUID form".
NotesResult<void> collection_id_is_uuid(std::string_view id);
// "revision must be a lowercase SHA-256 digest".
NotesResult<void> validate_revision(std::string_view revision);
// At most 4096 bytes, not blank, no control character; "<field> length or characters are invalid".
NotesResult<void> check_label_text(std::string_view value, std::string_view field);
bool is_valid_label_text(std::string_view value);
// A character below U+0020 other than tab, line feed and carriage return, or U+007F..U+009F.
bool has_unsupported_control(std::string_view text);
// Any character below U+0020 or from U+007F to U+009F (text is UTF-8).
bool has_control(std::string_view text);

// A field check that failed on a value read from the index: invalid_input keeps its detail as
// invalid_index; any other error becomes "index field is invalid".
NotesIndexError index_field_error(NotesIndexError error);

// The fields of a note citation, checked in order: collection ID, label, document ID, revision,
// title, section.
struct NoteCitationFields {
  std::string_view collection_id;
  std::optional<std::string_view> collection_label;
  std::string_view document_id;
  std::string_view indexed_revision;
  std::string_view title;
  std::optional<std::string_view> section;
};
NotesResult<void> validate_note_citation_labels(const NoteCitationFields& fields);

}  // namespace avno::assistant::notes
