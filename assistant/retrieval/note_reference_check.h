#pragma once
// The checks a note citation passes before it is shown or stored: the syntax of a note's
// document ID and the labels of a note reference. The notes index applies the same rules to
// its own files; this is the grounded-answer side. Pure.

#include <expected>
#include <string>
#include <string_view>

#include "assistant/records/source_records.h"

namespace avno::retrieval {

// 1 to 4096 bytes, no control character, no backslash, not absolute ("/", "file:", "c:/"), and
// every "/"-separated component non-empty and neither "." nor "..". Error: the rule broken.
std::expected<void, std::string> validate_document_id(std::string_view id);

// Collection ID in canonical lowercase UUID form, labels plain (at most 4096 bytes, not blank,
// no control character), the document ID as above, the revision a lowercase SHA-256 digest.
// Error: the first rule broken, in words.
std::expected<void, std::string> validate_note_citation_labels(const records::NoteSourceReference& reference);

}  // namespace avno::retrieval
