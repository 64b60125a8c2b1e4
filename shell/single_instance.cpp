#include "shell/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "libs/log/backend_log.h"
#include "libs/log/panic.h"
#include "shell/instance_lock.h"

namespace avno::shell {
namespace fs = std::filesystem;
namespace {

constexpr size_t kMaxMessageBytes = 64 * 1024;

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

using Clock = std::chrono::steady_clock;

// Whole milliseconds left before `deadline`, 0 once it has passed.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0;
}

// Waits until `fd` is ready for `events`; false when the deadline passed first.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const int left = remaining_ms(deadline);
    if (left == 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, left);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // the next call reports the error
  }
}

std::string os_error_text(int err) { return std::system_category().message(err); }

// A connected non-blocking socket, or the errno of the failed attempt.
std::expected<int, int> connect_once(const fs::path& socket_path) {
  sockaddr_un addr;
  if (!socket_address(socket_path, addr)) return std::unexpected(ENAMETOOLONG);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(errno);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  const int err = errno;
  ::close(fd);
  return std::unexpected(err);
}

// Connects, retrying while the instance is still creating its socket or its queue is full.
// While nobody listens (or can, at a path too long for a socket), `keep_waiting` decides after
// each attempt whether to go on waiting (the deadline then runs again from that attempt) or to
// stop at once.
std::expected<int, std::string> connect_before(const fs::path& socket_path, Clock::time_point& deadline,
                                               std::chrono::milliseconds span, const KeepWaiting& keep_waiting) {
  for (;;) {
    auto fd = connect_once(socket_path);
    if (fd) return *fd;
    const int err = fd.error();
    const bool transient = err == EINTR || err == EAGAIN || err == ECONNREFUSED || err == ENOENT;
    const bool unheard = err == ECONNREFUSED || err == ENOENT || err == ENAMETOOLONG;
    const auto failure = [&] {
      return transient ? std::string("it did not accept the connection in time")
                       : "cannot reach it at " + socket_path.string() + ": " + os_error_text(err);
    };
    if (unheard && keep_waiting) {
      if (!keep_waiting()) return std::unexpected(failure());
      deadline = Clock::now() + span;
    } else if (!transient) {
      return std::unexpected(failure());
    }
    const int left = remaining_ms(deadline);
    if (left == 0) return std::unexpected("it did not accept the connection in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 20)));
  }
}

std::expected<void, std::string> send_all(int fd, const std::string& message, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < message.size()) {
    const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      if (!wait_ready(fd, POLLOUT, deadline)) return std::unexpected("it did not read the launch in time");
    } else if (!(n < 0 && errno == EINTR)) {
      return std::unexpected("sending the launch failed: " + os_error_text(errno));
    }
  }
  return {};
}

// The instance closes the connection once it has read the whole message.
std::expected<void, std::string> wait_for_close(int fd, Clock::time_point deadline) {
  for (;;) {
    char c;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n == 0) return {};
    if (n > 0 || errno == EINTR) continue;
    if (errno != EAGAIN) return std::unexpected("the connection failed: " + os_error_text(errno));
    if (!wait_ready(fd, POLLIN, deadline)) return std::unexpected("it did not read the launch in time");
  }
}

// The whole message of one peer, or nothing when it is too long, fails or is not complete by the
// deadline.
std::optional<std::string> read_launch(int fd, Clock::time_point deadline) {
  std::string message;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return message;
    if (n > 0) {
      message.append(buf, static_cast<size_t>(n));
      if (message.size() > kMaxMessageBytes) return std::nullopt;
    } else if (errno == EAGAIN) {
      if (!wait_ready(fd, POLLIN, deadline)) return std::nullopt;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

void listen_for_launches(App& app, int listener, SecondLaunchCallback callback) {
  std::thread([&app, listener, callback = std::move(callback)] {
    run_thread_root("single-instance", false, [&] {
      serve_launches(listener, kHandOverDeadline, [&](std::vector<std::string> args, std::string cwd) {
        app.post([&app, callback, args = std::move(args), cwd = std::move(cwd)] { callback(app, args, cwd); });
      });
    });
  }).detach();
}

}  // namespace

std::expected<void, std::string> hand_over_launch(const fs::path& socket_path, const std::string& cwd,
                                                  const std::vector<std::string>& args,
                                                  std::chrono::milliseconds deadline, const KeepWaiting& keep_waiting) {
  const auto message = encode(cwd, args);
  if (message.size() > kMaxMessageBytes) {
    return std::unexpected("the launch's arguments are longer than " + std::to_string(kMaxMessageBytes) + " bytes");
  }
  auto until = Clock::now() + deadline;
  auto fd = connect_before(socket_path, until, deadline, keep_waiting);
  if (!fd) return std::unexpected(fd.error());
  auto done = send_all(*fd, message, until);
  if (done) {
    ::shutdown(*fd, SHUT_WR);
    done = wait_for_close(*fd, until);
  }
  ::close(*fd);
  return done;
}

void serve_launches(int listener, std::chrono::milliseconds deadline, const LaunchReceiver& receive,
                    const AcceptPause& wait) {
  constexpr auto kFirstPause = std::chrono::milliseconds(10);
  constexpr auto kLongestPause = std::chrono::milliseconds(1000);
  auto pause = kFirstPause;
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory: spinning would not free any, so wait and try again.
      if (pause == kFirstPause) log::write_backend_log("App", "second launch not accepted: " + os_error_text(errno));
      if (wait) wait(pause);
      else std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, kLongestPause);
      continue;
    }
    pause = kFirstPause;
    if (peer_is_same_user(fd)) {
      if (auto message = read_launch(fd, Clock::now() + deadline)) {
        auto parts = decode(*message);
        std::string cwd = parts.empty() ? std::string() : std::move(parts.front());
        if (!parts.empty()) parts.erase(parts.begin());
        receive(std::move(parts), std::move(cwd));
      }
    }
    ::close(fd);
  }
}

