/*
 * Turns an error's kind into a short code and a log line, and builds three overflow errors of kind
 * invalid_index with fixed details. Both switches have no default, so a compiler that warns about
 * unhandled enumerators can point at a newly added kind.
 */
#include "assistant/notes/notes_index_error.h"

namespace avno::assistant::notes {

std::string_view NotesIndexError::code() const {
  switch (kind) {
    case NotesIndexErrorKind::invalid_input: return "invalid_input";
    case NotesIndexErrorKind::invalid_index: return "invalid_index";
    case NotesIndexErrorKind::incompatible_index: return "incompatible_index";
    case NotesIndexErrorKind::not_ready: return "not_ready";
    case NotesIndexErrorKind::collection_too_large: return "collection_too_large";
    case NotesIndexErrorKind::io: return "io";
    case NotesIndexErrorKind::json: return "json";
  }
  // Reached only when kind holds a value outside the enumerators; such an error then reports as
  // io, which is also the struct's default kind.
  return "io";
}

std::string NotesIndexError::text() const {
  switch (kind) {
    case NotesIndexErrorKind::invalid_input: return "invalid Notes input: " + detail;
    case NotesIndexErrorKind::invalid_index: return "invalid Notes index: " + detail;
    // This kind and not_ready print fixed sentences, since their factories leave the detail empty.
    case NotesIndexErrorKind::incompatible_index: return "incompatible Notes index contract";
    case NotesIndexErrorKind::not_ready: return "Notes collection is not ready";
    case NotesIndexErrorKind::collection_too_large: return "Notes collection is too large: " + detail;
    case NotesIndexErrorKind::io: return "Notes index I/O failed: " + detail;
    case NotesIndexErrorKind::json: return "Notes index JSON failed: " + detail;
  }
  return detail;
}

NotesIndexError shard_vector_overflow_error() { return NotesIndexError::invalid_index("shard vector byte length overflow"); }
NotesIndexError collection_source_overflow_error() {
  return NotesIndexError::invalid_index("collection source byte count overflow");
}
NotesIndexError collection_chunk_count_overflow_error() {
  return NotesIndexError::invalid_index("collection chunk count overflow");
}

}  // namespace avno::assistant::notes
