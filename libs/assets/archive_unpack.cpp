/*
 * Unpacks a staged tar.gz and installs its content as an asset folder. The archive is streamed
 * entry by entry through libarchive: each entry's type and path are checked before anything is
 * written for it, and file data passes through one shared buffer. Extraction goes to a folder
 * inside staging, and the asset folder is touched only after the whole archive has been read.
 * Errors travel back as DownloadError values, and a cancel flag is polled along the way.
 */
#include "libs/assets/archive_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <vector>

namespace avno::assets {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBlock = 32 * 1024;
// One buffer of this size serves all entries. It also bounds how much data is handled between two
// looks at the cancel flag.
constexpr std::size_t kDataBuffer = 1024 * 1024;

struct ArchiveCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveCloser>;

// The archive reader's failure as an I/O error with its own words.
DownloadError archive_error(struct archive* a) {
  const int err = archive_errno(a);
  const char* text = archive_error_string(a);
  // libarchive's own error codes can be negative or absent, and these count as EIO. Its text
  // replaces the message only for the Io kind, so the other kinds keep the wording of map_errno.
  DownloadError e = map_errno(err > 0 ? err : EIO);
  if (e.kind == DownloadErrorKind::Io && text) e.message = text;
  return e;
}

// Sole owner of a descriptor, so early returns close it. Copying is disabled because two owners
// would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { if (fd_ >= 0) ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failed close (data not written) is reported.
  int close() { int r = ::close(fd_); fd_ = -1; return r; }

 private:
  int fd_;
};

// write may accept fewer bytes than asked, so the loop advances by what was taken. An interrupted
// call is repeated, and a result of 0 is an error because retrying it might never end.
std::expected<void, DownloadError> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(map_errno(errno));
    if (n == 0) {
      return std::unexpected(DownloadError::io_error(std::make_error_code(std::errc::io_error),
                                                     "failed to write whole buffer"));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, DownloadError> write_entry_file(struct archive* a, const fs::path& target,
                                                    std::vector<char>& buffer, const CancelToken& cancel) {
  std::error_code ec;
  // An archive may list "model/sub/b" without an entry for "model/sub", so the parents are made
  // here.
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(map_io_error(ec));
  // O_TRUNC lets a later entry of the same name replace an earlier one without leaving its tail.
  // O_NOFOLLOW makes the open fail if the last component is a symbolic link. The mode is fixed and
  // ignores the one stored in the archive.
  Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return std::unexpected(map_errno(errno));
  for (;;) {
    if (cancel.is_cancel_requested()) return std::unexpected(DownloadError::cancelled());
    const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(archive_error(a));
    if (n == 0) break;
    if (auto w = write_all(fd.get(), buffer.data(), static_cast<std::size_t>(n)); !w) return w;
  }
  // Closed explicitly on success, since the destructor would drop the error. On the early returns
  // above the partial file stays behind.
  if (fd.close() != 0) return std::unexpected(map_errno(errno));
  return {};
}

// Accepts plain files and folders only; libarchive gives hard links and sparse files the
// regular type, so those are told apart here.
bool is_plain_entry(struct archive_entry* entry) {
  const auto type = archive_entry_filetype(entry);
  if (type == AE_IFDIR) return true;
  return type == AE_IFREG && archive_entry_hardlink(entry) == nullptr && archive_entry_symlink(entry) == nullptr &&
         archive_entry_sparse_count(entry) == 0;
}

std::expected<void, DownloadError> extract_entry(struct archive* a, struct archive_entry* entry,
                                                 const fs::path& destination, std::vector<char>& buffer,
                                                 const CancelToken& cancel) {
  if (!is_plain_entry(entry)) {
    return std::unexpected(DownloadError::validation("tar archive contains a link or special file"));
  }
  const char* name = archive_entry_pathname(entry);
  if (!name) return std::unexpected(archive_error(a));
  // Must come before the join below, which appends components without looking for "..".
  if (!is_safe_archive_path(name)) return std::unexpected(DownloadError::validation("tar archive contains an unsafe path"));
  fs::path target = destination;
  std::string component;
  // The terminating null acts as a last separator, so the final component is added before the loop
  // ends. "./a//b" and "a\b" both become a/b below the destination, as empty and "." parts are
  // dropped.
  for (const char* p = name;; ++p) {
    if (*p == '/' || *p == '\\' || *p == '\0') {
      if (!component.empty() && component != ".") target /= component;
      component.clear();
      if (*p == '\0') break;
    } else {
      component.push_back(*p);
    }
  }
  if (archive_entry_filetype(entry) == AE_IFDIR) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return std::unexpected(map_io_error(ec));
    return {};
  }
  return write_entry_file(a, target, buffer, cancel);
}

