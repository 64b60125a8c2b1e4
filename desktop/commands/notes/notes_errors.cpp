/*
 * Maps index failures to the fixed codes and messages by their kind, and gives callers ready-made
 * errors for a few common failures whose cause is discarded.
 */
#include "desktop/commands/notes/notes_errors.h"

namespace avno::desktop::notes {

using assistant::notes::NotesIndexErrorKind;

// Taken by value so that the detail can be moved out instead of copied.
CommandError notes_error_code(assistant::notes::NotesIndexError error) {
  switch (error.kind) {
    case NotesIndexErrorKind::invalid_input: return CommandError::named("invalid_input", "Notes input is invalid");
    case NotesIndexErrorKind::invalid_index: return CommandError::named("invalid_index", "The Notes index is invalid");
    case NotesIndexErrorKind::incompatible_index:
      return CommandError::named("incompatible_index", "The Notes index needs to be rebuilt");
    case NotesIndexErrorKind::not_ready: return CommandError::named("not_ready", "The Notes collection is not ready");
    // The one kind whose detail reaches the user, so whoever creates such an error must word it
    // for display.
    case NotesIndexErrorKind::collection_too_large:
      return CommandError::named("collection_too_large", std::move(error.detail));
    case NotesIndexErrorKind::io: return CommandError::named("io", "The Notes index could not be accessed");
    case NotesIndexErrorKind::json: return CommandError::named("json", "The Notes index could not be read");
  }
  // Reached only when the kind matches none of the cases; such an error is reported like an I/O
  // failure.
  return CommandError::named("io", "The Notes index could not be accessed");
}

CommandError invalid_registry_error(const json::Error&) { return kInvalidRegistry.make(); }
CommandError notes_content_too_large_error() { return kTooMuchContent.make(); }
CommandError storage_io_error(std::error_code) { return kStorageIo.make(); }

}  // namespace avno::desktop::notes
