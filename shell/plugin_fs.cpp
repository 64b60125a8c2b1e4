// The file-system and path operations of the pages. Every path is checked against the
// file-system scope before it is touched, and the operation goes on with the path as checked,
// opened so that a link or a swapped folder on the way is refused; files are written to a
// temporary name beside the target and renamed over it, so a failed write never leaves half a
// file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "libs/json/writer.h"
#include "shell/app.h"
#include "shell/asset_table.h"
#include "shell/checked_file.h"
#include "shell/paths.h"
#include "shell/plugin_host.h"
#include "shell/runtime.h"

namespace avno::shell {
namespace fs = std::filesystem;
namespace {

std::string outside_scope(const std::string& path) {
  return "forbidden path: " + path + " is outside the allowed filesystem scope";
}

// Runs `work` (which answers through the responder) on the blocking pool, off the loop thread.
template <class F>
void off_loop(Invocation& call, F work) {
  auto responder = std::make_shared<Responder>(std::move(call.responder));
  Runtime::global().spawn([responder, work = std::move(work)]() mutable {
    auto answer = Runtime::global().run_blocking([&] { return work(); });
    responder->answer(answer ? std::move(*answer) : plugin_error("the file operation failed: " + answer.error().message));
  });
}

// A full disk is named, so that the page can say so in words.
Answer errno_answer(std::string_view what, const std::string& path, int err) {
  std::string text = std::string(what) + " " + path + ": " + std::strerror(err);
  if (err == ENOSPC || err == EDQUOT) return plugin_error("storage_full", text);
  return plugin_error(text);
}

// The last part of a checked path, for the *at calls on its checked folder.
std::string leaf(const fs::path& resolved) { return resolved.filename().string(); }

// Whether `resolved` lies below one of the private temporary folders.
bool in_private_temp_dir(const PathService& paths, const fs::path& resolved) {
  for (const auto& dir : paths.private_temp_dir_candidates()) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(dir, ec);
    if (ec) continue;
    const auto [r, p] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    if (r == root.end() && p != resolved.end()) return true;
  }
  return false;
}

// The new file takes the mode of the file it replaces, when that is this user's (another user's
// file there says nothing about who may read ours), and below a private folder at most 0600.
// Below a private folder the folder is reached again from its base and checked as it is
// opened, so that one swapped in since the page resolved it is refused.
Answer write_replacing(const std::string& shown, const fs::path& resolved, const std::vector<std::uint8_t>& bytes,
                       const std::optional<PathService>& private_paths) {
  const bool below_private_folder = private_paths.has_value();
  std::expected<int, int> dir = std::unexpected(0);
  if (private_paths) {
    auto held = private_paths->open_private_temp_folder(resolved.parent_path());
    if (!held) return plugin_error("failed to write " + shown + ": " + held.error());
    dir = *held;
  } else {
    dir = open_resolved_parent(resolved);
  }
  if (!dir) return errno_answer("failed to write", shown, dir.error());
  struct Dir {
    int fd;
    ~Dir() { ::close(fd); }
  } folder{*dir};
  const std::string name = leaf(resolved);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
    fd = ::openat(folder.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return errno_answer("failed to write", shown, errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const int err = errno;
  struct stat old {};
  if (::fstatat(folder.fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
      old.st_uid == ::geteuid()) {
    ::fchmod(fd, old.st_mode & (below_private_folder ? 0600 : 0777));
  }
  const bool ok = done == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::renameat(folder.fd, temp.c_str(), folder.fd, name.c_str()) != 0) {
    const int why = ok ? errno : (err != 0 ? err : EIO);
    ::unlinkat(folder.fd, temp.c_str(), 0);
    return errno_answer("failed to write", shown, why);
  }
  if (below_private_folder) remember_written_private_folder(folder.fd);
  return Answer::ok("null");
}

Answer read_whole(const std::string& shown, const fs::path& resolved) {
  auto fd = open_resolved(resolved, O_RDONLY);
  if (!fd) return errno_answer("failed to open file", shown, fd.error());
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(*fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int why = errno;
      ::close(*fd);
      return errno_answer("failed to read file", shown, why);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(*fd);
  return Answer::raw(std::move(bytes));
}

Answer remove_one(const std::string& shown, const fs::path& resolved) {
  auto dir = open_resolved_parent(resolved);
  if (!dir) return plugin_error("failed to remove " + shown + ": " + std::strerror(dir.error()));
  const std::string name = leaf(resolved);
  struct stat st {};
  int rc = ::fstatat(*dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  // A file, or an empty folder; never a tree.
  if (rc == 0) rc = ::unlinkat(*dir, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
  const int why = errno;
  ::close(*dir);
  if (rc != 0) return plugin_error("failed to remove " + shown + ": " + std::strerror(why));
  return Answer::ok("null");
}

}  // namespace

void fs_mkdir(App&, PluginHost& host, const Grant&, Invocation& call) {
  auto args = plugin_args<MkdirArgs>(call);
  if (!args) return;
  auto checked = host.file_scope().resolve_allowed(args->path);
  if (!checked) return call.responder.answer(plugin_error(outside_scope(args->path)));
  const bool recursive = args->options && args->options->recursive;
  off_loop(call, [path = args->path, real = std::move(*checked), recursive] {
    std::error_code ec;
    if (recursive) {
      fs::create_directories(real, ec);
    } else if (!fs::create_directory(real, ec) && !ec) {
      ec = std::make_error_code(std::errc::file_exists);
    }
    if (ec) return plugin_error("failed to create directory " + path + ": " + ec.message());
    return Answer::ok("null");
  });
}

void fs_write_file(App& app, PluginHost& host, const Grant&, Invocation& call) {
  auto* body = std::get_if<RawBody>(&call.payload);
  auto path_header = call.headers.text("path");
  if (body == nullptr || !path_header) {
    return call.responder.answer(plugin_error("invalid args for command plugin:fs|write_file: the file's bytes must be the body and its path the \"path\" header"));
  }
  std::string path = percent_decode(*path_header);
  if (auto options = call.headers.text("options"); options && !options->empty()) {
    auto read = json::from_text<WriteFileOptions>(*options);
    if (!read) return call.responder.answer(plugin_error("invalid options for plugin:fs|write_file: " + read.error().text()));
    if (read->append) return call.responder.answer(plugin_error("appending to a file is not supported"));
  }
  auto checked = host.file_scope().resolve_allowed(path);
  if (!checked) return call.responder.answer(plugin_error(outside_scope(path)));
  std::optional<PathService> private_paths;
  if (in_private_temp_dir(app.paths(), *checked)) private_paths.emplace(app.paths());
  off_loop(call, [path = std::move(path), real = std::move(*checked), bytes = std::move(body->bytes),
                  private_paths = std::move(private_paths)] { return write_replacing(path, real, bytes, private_paths); });
}

void fs_read_file(App&, PluginHost& host, const Grant&, Invocation& call) {
  auto args = plugin_args<PathArgs>(call);
  if (!args) return;
  auto checked = host.file_scope().resolve_allowed(args->path);
  if (!checked) return call.responder.answer(plugin_error(outside_scope(args->path)));
  off_loop(call, [path = args->path, real = std::move(*checked)] { return read_whole(path, real); });
}

void fs_exists(App&, PluginHost& host, const Grant&, Invocation& call) {
  auto args = plugin_args<PathArgs>(call);
  if (!args) return;
  if (host.file_scope().gone(args->path)) return call.responder.answer(Answer::ok("false"));
  if (!host.file_scope().allows(args->path)) return call.responder.answer(plugin_error(outside_scope(args->path)));
  std::error_code ec;
  call.responder.answer(Answer::ok(fs::exists(args->path, ec) ? "true" : "false"));
}

void fs_remove(App&, PluginHost& host, const Grant&, Invocation& call) {
  auto args = plugin_args<PathArgs>(call);
  if (!args) return;
  auto checked = host.file_scope().resolve_allowed(args->path);
  if (!checked) return call.responder.answer(plugin_error(outside_scope(args->path)));
  off_loop(call, [path = args->path, real = std::move(*checked)] { return remove_one(path, real); });
}

void path_resolve_directory(App& app, PluginHost&, const Grant&, Invocation& call) {
  auto args = plugin_args<ResolveDirectoryArgs>(call);
  if (!args) return;
  std::expected<fs::path, std::string> dir = std::unexpected("unknown base directory: " + args->directory);
  if (args->directory == "AppData") dir = app.paths().app_data_dir();
  if (args->directory == "Temp") {
    // Made on demand, private: what goes there is plaintext for another program to open.
    dir = app.paths().make_private_temp_dir();
  }
  if (!dir) return call.responder.answer(plugin_error(dir.error()));
  std::string text;
  json::append_string(text, dir->string());
  call.responder.answer(Answer::ok(std::move(text)));
}

void path_join(App&, PluginHost&, const Grant&, Invocation& call) {
  auto args = plugin_args<JoinArgs>(call);
  if (!args) return;
  std::string joined;
  for (const auto& part : args->paths) {
    if (part.empty()) continue;
    if (!joined.empty() && !joined.ends_with('/')) joined += '/';
    joined += part;
  }
  std::string normal = joined.empty() ? "." : fs::path(joined).lexically_normal().string();
  if (normal.size() > 1 && normal.ends_with('/')) normal.pop_back();
  std::string text;
  json::append_string(text, normal);
  call.responder.answer(Answer::ok(std::move(text)));
}

}  // namespace avno::shell
