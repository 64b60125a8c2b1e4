#include "shell/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <acl/libacl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "libs/core/folders.h"
#include "libs/log/backend_log.h"
#include "shell/instance_lock.h"

namespace avno::shell {
namespace fs = std::filesystem;
namespace {

std::expected<fs::path, std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !fs::path(home).is_absolute()) {
    return std::unexpected("the home folder is unknown: HOME is not set to an absolute path");
  }
  return fs::path(home);
}

// An XDG base folder: the variable when it holds an absolute path, else HOME/<fallback>.
std::expected<fs::path, std::string> xdg_base(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && fs::path(value).is_absolute()) {
    return fs::path(value);
  }
  auto home = home_dir();
  if (!home) return home;
  return *home / fallback;
}

}  // namespace

PathService::PathService(std::string identifier, fs::path resource_dir)
    : identifier_(std::move(identifier)), resource_dir_(std::move(resource_dir)) {}

std::expected<fs::path, std::string> PathService::app_data_dir() const {
  auto base = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / identifier_;
}

std::expected<fs::path, std::string> PathService::app_local_data_dir() const {
  auto base = xdg_base("XDG_CACHE_HOME", ".cache");
  if (!base) return base;
  return *base / identifier_;
}

std::expected<fs::path, std::string> PathService::media_registry_file() const {
  auto local = app_local_data_dir();
  if (!local) return local;
  return *local / "gstreamer" / "registry.bin";
}

std::expected<fs::path, std::string> PathService::document_dir() const {
  auto home = home_dir();
  if (!home) return home;
  auto config = xdg_base("XDG_CONFIG_HOME", ".config");
  if (config) {
    // Lines look like: XDG_DOCUMENTS_DIR="$HOME/Documents"
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    while (std::getline(in, line)) {
      if (!line.starts_with(key) || !line.ends_with('"')) continue;
      std::string value = line.substr(key.size(), line.size() - key.size() - 1);
      if (value.starts_with("$HOME")) return *home / fs::path(value.substr(5)).relative_path();
      if (fs::path(value).is_absolute()) return fs::path(value);
    }
  }
  return *home / "Documents";
}

