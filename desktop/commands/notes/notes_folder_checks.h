#pragma once
// The checks that keep Notes inside the folders the user picked and away from its own storage.
//
// A folder's identity is its canonical path (links resolved). Paths are compared by whole
// components, byte for byte: letter case matters, and Notes2 is not inside Notes. A note is
// read through an open handle whose own final path must lie inside the collection root, so a
// link leading outside is refused; only regular files are read (a FIFO or device never blocks).
// Blocking (run on the blocking pool); no shared state; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/commands/notes/notes_errors.h"
#include "desktop/records/notes_registry_records.h"

namespace avno::desktop::notes {

inline constexpr std::size_t kMaxNoteBytes = 2097152;

struct NoteDocument {
  std::filesystem::path path;  // the root joined with the document ID (not the resolved path)
  std::string content;         // the file's bytes, not decoded
  std::string document_id;
  std::uint64_t source_size = 0;
  std::optional<std::int64_t> source_modified_at_ms;
  std::filesystem::path final_path;  // the file actually read (links resolved), inside the root
};

// The canonical path of a picked folder; refuses files and links (even to a folder).
NotesCommandResult<std::string> check_collection_folder(std::string_view folder);
// Whether the registered root still resolves to itself.
bool source_folder_unchanged(std::string_view registered_root);
// Refuses a folder inside, equal to or around the notes index folder.
NotesCommandResult<void> check_outside_notes_storage(std::string_view canonical_folder,
                                                     const std::filesystem::path& index_folder);
// duplicate / nested against the registered roots, in registry order; touches no file.
NotesCommandResult<void> check_collection_overlap(const std::vector<RegisteredCollection>& registered,
                                                  std::string_view canonical_folder);
// Extension "md" or "markdown", ASCII case-insensitive.
bool is_note_file(const std::filesystem::path& path);
// The path below the root joined with "/", when it is a valid document ID.
std::optional<std::string> note_document_id(const std::filesystem::path& root, const std::filesystem::path& path);
// One note, at most 2 MiB, proven inside the root and unchanged while it was read.
NotesCommandResult<NoteDocument> read_note_document(std::string_view root, std::string_view document_id);

// Whole components equal, byte for byte.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace avno::desktop::notes