namespace {

// This run is the first of its environment: it keeps the lock for its whole life and listens
// for later launches; a socket left by a crash is replaced.
void serve_as_first_instance(App& app, const fs::path& socket_path, InstanceLock lock, SecondLaunchCallback callback) {
  lock.keep_for_process_life();
  ::unlink(socket_path.c_str());
  sockaddr_un addr;
  std::string unavailable;
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    unavailable = "no socket can be made: " + os_error_text(errno);
  } else if (!socket_address(socket_path, addr)) {
    unavailable = "the path " + socket_path.string() + " is " + std::to_string(socket_path.native().size()) +
                  " bytes long, longer than a socket's " + std::to_string(sizeof addr.sun_path - 1);
  } else if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 8) != 0) {
    unavailable = "cannot listen at " + socket_path.string() + ": " + os_error_text(errno);
  }
  if (!unavailable.empty()) {
    log::write_backend_log("App", "single instance unavailable: " + unavailable);
    if (listener >= 0) ::close(listener);
    return;
  }
  listen_for_launches(app, listener, std::move(callback));
}

}  // namespace

Plugin single_instance_plugin(SecondLaunchCallback callback, std::vector<std::string> args, KeepWaiting clearing_goes_on) {
  return {"single-instance", [callback = std::move(callback), args = std::move(args),
                              clearing_goes_on = std::move(clearing_goes_on)](App& app) {
            const auto dir = app.paths().instance_dir();
            const auto socket_path = dir / "instance.sock";
            auto lock = take_instance_lock(dir);
            if (!lock && lock.error() == InstanceLockRefusal::not_private) {
              log::write_backend_log("App", "single instance unavailable: " + dir.string() + " is not a private folder");
              return;
            }
            if (!lock && lock.error() == InstanceLockRefusal::cannot_open) return;
            if (lock) return serve_as_first_instance(app, socket_path, std::move(*lock), callback);
            // A run of another environment holds this lock for a moment while it clears this
            // environment's private folder: while no instance listens, the lock is tried again
            // between attempts, and once it is free this launch is the first after all.
            std::error_code ec;
            const auto cwd = fs::current_path(ec).string();
            const auto give_up = Clock::now() + kClearingWait;
            const KeepWaiting still_clearing =
                clearing_goes_on ? clearing_goes_on : KeepWaiting([give_up] { return Clock::now() < give_up; });
            std::optional<InstanceLock> retaken;
            const auto lock_is_free = [&] {
              if (!retaken) {
                if (auto taken = take_instance_lock(dir)) retaken.emplace(std::move(*taken));
              }
              return retaken.has_value();
            };
            auto handed = hand_over_launch(socket_path, cwd, args, kHandOverDeadline,
                                           [&] { return !lock_is_free() && still_clearing(); });
            // The instance may also have ended during the hand-over.
            if (!handed && (retaken || lock_is_free())) {
              return serve_as_first_instance(app, socket_path, std::move(*retaken), callback);
            }
            std::fflush(stdout);
            if (handed) ::_exit(0);
            const auto text = "another instance is running but did not take this launch: " + handed.error();
            log::write_backend_log("App", text);
            std::fprintf(stderr, "%s\n", text.c_str());
            ::_exit(1);
          }};
}

}  // namespace avno::shell