namespace {

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The file system's folders are judged as this user's: a process's effective user.
uid_t this_user() { return ::geteuid(); }

// Whether `uid` is a user other than this one who is not root (root can write anything anyway).
bool another_user(uid_t uid) { return uid != this_user() && uid != 0; }

// An entry of the account list: the name and the primary group.
struct Account {
  std::string name;
  gid_t group;
};

// None when the account list has no entry for `uid`, or cannot be read.
std::optional<Account> account_of(uid_t uid) {
  std::vector<char> buffer(4096);
  passwd entry {};
  passwd* found = nullptr;
  int rc;
  while ((rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE) buffer.resize(buffer.size() * 2);
  if (rc != 0 || found == nullptr) return std::nullopt;
  return Account{found->pw_name, found->pw_gid};
}

// An entry of the group list: the name and the members it lists.
struct Group {
  std::string name;
  std::vector<std::string> members;
};

// None when the group list has no entry for `gid`, or cannot be read.
std::optional<Group> group_of(gid_t gid) {
  std::vector<char> buffer(4096);
  group entry {};
  group* found = nullptr;
  int rc;
  while ((rc = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE) buffer.resize(buffer.size() * 2);
  if (rc != 0 || found == nullptr) return std::nullopt;
  Group result{found->gr_name, {}};
  for (char** member = found->gr_mem; *member != nullptr; ++member) result.members.emplace_back(*member);
  return result;
}

// Whether only this user writes through group `gid`: the user's own primary group, named as the
// user, listing no one else (the user private groups that umask 002 goes with). Who else has a
// group as their primary one cannot be told whole (a directory service need not list its
// accounts), so any other group counts as holding someone else, as does one that cannot be
// looked up, and an account that cannot be.
bool group_is_this_users_alone(gid_t gid) {
  const auto me = account_of(this_user());
  if (!me || me->group != gid) return false;
  const auto group = group_of(gid);
  return group && group->name == me->name &&
         std::ranges::all_of(group->members, [&](const std::string& member) { return member == me->name; });
}

// Who else can write a folder, and what takes that away (a command the folder's path follows).
struct OtherWriter {
  std::string who;
  std::string undo;  // empty: nothing to offer
  bool by_access_list = false;
};

// How a refusal names group `gid`: its name and id, and whom it lists beside this user.
std::string group_words(gid_t gid) {
  const auto group = group_of(gid);
  if (!group) return "the group with gid " + std::to_string(gid) + ", which is not in the group list,";
  std::string others;
  const auto me = account_of(this_user());
  for (const auto& member : group->members) {
    if (me && member == me->name) continue;
    others += (others.empty() ? ", with " : ", ") + member;
  }
  return "the group " + group->name + " (gid " + std::to_string(gid) + others + ")";
}

// Who else can write the folder `st` describes, whose access list `acl` is (the one its mode
// makes when the file system keeps none). Under an access list the mode's group bits are the
// list's mask, and named users and groups write through it.
std::optional<OtherWriter> writer_in_list(const struct stat& st, acl_t acl) {
  if ((st.st_mode & S_IWOTH) != 0) return OtherWriter{"others", "chmod o-w"};
  const auto writes = [](acl_entry_t entry) {
    acl_permset_t permissions;
    return acl_get_permset(entry, &permissions) != 0 || acl_get_perm(permissions, ACL_WRITE) != 0;
  };
  bool mask_writes = true;
  acl_entry_t entry;
  for (int at = ACL_FIRST_ENTRY; acl_get_entry(acl, at, &entry) == 1; at = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_MASK) mask_writes = writes(entry);
  }
  if (!mask_writes) return std::nullopt;
  for (int at = ACL_FIRST_ENTRY; acl_get_entry(acl, at, &entry) == 1; at = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0 || !writes(entry)) continue;
    if (tag == ACL_GROUP_OBJ && !group_is_this_users_alone(st.st_gid)) return OtherWriter{group_words(st.st_gid), "chmod g-w"};
    if (tag != ACL_USER && tag != ACL_GROUP) continue;
    void* qualifier = acl_get_qualifier(entry);
    if (qualifier == nullptr) return OtherWriter{"someone its access list names", ""};
    const unsigned id = tag == ACL_USER ? *static_cast<uid_t*>(qualifier) : *static_cast<gid_t*>(qualifier);
    acl_free(qualifier);
    if (tag == ACL_USER && another_user(id)) {
      const auto account = account_of(id);
      const std::string name = account ? account->name : std::to_string(id);
      return OtherWriter{"the user " + name + " (uid " + std::to_string(id) + ")", "setfacl -x u:" + name, true};
    }
    if (tag == ACL_GROUP && !group_is_this_users_alone(id)) {
      const auto group = group_of(id);
      return OtherWriter{group_words(id), "setfacl -x g:" + (group ? group->name : std::to_string(id)), true};
    }
  }
  return std::nullopt;
}

// Who else can write a folder is told by its owner, group, mode and access list alone, and the
// account and group lists, which a run takes as they were when it first looked. So the judgement
// is kept for those, judged by this user, once a run: the lists are not read again on every file
// written, while a folder changed since (a chmod, a chown, an entry added to its access list)
// is judged anew, as is a folder swapped in at a path. Only the judgement is kept: every use still
// walks the way, reads each folder's status and list, and opens the folders without following
// links, so what is met is judged as what it is.
using WriterKey = std::tuple<uid_t, uid_t, gid_t, mode_t, std::string>;
struct Judgements {
  std::mutex mutex;
  std::map<WriterKey, std::optional<OtherWriter>> of;  // guarded by mutex
};
Judgements& judgements() {
  static Judgements* kept = new Judgements;  // never destroyed: threads may outlive main
  return *kept;
}

// `read` answers the folder's access list, or null with errno set (on a file system without
// access lists, the mode is the whole of it).
std::optional<OtherWriter> judged_writers(const struct stat& st, const std::function<acl_t()>& read) {
  acl_t acl = read();
  if (acl == nullptr && (errno == ENOTSUP || errno == ENOSYS)) acl = acl_from_mode(st.st_mode);
  if (acl == nullptr) return OtherWriter{"perhaps someone else (its access list cannot be read: " + std::string(std::strerror(errno)) + ")", ""};
  std::string list(static_cast<size_t>(std::max<ssize_t>(acl_size(acl), 0)), '\0');
  const bool keyed = !list.empty() && acl_copy_ext(list.data(), acl, static_cast<ssize_t>(list.size())) >= 0;
  const WriterKey key{this_user(), st.st_uid, st.st_gid, st.st_mode & 07777, std::move(list)};
  auto& kept = judgements();
  std::optional<std::optional<OtherWriter>> writer;
  if (keyed) {
    std::lock_guard lock(kept.mutex);
    if (auto it = kept.of.find(key); it != kept.of.end()) writer = it->second;
  }
  if (!writer) {
    writer = writer_in_list(st, acl);
    std::lock_guard lock(kept.mutex);
    if (keyed) kept.of.emplace(key, *writer);
  }
  acl_free(acl);
  return *writer;
}

// Who other than this user and root can write the folder at `at` that `st` describes (found by a
// walk whose folders above were judged first, so nobody else can put another folder there).
std::optional<OtherWriter> other_writer(const fs::path& at, const struct stat& st) {
  return judged_writers(st, [&] { return acl_get_file(at.c_str(), ACL_TYPE_ACCESS); });
}

// The same for the folder open at `fd`.
std::optional<OtherWriter> other_writer(int fd, const struct stat& st) {
  return judged_writers(st, [fd] { return acl_get_fd(fd); });
}

// "others can write it (mode 0777); make it writable only by you: chmod o-w '/x'": `it` names the
// folder at `folder` that `st` describes.
std::string writable_refusal(const std::string& it, const fs::path& folder, const struct stat& st, const OtherWriter& writer) {
  std::string text = writer.who + " can write " + it;
  text += writer.by_access_list ? " through its access list" : " (mode " + mode_text(st.st_mode) + ")";
  if (writer.undo.empty()) return text;
  text += st.st_uid == this_user() ? "; make it writable only by you: " : "; as root, make it writable only by root: ";
  return text + writer.undo + " " + shell_word(folder);
}

// Why a way to a private folder cannot be taken; a link that leads to nothing is told apart.
struct WayRefusal {
  std::string why;
  std::optional<LinkToNothing> link_to_nothing;
};

// Why a folder on the way to a private folder lets another user swap what is in it: it is not
// this user's or root's, or another user can write it and it is not sticky.
std::optional<std::string> way_refusal(const fs::path& at, const struct stat& st) {
  if (another_user(st.st_uid)) return at.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & S_ISVTX) != 0) return std::nullopt;
  if (auto writer = other_writer(at, st)) return writable_refusal(at.string(), at, st, *writer);
  return std::nullopt;
}

