#pragma once
// An opened knowledge-pack revision. Start here for the pack code: pack_index.h (open and
// check), pack_revisions.h (choosing, cleaning and deleting revision folders), pack_search.h
// (search, passage loading, text revision).
//
// Thread contract: a PackIndex is constant after load_pack_index except for its two PackFile
// mutexes (one position-and-read at a time on each file) and the write-once text revision,
// guarded by its own lock. Searches and loads may share one index across threads.

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/config/knowledge_packs.h"
#include "assistant/records/knowledge_manifest_records.h"
#include "assistant/retrieval/knowledge_error.h"
#include "libs/sync/poison_mutex.h"

namespace avno::retrieval {

// An owned read-only descriptor; closed when dropped.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();
  int get() const { return fd_; }

 private:
  int fd_;
};

struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// One pack file kept open for the life of its index, with the size and last-write time it had
// when the index was built.
class PackFile {
 public:
  PackFile(FileDescriptor fd, FileStamp stamp) : file_(std::move(fd)), stamp_(stamp) {}
  const FileStamp& stamp() const { return stamp_; }
  std::uint64_t size() const { return stamp_.size; }

  using Guard = sync::PoisonMutex<FileDescriptor>::Guard;
  // Error: "knowledge file lock poisoned".
  std::expected<Guard, KnowledgeError> lock();
  // Error: Io, or "knowledge file changed while open" when size or last-write time moved.
  std::expected<void, KnowledgeError> check_unchanged();
  // Test seam: marks the mutex poisoned, as a holder failing under it would.
  void poison_for_test();

 private:
  sync::PoisonMutex<FileDescriptor> file_;
  FileStamp stamp_;
};

struct PackIndex {
  PackIndex(FileDescriptor vectors_fd, FileStamp vectors_stamp, FileDescriptor metadata_fd, FileStamp metadata_stamp)
      : vectors(std::move(vectors_fd), vectors_stamp), metadata(std::move(metadata_fd), metadata_stamp) {}
  PackIndex(const PackIndex&) = delete;
  PackIndex& operator=(const PackIndex&) = delete;

  PackFile vectors;
  PackFile metadata;
  std::string revision_id;  // the manifest's "dataset", equal to the folder's name
  std::string stable_id;    // from the catalogue entry
  std::string manifest_bytes;
  std::string url_template;
  std::vector<std::uint64_t> offsets;  // B + 1 values
  std::uint64_t count = 0;
  std::uint64_t dim = 0;
  std::uint64_t rows_per_block = 0;
  std::uint32_t max_chars = 0;
  float scale = 0.0f;

  // The text revision, filled once (pack_search.h); `revision_ready` is set after the text.
  sync::PoisonMutex<std::string> revision_lock;
  std::atomic<bool> revision_ready{false};
  std::string text_revision;
};

// Opens and checks the revision folder `folder` against `entry` and the index contract; the
// first failing check is returned and nothing stays open. See the messages in the .cpp.
std::expected<std::unique_ptr<PackIndex>, KnowledgeError> load_pack_index(const std::filesystem::path& folder,
                                                                          const config::KnowledgePackEntry& entry);

// "dataset" path-safe and equal to the folder name; positive count, dim and R; the rest equal
// to the entry and index_contract_v1.
std::expected<void, KnowledgeError> check_pack_manifest(const records::Manifest& manifest,
                                                        std::string_view folder_name,
                                                        const config::KnowledgePackEntry& entry);

// o[0] = 0, strictly increasing, within and ending at `metadata_size`.
std::expected<void, KnowledgeError> check_metadata_offsets(const std::vector<std::uint64_t>& offsets,
                                                           std::uint64_t metadata_size);

// The metadata of `path` (links not followed); "<path> must be a regular file" for anything else.
std::expected<struct stat, KnowledgeError> regular_file_metadata(const std::filesystem::path& path);
// Opens `path` for reading without following a link and checks the open file is regular.
std::expected<FileDescriptor, KnowledgeError> open_regular_file(const std::filesystem::path& path);

}  // namespace avno::retrieval
