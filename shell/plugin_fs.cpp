// The file-system and path operations of the pages. Every path is checked against the
// file-system scope before it is touched; files are written to a temporary name beside the
// target and renamed over it, so a failed write never leaves half a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "libs/json/writer.h"
#include "shell/app.h"
#include "shell/asset_table.h"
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

Answer errno_answer(std::string_view what, const std::string& path, int err) {
  return plugin_error(std::string(what) + " " + path + ": " + std::strerror(err));
}

Answer write_replacing(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const fs::path target(path);
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return errno_answer("failed to write", path, errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const int err = errno;
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 0777);
  const bool ok = done == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int why = ok ? errno : (err != 0 ? err : EIO);
    ::unlink(temp.c_str());
    return errno_answer("failed to write", path, why);
  }
  return Answer::ok("null");
}

}  // namespace

void fs_mkdir(App&, PluginHost& host, const Grant&, Invocation& call) {
  auto args = plugin_args<MkdirArgs>(call);
  if (!args) return;
  if (!host.file_scope().allows(args->path)) return call.responder.answer(plugin_error(outside_scope(args->path)));
  const bool recursive = args->options && args->options->recursive;
  off_loop(call, [path = args->path, recursive] {
    std::error_code ec;
    if (recursive) {
      fs::create_directories(path, ec);
    } else if (!fs::create_directory(path, ec) && !ec) {
      ec = std::make_error_code(std::errc::file_exists);
    }
    if (ec) return plugin_error("failed to create directory " + path + ": " + ec.message());
    return Answer::ok("null");
  });
}

void fs_write_file(App&, PluginHost& host, const Grant&, Invocation& call) {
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
  if (!host.file_scope().allows(path)) return call.responder.answer(plugin_error(outside_scope(path)));
  off_loop(call, [path = std::move(path), bytes = std::move(body->bytes)] { return write_replacing(path, bytes); });
}

void fs_read_file(App&, PluginHost& host, const Grant&, Invocation& call) {
  auto args = plugin_args<PathArgs>(call);
  if (!args) return;
  if (!host.file_scope().allows(args->path)) return call.responder.answer(plugin_error(outside_scope(args->path)));
  off_loop(call, [path = args->path] {
    std::ifstream in(path, std::ios::binary);
    if (!in) return errno_answer("failed to open file", path, errno != 0 ? errno : ENOENT);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return errno_answer("failed to read file", path, errno != 0 ? errno : EIO);
    return Answer::raw(std::move(bytes));
  });
}

void fs_exists(App&, PluginHost& host, const Grant&, Invocation& call) {
  auto args = plugin_args<PathArgs>(call);
  if (!args) return;
  if (!host.file_scope().allows(args->path)) return call.responder.answer(plugin_error(outside_scope(args->path)));
  std::error_code ec;
  call.responder.answer(Answer::ok(fs::exists(args->path, ec) ? "true" : "false"));
}

void fs_remove(App&, PluginHost& host, const Grant&, Invocation& call) {
  auto args = plugin_args<PathArgs>(call);
  if (!args) return;
  if (!host.file_scope().allows(args->path)) return call.responder.answer(plugin_error(outside_scope(args->path)));
  off_loop(call, [path = args->path] {
    std::error_code ec;
    // A file, or an empty folder; never a tree.
    if (!fs::remove(path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return plugin_error("failed to remove " + path + ": " + ec.message());
    return Answer::ok("null");
  });
}

void path_resolve_directory(App& app, PluginHost&, const Grant&, Invocation& call) {
  auto args = plugin_args<ResolveDirectoryArgs>(call);
  if (!args) return;
  if (args->directory != "AppData") {
    return call.responder.answer(plugin_error("unknown base directory: " + args->directory));
  }
  auto dir = app.paths().app_data_dir();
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