// Where the way to a folder led: the folder as the file system has it (links resolved) and its
// status; none when it is not there yet (the folders up to the nearest one there were judged).
struct Way {
  fs::path resolved;
  std::optional<struct stat> folder;
};

// Walks from `/` down to `folder` one name at a time, judging every folder on the way with
// `way_refusal`. A link is followed and the folders it leads to are judged the same way; a link
// has no mode of its own, and the folder holding it was judged before it, but in a sticky folder
// others can write a link of another user's is theirs to replace. A link to what is not there is
// refused: its disk may not be mounted, and a folder made in its place would hide what is there
// once it is. The folder itself is left to the caller.
std::expected<Way, WayRefusal> walk_to(const fs::path& folder) {
  const auto refused = [](std::string why) { return std::unexpected(WayRefusal{std::move(why), std::nullopt}); };
  std::vector<std::string> names;  // still to walk, the next one last
  const auto push = [&names](const fs::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path.relative_path()) {
      if (!part.empty()) parts.push_back(part.string());
    }
    names.insert(names.end(), parts.rbegin(), parts.rend());
  };
  // The links whose targets are being walked, innermost last: a target's names are walked while
  // more than `rest` names are left.
  struct Followed {
    size_t rest;
    fs::path link, target;
  };
  std::vector<Followed> links;
  std::error_code ec;
  push(folder.is_absolute() ? folder : fs::absolute(folder, ec));
  fs::path at = "/";
  struct stat held {};
  if (::stat("/", &held) != 0) return refused(std::string("/: ") + std::strerror(errno));
  if (auto why = way_refusal(at, held)) return refused(*why);
  int hops = 0;
  while (!names.empty()) {
    while (!links.empty() && links.back().rest >= names.size()) links.pop_back();
    const std::string name = std::move(names.back());
    names.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      at = at.parent_path();
      if (::stat(at.c_str(), &held) != 0) return refused(at.string() + ": " + std::strerror(errno));
      continue;
    }
    const fs::path next = at / name;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT) return refused(next.string() + ": " + std::strerror(errno));
      fs::path missing = next;
      for (auto it = names.rbegin(); it != names.rend(); ++it) missing /= *it;
      if (!links.empty()) {
        const auto& link = links.back();
        return std::unexpected(WayRefusal{link.link.string() + " is a link to " + link.target.string() + ", which is not there",
                                          LinkToNothing{link.link, link.target, missing.lexically_normal()}});
      }
      return Way{missing.lexically_normal(), std::nullopt};
    }
    if (S_ISLNK(st.st_mode)) {
      if (++hops > 40) return refused(next.string() + ": " + std::strerror(ELOOP));
      if ((held.st_mode & S_ISVTX) != 0 && other_writer(at, held) && another_user(st.st_uid)) {
        return refused(next.string() + " is a link of another user (uid " + std::to_string(st.st_uid) + ") in a folder others can write");
      }
      const fs::path target = fs::read_symlink(next, ec);
      if (ec) return refused(next.string() + ": " + ec.message());
      links.push_back({names.size(), next, (target.is_absolute() ? target : at / target).lexically_normal()});
      if (target.is_absolute()) {
        at = "/";
        if (::stat("/", &held) != 0) return refused(std::string("/: ") + std::strerror(errno));
      }
      push(target);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return refused(next.string() + " is not a folder");
    if (names.empty()) return Way{next, st};
    if (auto why = way_refusal(next, st)) return refused(*why);
    at = next;
    held = st;
  }
  return Way{at, held};
}

