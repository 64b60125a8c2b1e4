// Where the program keeps its files, following the XDG base directories.
// Constant after construction; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace avno::shell {

// Where a run keeps its single-instance lock and its private temporary folder. A run started with
// XDG_RUNTIME_DIR (a desktop session's) keeps both there; one started without it (from a bare
// terminal, say) keeps the lock in the data folder and the documents in the local data folder. The
// two runs do not exclude each other. XDG_RUNTIME_DIR counts only when it names this user's own
// folder of mode 0700 (not a link, on a way from / that nobody else can change) whose <identifier>
// folder, if there, is a real folder of this user: a folder other users can write would let them
// reach the decrypted documents. Otherwise
// the run is one of the second kind, and the backend log says why (also when XDG_RUNTIME_DIR is
// unset): once in the early log and once more in the data folder's log.
struct RunEnvironment {
  std::filesystem::path instance_dir;
  std::filesystem::path private_temp_dir;
};

class PathService {
 public:
  // `identifier` names the program's folders ("io.orvi.avno"); `resource_dir` is the folder of
  // files shipped beside the program.
  PathService(std::string identifier, std::filesystem::path resource_dir);

  // $XDG_DATA_HOME/<identifier>, default ~/.local/share/<identifier>. Fails with a message when
  // neither XDG_DATA_HOME nor HOME is set to an absolute path. The folder is not created.
  std::expected<std::filesystem::path, std::string> app_data_dir() const;
  // $XDG_CACHE_HOME/<identifier>, default ~/.cache/<identifier>: data that stays on this machine.
  std::expected<std::filesystem::path, std::string> app_local_data_dir() const;
  // GStreamer's plugin registry, which the web view's media (the microphone) would otherwise
  // keep in the user's cache: <app_local_data_dir>/gstreamer/registry.bin. Not created here.
  std::expected<std::filesystem::path, std::string> media_registry_file() const;
  // The user's documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs, default ~/Documents.
  std::expected<std::filesystem::path, std::string> document_dir() const;
  // The private folder for files decrypted to be opened by another program (a document opened
  // in the text editor): $XDG_RUNTIME_DIR/<identifier>/open-documents, which lives in memory and
  // ends with the session, else <app_local_data_dir>/open-documents. Not created here.
  std::expected<std::filesystem::path, std::string> private_temp_dir() const;
  // `private_temp_dir`, made if needed: it and every folder between it and the runtime folder (or
  // the local data folder) become this user's alone (0700); a link or a folder of someone else
  // anywhere on that way is refused with a message.
  std::expected<std::filesystem::path, std::string> make_private_temp_dir() const;
  // The descriptor of `folder` (resolved: the private temporary folder or one below it), reached
  // and checked from its base as `make_private_temp_dir` makes it, so that a folder swapped in
  // since is refused and a write relative to it lands in what was checked. The caller closes it.
  std::expected<int, std::string> open_private_temp_folder(const std::filesystem::path& folder) const;
  // Both folders `private_temp_dir` may name: the runtime one (when XDG_RUNTIME_DIR is set) and
  // the local-data fallback that a run without XDG_RUNTIME_DIR (a terminal's) used.
  std::vector<std::filesystem::path> private_temp_dir_candidates() const;
  // The folder of the single-instance lock and socket: $XDG_RUNTIME_DIR/<identifier>, else
  // <app_data_dir>/instance, else <temp_dir>/<identifier>-<uid>. Not created here.
  std::filesystem::path instance_dir() const;
  // The environments of `private_temp_dir_candidates`, in that order: this run's first.
  std::vector<RunEnvironment> run_environments() const;
  std::filesystem::path resource_dir() const { return resource_dir_; }
  std::filesystem::path temp_dir() const;

 private:
  // XDG_RUNTIME_DIR when it counts (see RunEnvironment); logs why not, once into each log file.
  std::optional<std::filesystem::path> runtime_dir() const;
  std::filesystem::path fallback_instance_dir() const;

