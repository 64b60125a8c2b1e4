/*
 * Walks one folder tree with an explicit stack of relative paths instead of recursion, so deep
 * nesting costs heap and not call stack. Each folder taken from the stack is read entry by entry,
 * and an entry is dropped, reported as a skip, pushed as a folder or appended as a note described
 * by its stat data. The entry, note and byte totals run across the whole walk. The first failure
 * ends it and discards the notes found so far, while skips already reported stay with the caller.
 */
#include "desktop/commands/notes/notes_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "assistant/notes/notes_fs.h"
#include "assistant/notes/notes_ids.h"
#include "desktop/commands/notes/notes_folder_checks.h"
#include "libs/core/utf8.h"

namespace avno::desktop::notes {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

class Walk {
 public:
  Walk(std::string_view root, std::optional<ScanCancellation> cancel, std::vector<ScanSkip>* skipped)
      : root_(root), cancel_(cancel), skipped_(skipped) {}

  NotesCommandResult<std::vector<ScannedNote>> run() {
    std::vector<std::string> stack{""};  // folders below the root, "" being the root itself
    while (!stack.empty()) {
      // Moved out before the pop, because folder() pushes onto this same stack and a reference to
      // its back would dangle.
      const std::string rel = std::move(stack.back());
      stack.pop_back();
      if (auto r = folder(rel, stack); !r) return fail(std::move(r.error()));
    }
    // readdir promises no order and the stack takes the last folder first, so the order is made
    // here on whole IDs: "a.md" comes before "a/b.md" because '.' (0x2E) is below '/' (0x2F).
    std::stable_sort(notes_.begin(), notes_.end(),
                     [](const ScannedNote& a, const ScannedNote& b) { return a.document_id < b.document_id; });
    return std::move(notes_);
  }

 private:
  bool cancelled() const { return cancel_ && cancel_->counter->load() != cancel_->expected; }
  std::string full(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }
  void skip(const std::string& rel, const char* reason) {
    if (skipped_) skipped_->push_back({rel, reason});
  }

  NotesCommandResult<void> folder(const std::string& rel, std::vector<std::string>& stack) {
    if (cancelled()) return fail(kIndexingCancelled);
    const std::string path = full(rel);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail(kSourceFolderUnreadable);
    // Not an error: a root that is a link or a plain file gives an empty list.
    if (!S_ISDIR(st.st_mode)) return {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(kSourceFolderUnreadable);
    // On success the stream owns fd and closes it; on failure fd must still be closed by hand.
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
      ::close(fd);
      return fail(kSourceFolderUnreadable);
    }
    for (;;) {
      if (cancelled()) return fail(kIndexingCancelled);
      // readdir returns null both at the end and on failure, and only a changed errno tells them
      // apart.
      errno = 0;
      const dirent* e = ::readdir(dir.get());
      if (e == nullptr) {
        if (errno != 0) return fail(kSourceFolderUnreadable);
        return {};
      }
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      // Counted before the name filters, so hidden files and other file types use up the limit
      // too.
      if (++entries_ > kMaxScanEntries) return fail(kTooManyEntries);
      if (auto r = entry(rel, name, ::dirfd(dir.get()), stack); !r) return r;
    }
  }

  NotesCommandResult<void> entry(const std::string& folder_rel, std::string_view name, int dir_fd,
                                 std::vector<std::string>& stack) {
    if (name.starts_with('.') || !core::check_utf8(core::text_bytes(name))) return {};
    const std::string rel = folder_rel.empty() ? std::string(name) : folder_rel + "/" + std::string(name);
    struct stat st {};
    if (::fstatat(dir_fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(kSourceFolderUnreadable);
    }
    // Tested before the note extension, so a link of any visible name is reported.
    if (S_ISLNK(st.st_mode)) {
      skip(rel, "symbolic link");
      return {};
    }
    if (S_ISDIR(st.st_mode)) {
      stack.push_back(rel);
      return {};
    }
    if (!is_note_file(std::string(name))) return {};
    // Only regular files are notes: a FIFO or device named x.md would block its reader.
    if (!S_ISREG(st.st_mode)) {
      skip(rel, "not a regular file");
      return {};
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kMaxNoteBytes) {
      skip(rel, "larger than 2 MiB");
      return {};
    }
    if (!assistant::notes::validate_document_id(rel)) {
      skip(rel, "invalid document ID");
      return {};
    }
    // Both collection limits come after the skips, so a left-out note counts towards neither.
    if (notes_.size() >= kMaxCollectionNotes) return fail(kTooManyNotes);
    if (__builtin_add_overflow(content_, size, &content_) || content_ > kMaxCollectionBytes) {
      return fail(notes_content_too_large_error());
    }
    notes_.push_back({rel, size, assistant::notes::fs::unix_ms(st.st_mtim)});
    return {};
  }

  std::string root_;
  std::optional<ScanCancellation> cancel_;
  std::vector<ScanSkip>* skipped_;
  std::vector<ScannedNote> notes_;
  std::uint64_t entries_ = 0;
  std::uint64_t content_ = 0;
};

}  // namespace

NotesCommandResult<std::vector<ScannedNote>> scan_notes_folder(std::string_view root,
                                                               std::optional<ScanCancellation> cancellation,
                                                               std::vector<ScanSkip>* skipped) {
  return Walk(root, cancellation, skipped).run();
}

}  // namespace avno::desktop::notes