// Why `folder` cannot be a private base: the way to it as `walk_to` judges it; the folder, when
// there, this user's, and with `mode_judged` writable by nobody else.
std::optional<WayRefusal> base_refusal(const fs::path& folder, bool mode_judged, Way* way_out = nullptr) {
  auto way = walk_to(folder);
  if (!way) return way.error();
  if (way_out != nullptr) *way_out = *way;
  if (!way->folder) return std::nullopt;
  const struct stat& st = *way->folder;
  // A folder reached through a link is named as it is found.
  const std::string it = way->resolved == folder.lexically_normal() ? "it" : way->resolved.string();
  if (st.st_uid != this_user()) return WayRefusal{it + " belongs to another user (uid " + std::to_string(st.st_uid) + ")", std::nullopt};
  if (!mode_judged) return std::nullopt;
  if (auto writer = other_writer(way->resolved, st)) return WayRefusal{writable_refusal(it, way->resolved, st, *writer), std::nullopt};
  return std::nullopt;
}

}  // namespace

namespace {
constexpr const char* kOpenDocuments = "open-documents";

// Why `run` cannot hold a run's lock and private files, or nothing when it can: it must be this
// user's own folder of mode 0700, as the XDG rules ask, looked at without following a link, on a
// way nobody else can change, and the program's folder in it, if there already, a real folder of
// this user.
std::optional<std::string> runtime_dir_refusal(const fs::path& run, const fs::path& own) {
  if (auto way = walk_to(run.parent_path()); !way) {
    return way.error().why;
  } else if (way->folder) {
    if (auto why = way_refusal(way->resolved, *way->folder)) return why;
  }
  struct stat st {};
  if (::lstat(run.c_str(), &st) != 0) return std::string(std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return "it is a link";
  if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  if (st.st_uid != ::geteuid()) return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & 07777) != 0700) return "its mode is " + mode_text(st.st_mode) + ", not 0700";
  if (::lstat(own.c_str(), &st) == 0 && (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())) {
    return own.string() + " is not a private folder of this user";
  }
  return std::nullopt;
}

