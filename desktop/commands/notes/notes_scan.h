#pragma once
// The walk of one collection folder that lists its notes: depth-first, metadata only (no note
// is opened), dot names and links never followed, only regular files with a note extension
// counted. Limits: 250000 entries, 20000 notes, 128 MiB of notes, 2 MiB per note (larger notes
// are left out). Blocking; reads only the cancellation counter; any thread.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/commands/notes/notes_errors.h"

namespace avno::desktop::notes {

inline constexpr std::uint64_t kMaxScanEntries = 250000;
inline constexpr std::size_t kMaxCollectionNotes = 20000;
inline constexpr std::uint64_t kMaxCollectionBytes = 134217728;

struct ScannedNote {
  std::string document_id;
  std::uint64_t source_size = 0;
  std::optional<std::int64_t> source_modified_at_ms;
  friend bool operator==(const ScannedNote&, const ScannedNote&) = default;
};

// A note-named entry the scan left out, with why (for logs and tests; the scan still succeeds).
struct ScanSkip {
  std::string path;    // below the root, joined with "/"
  std::string reason;  // "symbolic link", "not a regular file", "larger than 2 MiB", "invalid document ID"
  friend bool operator==(const ScanSkip&, const ScanSkip&) = default;
};

struct ScanCancellation {
  const std::atomic<std::uint64_t>* counter = nullptr;
  std::uint64_t expected = 0;
};

// The notes in ascending byte order of their document ID. Errors: cancelled,
// source_unavailable, collection_too_large (entries, notes or content). `skipped`, when given,
// receives the left-out entries that carry a note extension, and every link.
NotesCommandResult<std::vector<ScannedNote>> scan_notes_folder(std::string_view root,
                                                               std::optional<ScanCancellation> cancellation = {},
                                                               std::vector<ScanSkip>* skipped = nullptr);

}  // namespace avno::desktop::notes