  std::string identifier_;
  std::filesystem::path resource_dir_;
};

// Why `folder` cannot hold this user's private files (the data and local data folders, the base
// of the private temporary folders), or nothing when it can. Every folder from `/` down to it must
// be this user's or root's and writable by no other user unless it is sticky (as /tmp); a link is
// followed and the folders it leads to are judged the same way, and a link to what is not there
// is refused. The folder itself, when there, must be this user's and writable by nobody else.
// Writers are told by the mode and the access list: group write counts as this user's only for
// the user's own primary group, named as the user and listing nobody else (the private group that
// umask 002 goes with); any other group, and any other user an access list names, counts as
// someone else. The reason names the folder and what takes the write
// away. Otherwise another user could swap it, or what is in it, for theirs.
std::optional<std::string> private_base_refusal(const std::filesystem::path& folder);

// A link on the way to a folder that leads to what is not there, as a link to a disk that is not
// mounted: `link` leads to `target`; `folder` is where the folder would be made.
struct LinkToNothing {
  std::filesystem::path link, target, folder;
};

// Why a base cannot be made private: the reason, as `private_base_refusal` words it, and the link
// to nothing when that is why.
struct BaseRefusal {
  std::string why;
  std::optional<LinkToNothing> link_to_nothing;
};

// `path` as one word of a shell command line, for the commands a refusal offers.
std::string shell_word(const std::filesystem::path& path);

// For the clean-up at start of `folder` (the data or the local data folder): judges the way to it
// as `private_base_refusal` does, makes it when missing, and answers a descriptor of the folder
// its links lead to, opened without following a link (the caller closes it). The folder itself
// need only be this user's: narrowing its mode, and what is in it, is the caller's.
std::expected<int, BaseRefusal> open_base_to_make_private(const std::filesystem::path& folder);

// Makes `folder` (and its parents) exist as a folder of this user's alone, mode 0700; refuses a
// link or a folder owned by someone else.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder);

// The same for `folder` and every folder between `base` and it; `base` (made if missing) must pass
// `private_base_refusal`, so that none of them can be swapped.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder,
                                                     const std::filesystem::path& base);
// The same, answering the descriptor of `folder` as checked (the caller closes it): each folder is
// opened from the one above without following a link and checked through its descriptor.
std::expected<int, std::string> open_private_folder(const std::filesystem::path& folder,
                                                    const std::filesystem::path& base);

// The names in the folder `fd` holds ("." and ".." left out); none when it cannot be read.
std::vector<std::string> folder_entry_names(int fd);

// Folders and files an older run left with the default modes (0755, 0644) in the folder `fd`
// holds, and it, become this user's alone. Links are not followed, and what belongs to someone
// else is left as it is.
void make_private_within(int fd);

// Keeps a descriptor of a folder below the private temporary folders that a file was written
// into, so that `clear_private_temp_dir` empties it wherever it has been moved meanwhile.
void remember_written_private_folder(int folder_fd);

// Removes the private temporary folders with everything in it (links are removed, not followed):
// this run's own, and another environment's only when no run there holds its single-instance
// lock (taken for the moment of the removal). The folders written into are emptied first through
// their descriptors, and a folder at a private path that is not this user's is left alone.
void clear_private_temp_dir(const PathService& paths);

// The same, with `remove` doing each folder's removal in place of removing its whole tree (a
// test's seam): another environment's lock is held while it runs.
void clear_private_temp_dir(const PathService& paths,
                            const std::function<void(const std::filesystem::path&)>& remove);

// The running program's file, resolved on the first call (make that at start-up): after an
// update has replaced the file, /proc/self/exe names the old, unlinked one, while this still
// names the path where the new one now is. Empty when it cannot be resolved.
const std::filesystem::path& running_program_file();

// The resource folder of the running program: "resources" beside the executable.
std::filesystem::path default_resource_dir();

}  // namespace avno::shell