// The folders are resolved on every file operation of the pages: each reason is logged once
// into each log file. The single-instance check meets it before the log has moved from the early
// log into the data folder, and the backend.log there, the one a person is asked to send, must
// say it too.
void log_runtime_dir_unused(const std::string& why) {
  static std::mutex mutex;
  static std::set<std::pair<fs::path, std::string>> logged;
  const std::string text = why + "; the instance lock and private files go below the data folders";
  std::lock_guard lock(mutex);
  if (logged.emplace(log::log_path(), text).second) log::write_backend_log("App", text);
}
}  // namespace

std::optional<fs::path> PathService::runtime_dir() const {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value == nullptr || *value == '\0') {
    log_runtime_dir_unused("XDG_RUNTIME_DIR is not set");
    return std::nullopt;
  }
  const fs::path run(value);
  if (!run.is_absolute()) {
    log_runtime_dir_unused("XDG_RUNTIME_DIR " + run.string() + " is not used: it is not an absolute path");
    return std::nullopt;
  }
  if (auto why = runtime_dir_refusal(run, run / identifier_)) {
    log_runtime_dir_unused("XDG_RUNTIME_DIR " + run.string() + " is not used: " + *why);
    return std::nullopt;
  }
  return run;
}

std::expected<fs::path, std::string> PathService::private_temp_dir() const {
  if (auto run = runtime_dir()) return *run / identifier_ / kOpenDocuments;
  auto local = app_local_data_dir();
  if (!local) return local;
  return *local / kOpenDocuments;
}

std::expected<fs::path, std::string> PathService::make_private_temp_dir() const {
  const auto run = runtime_dir();
  auto local = app_local_data_dir();
  if (!run && !local) return local;
  const fs::path base = run ? *run : *local;
  const fs::path dir = run ? *run / identifier_ / kOpenDocuments : *local / kOpenDocuments;
  if (auto made = make_private_folder(dir, base); !made) return std::unexpected(made.error());
  return dir;
}

std::vector<fs::path> PathService::private_temp_dir_candidates() const {
  std::vector<fs::path> candidates;
  for (auto& environment : run_environments()) candidates.push_back(std::move(environment.private_temp_dir));
  return candidates;
}

fs::path PathService::instance_dir() const {
  if (auto run = runtime_dir()) return *run / identifier_;
  return fallback_instance_dir();
}

// Below the data folder only when that is a private base: otherwise someone else could take the
// lock first, or listen where a second launch hands over its arguments.
fs::path PathService::fallback_instance_dir() const {
  auto data = app_data_dir();
  if (data && !private_base_refusal(*data)) return *data / "instance";
  return temp_dir() / (identifier_ + "-" + std::to_string(::getuid()));
}

std::vector<RunEnvironment> PathService::run_environments() const {
  std::vector<RunEnvironment> environments;
  if (auto run = runtime_dir()) environments.push_back({*run / identifier_, *run / identifier_ / kOpenDocuments});
  if (auto local = app_local_data_dir()) environments.push_back({fallback_instance_dir(), *local / kOpenDocuments});
  return environments;
}

