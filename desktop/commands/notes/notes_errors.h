/*
 * Pairs codes with their messages in compile-time constants and turns them into results. A command
 * returns `fail(...)` with either a constant or a finished CommandError, and both convert to the
 * error side of whatever NotesCommandResult it returns. Several constants share one code, so code
 * that must tell them apart has only the message to go by.
 */
#pragma once
// The vocabulary of notes failures: every notes command fails with one of these fixed codes and
// messages. The OS or JSON error behind a failure never reaches a message; an index error keeps
// its own text only for `collection_too_large`. Pure; any thread.

#include <expected>
#include <string_view>

#include "assistant/notes/notes_index_error.h"
#include "desktop/records/command_error.h"
#include "libs/json/error.h"

namespace avno::desktop::notes {

// Holds views only, so a constant costs no allocation; both must refer to text that outlives the
// object, as the string literals below do.
struct FixedNotesError {
  std::string_view code;
  std::string_view message;
  // The message is copied into a string here, so the error does not depend on this object.
  CommandError make() const { return CommandError::named(code, std::string(message)); }
};

// Holds either the value or the error; test it before reading the value.
template <class T>
using NotesCommandResult = std::expected<T, CommandError>;
// Returns the bare unexpected error, without a value type, so the same call fits a result of bool,
// void or a document.
inline std::unexpected<CommandError> fail(const FixedNotesError& e) { return std::unexpected(e.make()); }
// For errors built at run time or passed on from another call; pass an rvalue to avoid copying the
// strings.
inline std::unexpected<CommandError> fail(CommandError e) { return std::unexpected(std::move(e)); }

// Storage, owner lock and registry.
inline constexpr FixedNotesError kNotesUnavailable{"notes_unavailable", "Notes are unavailable because local storage could not be initialized"};
inline constexpr FixedNotesError kNotesInUse{"notes_in_use", "Your Notes is already open in another Avno instance"};
// Shares the code "io" with the index error from `notes_error_code`, but the message differs.
inline constexpr FixedNotesError kStorageIo{"io", "Notes storage operation failed"};
inline constexpr FixedNotesError kInvalidStoragePath{"invalid_path", "Notes storage path is invalid"};
inline constexpr FixedNotesError kRegistryId{"registry", "Notes registry collection ID is invalid"};
inline constexpr FixedNotesError kInvalidRegistry{"invalid_registry", "The Notes registry is invalid"};
inline constexpr FixedNotesError kIncompatibleRegistry{"incompatible_registry", "This version of Avno cannot use the existing Notes registry"};
inline constexpr FixedNotesError kRegistryJson{"json", "The Notes registry could not be written"};
inline constexpr FixedNotesError kCollectionNotFound{"not_found", "Notes collection was not found"};
// Returned when a run finds that its epoch has moved on, before or after the model loads.
inline constexpr FixedNotesError kIndexingCancelled{"cancelled", "Notes indexing cancelled"};

// Collection size limits.
inline constexpr FixedNotesError kTooManyEntries{"collection_too_large", "The folder contains too many filesystem entries to scan"};
// The three size limits share one code, which an index error of that kind also uses.
inline constexpr FixedNotesError kTooManyNotes{"collection_too_large", "The folder contains too many notes to index"};
inline constexpr FixedNotesError kTooMuchContent{"collection_too_large", "The folder contains too much note content to index"};

// Folder checks.
inline constexpr FixedNotesError kChooseFolder{"invalid_folder", "Choose a Notes folder"};
inline constexpr FixedNotesError kNotAFolder{"invalid_folder", "Choose a folder, not a file"};
// Used when the resolved path is not valid UTF-8, even if the text that was picked is.
inline constexpr FixedNotesError kFolderNameUnsupported{"invalid_folder", "The selected folder name is not supported"};
// Covers both directions: a folder within the index folder and a folder that contains it.
inline constexpr FixedNotesError kFolderInsideStorage{"invalid_folder", "Choose a folder outside Avno's private Notes storage"};
inline constexpr FixedNotesError kFolderUnavailable{"unavailable", "The selected folder is unavailable"};
// The index path is not valid UTF-8; the next constant is for one that cannot be resolved.
inline constexpr FixedNotesError kStoragePathInvalid{"notes_storage", "Notes storage path is invalid"};
inline constexpr FixedNotesError kStoragePathUnavailable{"notes_storage", "Notes storage path is unavailable"};
// For the same folder registered twice, while the next constant is for a folder above or below a
// registered one.
inline constexpr FixedNotesError kDuplicateFolder{"duplicate", "That folder is already in Your Notes"};
inline constexpr FixedNotesError kNestedFolder{"nested", "Notes collection folders must not contain one another"};

// Reading one note.
inline constexpr FixedNotesError kInvalidDocumentId{"invalid_document", "Invalid note document ID"};
inline constexpr FixedNotesError kNotePathNotAllowed{"invalid_document", "Source note path is not allowed"};
// For a file that passes the size check at opening but yields more than the limit while it is
// read. One already over the limit at opening gets the next constant instead.
inline constexpr FixedNotesError kNoteTooLarge{"invalid_document", "Source note is too large"};
inline constexpr FixedNotesError kNoteNotSupported{"invalid_document", "Source note is not supported"};
inline constexpr FixedNotesError kNoteUnreadable{"source_io", "Source note could not be read"};
// Also used when the file no longer exists at opening, since a missing note is treated as a
// change.
inline constexpr FixedNotesError kNoteChangedWhileIndexing{"source_changed", "Source note changed while it was being indexed"};
inline constexpr FixedNotesError kSourceFolderUnreadable{"source_unavailable", "Notes source folder could not be read"};

// Texts of a collection's view.
inline constexpr std::string_view kSourceFolderUnavailableText = "Source folder is unavailable";
inline constexpr std::string_view kNoNotesText = "No supported non-empty UTF-8 notes were found";
// Worded differently from the `incompatible_index` command error, so a change to one does not
// carry over to the other.
inline constexpr std::string_view kRebuildText = "The local index needs to be rebuilt";
inline constexpr std::string_view kWatcherErrorText = "Changes cannot be watched automatically. Refresh this folder manually.";

// The command error of an index failure (consumed).
CommandError notes_error_code(assistant::notes::NotesIndexError error);
// invalid_registry; the parse failure is dropped.
CommandError invalid_registry_error(const json::Error& parse_failure);
CommandError notes_content_too_large_error();
// io "Notes storage operation failed"; the failure is dropped.
CommandError storage_io_error(std::error_code failure);

}  // namespace avno::desktop::notes
