#pragma once
// The small POSIX file layer of the notes storage and index: metadata without following
// links, private folders (0700) and files (0600), create-new files flushed to disk, renames
// that are made durable by syncing the folder, and bounded reads of regular files only (a FIFO
// or device never blocks a read). Errors are the OS's; callers map them to their own errors.
// Blocking; any thread.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace avno::assistant::notes::fs {

using Path = std::filesystem::path;
template <class T>
using FsResult = std::expected<T, std::error_code>;

inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// lstat: the entry itself, never a link's target.
FsResult<struct stat> status_no_follow(const Path& path);
// false for "not found"; other failures are errors.
FsResult<bool> exists_no_follow(const Path& path);
inline bool is_real_dir(const struct stat& st) { return S_ISDIR(st.st_mode); }

// Creates the folder and any missing parents with mode 0700 (whatever the umask). Existing
// components are left as they are; a component that exists but is not a folder fails.
FsResult<void> create_private_dirs(const Path& path);

// Opens in create-new mode (0600; fails when the name exists, links included), writes all bytes,
// fsyncs and closes.
FsResult<void> write_new_file_synced(const Path& path, std::string_view bytes);

// rename(2) then fsync of the target's folder.
FsResult<void> rename_durable(const Path& from, const Path& to);
// renameat2(RENAME_NOREPLACE) then fsync of the target's folder: an existing target fails with EEXIST.
FsResult<void> rename_no_replace(const Path& from, const Path& to);
FsResult<void> sync_folder(const Path& folder);

// A real folder is removed with everything in it; anything else (file, link) as one entry.
FsResult<void> remove_entry(const Path& path);

// The whole file when it is a regular file of at most `max_bytes` (open without following a
// final link, non-blocking, then fstat). Errors: ELOOP for a link, EINVAL for a file that is not
// regular, EFBIG when more than `max_bytes` arrive.
FsResult<std::string> read_regular_file(const Path& path, std::size_t max_bytes);

// Whole milliseconds since the Unix epoch; none before 1970 or on overflow.
std::optional<std::int64_t> unix_ms(const struct timespec& t);

}  // namespace avno::assistant::notes::fs