std::expected<void, std::string> make_private_folder(const fs::path& folder) {
  core::make_folders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("the folder " + folder.string() + " cannot be made: " + std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected("the folder " + folder.string() + " is not a private folder of this user");
  }
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected("the folder " + folder.string() + " cannot be made private: " + std::strerror(errno));
  }
  return {};
}

namespace {


struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

std::string shell_word(const fs::path& path) {
  std::string text = "'";
  for (char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

std::optional<std::string> private_base_refusal(const fs::path& folder) {
  if (auto why = base_refusal(folder, true)) return why->why;
  return std::nullopt;
}

std::expected<int, BaseRefusal> open_base_to_make_private(const fs::path& folder) {
  const auto refused = [](WayRefusal why) { return std::unexpected(BaseRefusal{std::move(why.why), std::move(why.link_to_nothing)}); };
  Way way;
  if (auto why = base_refusal(folder, false, &way)) return refused(std::move(*why));
  if (!way.folder) {
    // Made by this user below the nearest folder there, which was judged; then judged again.
    if (auto failed = core::make_folders(way.resolved)) {
      return refused({way.resolved.string() + " cannot be made: " + failed.message(), std::nullopt});
    }
    if (auto why = base_refusal(folder, false, &way)) return refused(std::move(*why));
  }
  const int fd = ::open(way.resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_uid != this_user()) {
    if (fd >= 0) ::close(fd);
    return refused({way.resolved.string() + " changed while it was judged", std::nullopt});
  }
  return fd;
}

std::expected<int, std::string> open_private_folder(const fs::path& folder, const fs::path& base) {
  const fs::path below = folder.lexically_relative(base);
  if (below.empty() || *below.begin() == "..") {
    return std::unexpected("the folder " + folder.string() + " is not below " + base.string());
  }
  const auto refused = [](const fs::path& at) {
    return std::unexpected("the folder " + at.string() + " is not a private folder of this user");
  };
  core::make_folders(base);
  Way way;
  if (base_refusal(base, true, &way) || !way.folder) return refused(base);
  // From the base (where its links lead) down one folder at a time, each opened without
  // following a link and checked through its descriptor: what is written below is in the folders
  // looked at, not in whatever stands at their paths a moment later.
  Descriptor at{::open(way.resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  struct stat st {};
  if (at.fd < 0 || ::fstat(at.fd, &st) != 0 || st.st_uid != this_user() || other_writer(at.fd, st)) return refused(base);
  fs::path path = base;
  for (const auto& part : below) {
    path /= part;
    if (::mkdirat(at.fd, part.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected("the folder " + path.string() + " cannot be made: " + std::strerror(errno));
    }
    Descriptor next{::openat(at.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (next.fd < 0 || ::fstat(next.fd, &st) != 0 || st.st_uid != ::geteuid()) return refused(path);
    if ((st.st_mode & 07777) != 0700 && ::fchmod(next.fd, 0700) != 0) {
      return std::unexpected("the folder " + path.string() + " cannot be made private: " + std::strerror(errno));
    }
    std::swap(at.fd, next.fd);
  }
  return at.release();
}

std::expected<void, std::string> make_private_folder(const fs::path& folder, const fs::path& base) {
  auto fd = open_private_folder(folder, base);
  if (!fd) return std::unexpected(fd.error());
  ::close(*fd);
  return {};
}

std::expected<int, std::string> PathService::open_private_temp_folder(const fs::path& folder) const {
  std::vector<std::pair<fs::path, fs::path>> bases;  // (base, private folder)
  if (auto run = runtime_dir()) bases.emplace_back(*run, *run / identifier_ / kOpenDocuments);
  if (auto local = app_local_data_dir()) bases.emplace_back(*local, *local / kOpenDocuments);
  for (const auto& [base, dir] : bases) {
    std::error_code ec;
    const fs::path real_base = fs::weakly_canonical(base, ec);
    if (ec) continue;
    const fs::path real_dir = real_base / dir.lexically_relative(base);
    const auto [d, f] = std::mismatch(real_dir.begin(), real_dir.end(), folder.begin(), folder.end());
    if (d == real_dir.end()) return open_private_folder(folder, real_base);
  }
  return std::unexpected("the folder " + folder.string() + " is not a private temporary folder");
}

namespace {

// The folders written below the private temporary folders, held open (by device and inode) so
// that the clean-up empties them wherever they are by then: a folder renamed since keeps them.
struct WrittenFolders {
  std::mutex mutex;
  std::vector<std::pair<std::pair<dev_t, ino_t>, int>> held;  // guarded by mutex
};
WrittenFolders& written_folders() {
  static WrittenFolders* folders = new WrittenFolders;  // never destroyed: threads may outlive main
  return *folders;
}

// Removes everything in the folder `fd` holds, without following a link.
void empty_folder(int fd) {
  for (const auto& name : folder_entry_names(fd)) {
    if (::unlinkat(fd, name.c_str(), 0) == 0) continue;
    const int inner = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) continue;
    empty_folder(inner);
    ::close(inner);
    ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
}

void empty_written_folders() {
  auto& folders = written_folders();
  std::lock_guard guard(folders.mutex);
  for (const auto& [key, fd] : folders.held) {
    empty_folder(fd);
    ::close(fd);
  }
  folders.held.clear();
}

}  // namespace

std::vector<std::string> folder_entry_names(int fd) {
  std::vector<std::string> names;
  // The listing reads through a descriptor of its own, so that `fd` stays open and unmoved.
  const int listed = ::dup(fd);
  if (listed < 0) return names;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// The folder first, so that nobody else can swap what is in it meanwhile, then what is in it.
void make_private_within(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return;
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) return;
  for (const auto& name : folder_entry_names(fd)) {
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) continue;
    if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
      ::fchmodat(fd, name.c_str(), st.st_mode & 0700, 0);
    } else if (S_ISDIR(st.st_mode)) {
      const int inner = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner < 0) continue;
      make_private_within(inner);
      ::close(inner);
    }
  }
}

void remember_written_private_folder(int folder_fd) {
  struct stat st {};
  if (::fstat(folder_fd, &st) != 0) return;
  const std::pair key{st.st_dev, st.st_ino};
  auto& folders = written_folders();
  std::lock_guard guard(folders.mutex);
  for (const auto& held : folders.held) {
    if (held.first == key) return;
  }
  const int fd = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (fd >= 0) folders.held.emplace_back(key, fd);
}

void clear_private_temp_dir(const PathService& paths) {
  // What this run wrote goes first, through the folders it wrote into; a folder at the private
  // path that is not this user's (swapped in by someone else) is not ours to remove.
  empty_written_folders();
  clear_private_temp_dir(paths, [](const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return;
    std::error_code ec;
    fs::remove_all(folder, ec);
  });
}

void clear_private_temp_dir(const PathService& paths, const std::function<void(const fs::path&)>& remove) {
  const auto environments = paths.run_environments();
  for (size_t i = 0; i < environments.size(); ++i) {
    // This run holds its own environment's lock. Another environment's folder may belong to a
    // run that is still open there: its lock, held for the removal, says no run is.
    std::optional<InstanceLock> held;
    if (i > 0) {
      auto lock = take_instance_lock(environments[i].instance_dir);
      if (!lock) continue;
      held.emplace(std::move(*lock));
    }
    remove(environments[i].private_temp_dir);
  }
}

fs::path PathService::temp_dir() const {
  std::error_code ec;
  auto dir = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : dir;
}

const fs::path& running_program_file() {
  static const fs::path program = [] {
    std::error_code ec;
    std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
    if (ec) return fs::path();
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
    return fs::path(exe);
  }();
  return program;
}

fs::path default_resource_dir() {
  const auto& exe = running_program_file();
  return exe.empty() ? fs::path("resources") : exe.parent_path() / "resources";
}

}  // namespace avno::shell
