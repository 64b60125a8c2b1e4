/*
 * Resolves and compares folder paths, and reads single notes without leaving their collection
 * root. Picked folders are resolved to canonical text first, and the storage and overlap checks
 * then expect that text. Reading validates the document ID, opens the file, and from then on
 * judges the open descriptor instead of the name, comparing its state before and after the read.
 * The methods share no state, but each looks at the disk only at the moment it runs.
 */
#include "desktop/commands/notes/notes_folder_checks.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "assistant/notes/notes_fs.h"
#include "assistant/notes/notes_ids.h"
#include "desktop/commands/notes/notes_registry.h"
#include "libs/core/utf8.h"

namespace avno::desktop::notes {

namespace nfs = assistant::notes::fs;
using Path = std::filesystem::path;

namespace {

bool is_utf8(std::string_view text) { return static_cast<bool>(core::check_utf8(core::text_bytes(text))); }

// Given a null buffer, realpath allocates the result with malloc, so it must be released with
// free.
std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// The final path of an open file, from /proc; none when it cannot be read (fail closed).
std::optional<std::string> final_path_of(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink neither terminates the text nor reports truncation. A result that fills the buffer
    // may be cut short, so 256 bytes grow to 512 and the link is read again.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// A missing file counts as a change, since the note was there when its ID was recorded; other
// errors count as unreadable.
CommandError note_read_error(int err) {
  return err == ENOENT ? kNoteChangedWhileIndexing.make() : kNoteUnreadable.make();
}

// Owns one descriptor and closes it on every return path; copying is disabled so that it is not
// closed twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Nanoseconds are compared too, so that two writes within the same second can be told apart.
bool same_time(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

// Containment holds for equal paths as well, so containment in both directions means equality.
bool same_path(const Path& a, const Path& b) { return path_within(a, b) && path_within(b, a); }

NotesCommandResult<std::string> check_collection_folder(std::string_view folder) {
  if (folder.empty()) return fail(kChooseFolder);
  const std::string text(folder);
  // The link itself must be examined before the path is resolved, because realpath follows links
  // and would hide that one was picked.
  auto st = nfs::status_no_follow(text);
  if (!st) return fail(kFolderUnavailable);
  if (!nfs::is_real_dir(*st)) return fail(kNotAFolder);
  auto canonical = real_path(text);
  if (!canonical) return fail(kFolderUnavailable);
  if (!is_utf8(*canonical)) return fail(kFolderNameUnsupported);
  return std::move(*canonical);
}

// Also false when a parent has become a link: if /n now leads to /m, "/n/Notes" resolves to
// "/m/Notes" and no longer matches.
bool source_folder_unchanged(std::string_view registered_root) {
  auto canonical = check_collection_folder(registered_root);
  return canonical && same_path(*canonical, Path(registered_root));
}

NotesCommandResult<void> check_outside_notes_storage(std::string_view canonical_folder, const Path& index_folder) {
  const std::string index_text = index_folder.string();
  if (!is_utf8(index_text)) return fail(kStoragePathInvalid);
  auto index_canonical = real_path(index_text);
  if (!index_canonical) return fail(kStoragePathUnavailable);
  const Path folder(canonical_folder), index(*index_canonical);
  if (path_within(folder, index) || path_within(index, folder)) return fail(kFolderInsideStorage);
  return {};
}

NotesCommandResult<void> check_collection_overlap(const std::vector<RegisteredCollection>& registered,
                                                  std::string_view canonical_folder) {
  const Path folder(canonical_folder);
  for (const auto& c : registered) {
    const Path root(c.source_root);
    // Equality is tested before nesting, because equal paths also contain each other and would be
    // reported as nested.
    if (same_path(folder, root)) return fail(kDuplicateFolder);
    if (path_within(folder, root) || path_within(root, folder)) return fail(kNestedFolder);
  }
  return {};
}

bool is_note_file(const Path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension, so ".md" is refused. Only the last dot
  // counts: "note.md.txt" has the extension "txt".
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  if (!is_utf8(ext)) return false;
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == "md" || ext == "markdown";
}

std::optional<std::string> note_document_id(const Path& root, const Path& path) {
  if (!path_within(path, root)) return std::nullopt;
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    // A root with a trailing slash, such as "/n/Notes/", ends in an empty component that has no
    // counterpart in the path; counting it would skip the first component of the ID.
    if (r->empty() && std::next(r) == root.end()) break;
    ++p;
  }
  std::string id;
  for (; p != path.end(); ++p) {
    const std::string part = p->string();
    // Containment compares the components as written, so "/n/Notes/a/../b.md" lies below the root
    // by text and must be refused here.
    if (part.empty() || part == "." || part == ".." || part == "/" || !is_utf8(part)) return std::nullopt;
    if (!id.empty()) id += '/';
    id += part;
  }
  if (!assistant::notes::validate_document_id(id)) return std::nullopt;
  return id;
}

NotesCommandResult<NoteDocument> read_note_document(std::string_view root, std::string_view document_id) {
  // The ID is joined to the root below, so forms such as "../outside.md" must be refused before a
  // path is built.
  if (!assistant::notes::validate_document_id(document_id)) return fail(kInvalidDocumentId);
  Path path{std::string(root)};
  // Appends one component per turn: "a/b.md" adds "a", then "b.md", which has no further slash and
  // ends the loop.
  for (std::size_t start = 0;;) {
    const std::size_t slash = document_id.find('/', start);
    path /= std::string(document_id.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The final path from /proc is absolute, so containment could not be judged against a relative
  // root.
  if (!root.starts_with('/')) return fail(kNotePathNotAllowed);

  // Non-blocking: opening a FIFO must not wait for a writer; it is refused below.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == EACCES || errno == EPERM) return fail(kNotePathNotAllowed);
    return fail(note_read_error(errno));
  }
  auto final_path = final_path_of(fd.get());
  if (!final_path) return fail(kNoteUnreadable);
  // Judged on the file already open, so replacing a link after this point does not change which
  // file is read.
  if (!path_within(Path(*final_path), Path(std::string(root)))) return fail(kNotePathNotAllowed);

  struct stat before {};
  if (::fstat(fd.get(), &before) != 0) return fail(note_read_error(errno));
  // A file of exactly 2097152 bytes still passes. Directories and FIFOs can be opened for reading
  // but fail the type test.
  if (!S_ISREG(before.st_mode) || static_cast<std::uint64_t>(before.st_size) > kMaxNoteBytes) {
    return fail(kNoteNotSupported);
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(before.st_size));
  char buf[65536];
  while (content.size() <= kMaxNoteBytes) {
    // Asks for at most one byte beyond the limit. With 2097152 bytes already held it asks for 1,
    // and getting it shows that the file has grown too large.
    const std::size_t want = std::min(sizeof buf, kMaxNoteBytes + 1 - content.size());
    const ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(note_read_error(errno));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  if (content.size() > kMaxNoteBytes) return fail(kNoteTooLarge);
  struct stat after {};
  if (::fstat(fd.get(), &after) != 0) return fail(note_read_error(errno));
  // Equal sizes and times alone would miss a read that ended early, so the number of bytes
  // received must match as well.
  if (after.st_size != before.st_size || content.size() != static_cast<std::size_t>(before.st_size) ||
      !same_time(before, after)) {
    return fail(kNoteChangedWhileIndexing);
  }
  return NoteDocument{std::move(path), std::move(content), std::string(document_id),
                      static_cast<std::uint64_t>(before.st_size), nfs::unix_ms(before.st_mtim), Path(*final_path)};
}

}  // namespace avno::desktop::notes