// Decides from what is on disk, not from the entry list. A single top-level file gives the
// destination itself, because the result has to be a folder.
std::expected<fs::path, DownloadError> extraction_root(const fs::path& destination) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(destination, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  // A failed step ends the loop with ec set, so the list may be incomplete and must not be judged.
  if (ec) return std::unexpected(map_io_error(ec));
  if (entries.empty()) return std::unexpected(DownloadError::validation("tar archive is empty"));
  if (entries.size() == 1 && is_real_folder(entries.front())) return entries.front();
  return destination;
}

}  // namespace

bool is_safe_archive_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    // Whole components are compared, so names like "a..b" pass. "a/.." is refused although it
    // would resolve inside the folder.
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::expected<fs::path, DownloadError> extract_tar_gz(const fs::path& archive, const fs::path& destination,
                                                      const CancelToken& cancel) {
  // Leftovers of an earlier run would otherwise mix with the new files and could change which root
  // is chosen.
  if (auto removed = remove_existing_path(destination); !removed) return std::unexpected(removed.error());
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(map_io_error(ec));
  ArchivePtr a(archive_read_new());
  if (!a) return std::unexpected(map_errno(ENOMEM));
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), archive.c_str(), kReadBlock) != ARCHIVE_OK) {
    return std::unexpected(archive_error(a.get()));
  }
  // Without this a plain, uncompressed tar would pass as well.
  if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) {
    return std::unexpected(DownloadError::io_error(std::make_error_code(std::errc::illegal_byte_sequence),
                                                   "archive is not gzip-compressed"));
  }
  std::vector<char> buffer(kDataBuffer);
  for (;;) {
    if (cancel.is_cancel_requested()) return std::unexpected(DownloadError::cancelled());
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // ARCHIVE_WARN still delivers a usable entry, so extraction goes on.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(archive_error(a.get()));
    if (auto done = extract_entry(a.get(), entry, destination, buffer, cancel); !done) {
      return std::unexpected(done.error());
    }
  }
  return extraction_root(destination);
}

std::expected<void, DownloadError> unpack_asset_archive(const AssetStore& store, const Asset& asset,
                                                        const CancelToken& cancel) {
  const fs::path staging = staging_dir(store, asset);
  const fs::path extracted = staging / kExtractedFolderName;
  std::expected<fs::path, DownloadError> root;
  // Standard exceptions, such as a failed allocation of the buffer or a path, become an Io error
  // here and so go through the same cleanup.
  try {
    root = extract_tar_gz(staging / kArchiveFileName, extracted, cancel);
  } catch (const std::exception& e) {
    root = std::unexpected(DownloadError::io_error(std::make_error_code(std::errc::io_error), e.what()));
  }
  if (!root) {
    // A failed removal is ignored so that the caller sees the extraction error. The archive itself
    // stays in staging.
    std::error_code ignored;
    fs::remove_all(extracted, ignored);
    return std::unexpected(root.error());
  }
  // Last look at the flag before the asset folder is changed; once the move has begun, cancelling
  // has no effect here.
  if (cancel.is_cancel_requested()) {
    if (auto removed = remove_existing_path(extracted); !removed) return removed;
    return std::unexpected(DownloadError::cancelled());
  }
  if (auto moved = move_into_place(*root, asset_dir(store, asset.key)); !moved) return moved;
  // Comes after the move so that a failed move does not cost the archive. It also removes the
  // extraction folder when only its single subfolder was moved out.
  return remove_existing_path(staging);
}

}  // namespace avno::assets
