#pragma once
// The process-wide registry of active notes index readers, so that a sweep of an index never
// removes shard folders a reader still uses. A reader registers for the whole index first,
// then narrows its lease to the shard keys it uses; dropping the lease releases it.
// Own synchronisation (one lock, held for counter updates only); any thread.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "assistant/notes/notes_index_error.h"

namespace avno::assistant::notes {

class NotesReaderLease {
 public:
  NotesReaderLease(NotesReaderLease&& other) noexcept;
  NotesReaderLease& operator=(NotesReaderLease&&) = delete;
  NotesReaderLease(const NotesReaderLease&) = delete;
  ~NotesReaderLease();

  const std::string& index_path() const { return path_; }
  bool whole_index() const { return whole_; }
  const std::vector<std::string>& shard_keys() const { return keys_; }

 private:
  friend NotesResult<NotesReaderLease> register_notes_reader(const std::filesystem::path& index_folder);
  friend NotesResult<void> narrow_notes_reader(NotesReaderLease& lease, const std::set<std::string>& keys);
  explicit NotesReaderLease(std::string path) : path_(std::move(path)) {}
  std::string path_;  // canonical; empty once moved from
  bool whole_ = true;
  std::vector<std::string> keys_;
};

// Canonicalises the folder (io on failure) and counts one whole-index reader.
NotesResult<NotesReaderLease> register_notes_reader(const std::filesystem::path& index_folder);
// Turns the lease's whole-index count into one count per shard key.
NotesResult<void> narrow_notes_reader(NotesReaderLease& lease, const std::set<std::string>& keys);

struct NotesReadersSnapshot {
  bool whole_index = false;
  std::set<std::string> shard_keys;
};
// The readers of the folder named by its canonical path (none: false and no keys).
NotesReadersSnapshot notes_readers_snapshot(const std::filesystem::path& canonical_index_folder);

}  // namespace avno::assistant::notes
