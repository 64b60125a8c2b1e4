#include "shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "libs/log/backend_log.h"
#include "libs/log/panic.h"

namespace avno::shell {
namespace fs = std::filesystem;
namespace {

constexpr size_t kMaxMessageBytes = 64 * 1024;

// A private folder: created 0700, refused when it is a link or someone else's.
bool ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  if ((st.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);
  return true;
}

bool socket_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  return true;
}

// The message: the working folder, then each argument, each ended by a NUL byte.
std::string encode(const std::string& cwd, const std::vector<std::string>& args) {
  std::string message = cwd + '\0';
  for (const auto& a : args) message += a + '\0';
  return message;
}

std::vector<std::string> decode(const std::string& message) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\0') {
      parts.push_back(message.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

void hand_over(const fs::path& socket_path, const std::vector<std::string>& args) {
  sockaddr_un addr;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && socket_address(socket_path, addr) &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::error_code ec;
    const auto message = encode(fs::current_path(ec).string(), args);
    [[maybe_unused]] auto written = ::write(fd, message.data(), message.size());
  }
  if (fd >= 0) ::close(fd);
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

void listen_for_launches(App& app, int listener, SecondLaunchCallback callback) {
  std::thread([&app, listener, callback = std::move(callback)] {
    run_thread_root("single-instance", false, [&] {
      for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::string message;
        if (peer_is_same_user(fd)) {
          char buf[4096];
          for (ssize_t n; message.size() < kMaxMessageBytes && (n = ::read(fd, buf, sizeof buf)) > 0;) {
            message.append(buf, static_cast<size_t>(n));
          }
          auto parts = decode(message);
          const std::string cwd = parts.empty() ? std::string() : parts.front();
          if (!parts.empty()) parts.erase(parts.begin());
          app.post([&app, callback, parts = std::move(parts), cwd] { callback(app, parts, cwd); });
        }
        ::close(fd);
      }
    });
  }).detach();
}

}  // namespace

fs::path single_instance_dir(const App& app) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && fs::path(runtime).is_absolute()) return fs::path(runtime) / app.config().identifier;
  auto data = app.paths().app_data_dir();
  return data ? *data / "instance" : app.paths().temp_dir() / (app.config().identifier + "-" + std::to_string(::getuid()));
}

Plugin single_instance_plugin(SecondLaunchCallback callback, std::vector<std::string> args) {
  return {"single-instance", [callback = std::move(callback), args = std::move(args)](App& app) {
            const auto dir = single_instance_dir(app);
            if (!ensure_private_dir(dir)) {
              log::write_backend_log("App", "single instance unavailable: " + dir.string() + " is not a private folder");
              return;
            }
            const auto lock_path = dir / "instance.lock";
            const auto socket_path = dir / "instance.sock";
            const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (lock_fd < 0) return;
            if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
              hand_over(socket_path, args);
              std::fflush(stdout);
              ::_exit(0);
            }
            // The lock is held for the life of the process; a socket left by a crash is replaced.
            ::unlink(socket_path.c_str());
            sockaddr_un addr;
            const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (listener < 0 || !socket_address(socket_path, addr) ||
                ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 8) != 0) {
              log::write_backend_log("App", "single instance unavailable: " + std::string(std::strerror(errno)));
              if (listener >= 0) ::close(listener);
              return;
            }
            listen_for_launches(app, listener, callback);
          }};
}

}  // namespace avno::shell
