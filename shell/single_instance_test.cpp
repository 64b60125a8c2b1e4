#include "shell/single_instance.h"

#include "shell/instance_lock.h"
#include "shell/paths.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace avno::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Launch {
  std::vector<std::string> args;
  std::string cwd;
};

// What a detached `serve_launches` thread received; shared so that it outlives the test.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Launch> launches;

  bool wait_for_count(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return launches.size() >= n; });
  }
};

int bound_listener(const fs::path& path, int backlog) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(fd, backlog), 0);
  return fd;
}

int connected_client(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return fd;
}

// An app of these tests shows no windows.
struct NoWindows : Transport {
  void start(App&) override {}
  std::expected<void, std::string> window_op(const std::string&, WindowOp) override { return {}; }
  void emit(std::string_view, std::string_view) override {}
};

// The variables a case may change in the test process, given back as they were: later cases
// (and their log records) go on using the runner's folders.
class KeptEnvironment {
 public:
  KeptEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      kept_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~KeptEnvironment() {
    for (const auto& [name, value] : kept_) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
  }

 private:
  static constexpr const char* kNames[] = {"HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                                           "XDG_STATE_HOME", "XDG_CONFIG_HOME"};
  std::vector<std::pair<const char*, std::optional<std::string>>> kept_;
};

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("avno_single_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The sockets' folder is a short one of its own: below a long TMPDIR a socket's path would
    // be longer than a socket allows.
    char sockets[] = "/tmp/avno-si-XXXXXX";
    ASSERT_NE(::mkdtemp(sockets), nullptr);
    sockets_ = sockets;
    socket_ = sockets_ / "instance.sock";
  }
  void TearDown() override {
    fs::remove_all(dir_);
    fs::remove_all(sockets_);
  }

  // A running instance's listener thread; it runs until the process ends, as in the program.
  std::shared_ptr<Received> serve(std::chrono::milliseconds deadline) {
    auto received = std::make_shared<Received>();
    const int listener = bound_listener(socket_, 8);
    std::thread([listener, deadline, received] {
      serve_launches(listener, deadline, [received](std::vector<std::string> args, std::string cwd) {
        std::lock_guard lock(received->mutex);
        received->launches.push_back({std::move(args), std::move(cwd)});
        received->changed.notify_all();
      });
    }).detach();
    return received;
  }

  KeptEnvironment environment_;
  fs::path dir_;
  fs::path sockets_;
  fs::path socket_;
};

// Runs `body` in a child process, since a launch that cannot start ends its process; the child's
// exit code, -1 when it did not exit.
int exit_code_of_child(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The environment of a run started from a terminal, with `home` as HOME.
void use_terminal_environment(const fs::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) ::unsetenv(name);
}

// Builds an app of the single-instance plugin in the terminal environment of `home`; whether it
// was built, that is started as the first instance (a launch that hands over or fails ends the
// process).
bool start_first_instance(const fs::path& home, KeepWaiting clearing_goes_on = {}) {
  use_terminal_environment(home);
  AppConfig config{"io.test", "Test", "1.0", {{"main"}}};
  return Builder()
      .plugin(single_instance_plugin({}, {}, std::move(clearing_goes_on)))
      .build(config, std::make_unique<NoWindows>(), "/res")
      .has_value();
}

TEST_F(SingleInstance, ALaunchIsHandedOverWholeAfterASilentPeer) {
  auto received = serve(300ms);
  const int silent = connected_client(socket_);  // connects and never sends
  auto handed = hand_over_launch(socket_, "/home/ann", {"--open", "a b.txt", ""}, kHandOverDeadline);
  ASSERT_TRUE(handed.has_value()) << handed.error();
  ASSERT_TRUE(received->wait_for_count(1, 2s));
  EXPECT_EQ(received->launches[0].cwd, "/home/ann");
  EXPECT_EQ(received->launches[0].args, (std::vector<std::string>{"--open", "a b.txt", ""}));
  ::close(silent);
}

TEST_F(SingleInstance, AHandOverThatCannotFinishInTimeSaysWhy) {
  const auto started = std::chrono::steady_clock::now();
  // No instance listens at all.
  auto nobody = hand_over_launch(socket_, "/", {}, 200ms);
  ASSERT_FALSE(nobody.has_value());
  EXPECT_EQ(nobody.error(), "it did not accept the connection in time");

  // An instance whose queue is full and which never accepts.
  const int listener = bound_listener(socket_, 0);
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) queued.push_back(connected_client(socket_));
  auto stuck = hand_over_launch(socket_, "/", {"x"}, 200ms);
  ASSERT_FALSE(stuck.has_value());
  EXPECT_EQ(stuck.error(), "it did not accept the connection in time");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  auto too_long = hand_over_launch(socket_, "/", {std::string(70'000, 'a')}, 200ms);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error(), "the launch's arguments are longer than 65536 bytes");
  for (int fd : queued) ::close(fd);
  ::close(listener);
}

// Accepting fails (EMFILE) while no descriptor below the limit is free: the listener waits a
// pause that doubles up to a second between attempts, never spinning, takes the waiting launch
// once a descriptor is free, and starts again from the shortest pause at the next failure. In a
// child whose only thread serves, so that every accept meets the limit set for it.
TEST_F(SingleInstance, AcceptFailuresBackOffInsteadOfSpinning) {
  const int code = exit_code_of_child([&] {
    ::alarm(10);  // a listener that spins never pauses: the alarm ends the child
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    const int listener = bound_listener(socket_, 8);
    // The launch waits in the queue, sent whole before the descriptors run out.
    const int waiting = connected_client(socket_);
    const std::string launch("/home/ann\0--open\0x\0", 19);
    if (::send(waiting, launch.data(), launch.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(launch.size())) return 3;
    ::shutdown(waiting, SHUT_WR);
    rlimit normal{};
    if (::getrlimit(RLIMIT_NOFILE, &normal) != 0) return 3;
    // The lowest free descriptor as the limit: no descriptor can be made.
    const int lowest = ::dup(listener);
    ::close(lowest);
    auto limit_to = [&](rlim_t n) {
      rlimit r = normal;
      r.rlim_cur = n;
      return ::setrlimit(RLIMIT_NOFILE, &r) == 0;
    };
    if (!limit_to(static_cast<rlim_t>(lowest))) return 3;

    // Each pause in milliseconds, and 0 for the launch received.
    std::vector<long> seen;
    const std::vector<long> expected = {10, 20, 40, 80, 160, 320, 640, 1000, 1000, 0, 10};
    serve_launches(
        listener, 2s,
        [&](std::vector<std::string> args, std::string cwd) {
          seen.push_back(args == std::vector<std::string>{"--open", "x"} && cwd == "/home/ann" ? 0 : -1);
          // The accepted connection's descriptor, closed after this, is the lowest free one again.
          limit_to(static_cast<rlim_t>(lowest));
        },
        [&](std::chrono::milliseconds pause) {
          seen.push_back(pause.count());
          if (seen.size() == 9) limit_to(normal.rlim_cur);  // a descriptor is free again
          if (seen.size() < expected.size()) return;
          if (seen == expected) ::_exit(0);
          for (long s : seen) std::fprintf(stderr, "%ld ", s);
          std::fprintf(stderr, "(pauses in ms, 0 for the launch)\n");
          ::_exit(4);
        });
    return 5;
  });
  EXPECT_EQ(code, 0) << (code == -1  ? "the listener spun on accept without pausing"
                         : code == 4 ? "the pauses did not grow, or did not start again after a launch"
                                     : "the case could not be set up");
}

// The lock the running instance holds is the one that a run of another environment (here one
// with XDG_RUNTIME_DIR) asks for before it clears this instance's private temporary folder.
TEST_F(SingleInstance, ARunningInstanceKeepsItsDocumentsFromARunOfAnotherEnvironment) {
  ::setenv("HOME", dir_.c_str(), 1);
  for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) ::unsetenv(name);
  AppConfig config{"io.test", "Test", "1.0", {{"main"}}};
  auto app = Builder().plugin(single_instance_plugin({}, {})).build(config, std::make_unique<NoWindows>(), "/res");
  ASSERT_TRUE(app.has_value()) << app.error();
  const auto documents = (*app)->paths().private_temp_dir().value();
  fs::create_directories(documents);
  std::ofstream(documents / "document.txt") << "decrypted";

  fs::create_directories(dir_ / "run");
  fs::permissions(dir_ / "run", fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
  const PathService desktop_run("io.test", "/res");
  clear_private_temp_dir(desktop_run);
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_TRUE(fs::exists(documents / "document.txt"));
}

// A launch that waits while nobody listens still has a whole hand-over deadline once an instance
// does, here one that starts listening after the deadline first given.
TEST_F(SingleInstance, AnInstanceThatListensAfterAWaitStillGetsTheWholeLaunch) {
  std::shared_ptr<Received> received;
  std::thread late([&] {
    std::this_thread::sleep_for(500ms);
    received = serve(300ms);
  });
  int unheard = 0;
  auto handed = hand_over_launch(socket_, "/home/ann", {"--open", "x"}, 200ms, [&] { return ++unheard < 500; });
  late.join();
  ASSERT_TRUE(handed.has_value()) << handed.error();
  ASSERT_TRUE(received->wait_for_count(1, 2s));
  EXPECT_EQ(received->launches[0].args, (std::vector<std::string>{"--open", "x"}));

  // Told to stop, it stops at the next attempt that finds nobody listening.
  ::unlink(socket_.c_str());
  auto stopped = hand_over_launch(socket_, "/", {}, 10s, [] { return false; });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), "it did not accept the connection in time");
}

// A run of another environment holds this environment's lock only while it clears its private
// folder; a launch that meets the lock then, with no instance to take it, starts after all, also
// when the clearing takes longer than a hand-over may.
TEST_F(SingleInstance, ALaunchDuringAnotherEnvironmentsClearingStartsOnceTheLockIsFree) {
  struct Case {
    const char* name;
    fs::path home;
  };
  const Case cases[] = {
      {"a socket path that fits", sockets_},
      {"a socket path too long for a socket", dir_},
  };
  for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) ::unsetenv(name);
  for (const Case& c : cases) {
    ::setenv("HOME", c.home.c_str(), 1);
    const auto socket = PathService("io.test", "/res").instance_dir() / "instance.sock";
    ASSERT_EQ(socket.native().size() < sizeof(sockaddr_un::sun_path), c.home != dir_) << c.name;
  }
  // Each in a child, since a launch that cannot start ends its process; both at once.
  std::vector<pid_t> children;
  for (const Case& c : cases) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("HOME", c.home.c_str(), 1);
      const PathService paths("io.test", "/res");
      auto clearing = std::make_shared<std::optional<InstanceLock>>();
      if (auto held = take_instance_lock(paths.instance_dir())) clearing->emplace(std::move(*held));
      else ::_exit(3);
      std::thread([clearing] {
        std::this_thread::sleep_for(kHandOverDeadline + 500ms);
        clearing->reset();
      }).detach();
      AppConfig config{"io.test", "Test", "1.0", {{"main"}}};
      auto app = Builder().plugin(single_instance_plugin({}, {})).build(config, std::make_unique<NoWindows>(), "/res");
      ::_exit(app.has_value() ? 0 : 2);
    }
    children.push_back(child);
  }
  for (size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
    ASSERT_TRUE(WIFEXITED(status)) << cases[i].name;
    EXPECT_EQ(WEXITSTATUS(status), 0) << cases[i].name << ": the launch ended instead of starting";
  }
}

// While it waits out another environment's clearing, a launch tries the lock each time before it
// asks whether the clearing may still go on, so it starts at the first try after the lock is let
// go, never waiting on for the clearing's whole allowance.
TEST_F(SingleInstance, ALaunchTriesTheLockEachTimeBeforeItWaitsOnForAClearing) {
  const std::pair<const char*, fs::path> cases[] = {{"a socket path that fits", sockets_},
                                                    {"a socket path too long for a socket", dir_}};
  for (const auto& [name, home] : cases) {
    const int code = exit_code_of_child([&] {
      use_terminal_environment(home);
      std::optional<InstanceLock> clearing;
      if (auto held = take_instance_lock(PathService("io.test", "/res").instance_dir())) clearing.emplace(std::move(*held));
      else return 3;
      int asked = 0;
      bool asked_once_let_go = false;
      const bool started = start_first_instance(home, [&] {
        if (!clearing) {
          asked_once_let_go = true;
          return false;
        }
        if (++asked == 3) clearing.reset();  // the clearing ends
        return true;
      });
      return !started ? 2 : asked_once_let_go ? 4 : 0;
    });
    EXPECT_EQ(code, 0) << name << (code == 4 ? ": asked again once the lock was let go, without trying it" : "");
  }
}

// An instance that ends while a launch hands over to it (here it takes the connection, lets go
// of its lock and closes without reading) leaves the lock free, and the launch starts in its place.
TEST_F(SingleInstance, ALaunchWhoseInstanceEndsDuringTheHandOverStartsInItsPlace) {
  const int code = exit_code_of_child([&] {
    use_terminal_environment(sockets_);
    const auto instance_dir = PathService("io.test", "/res").instance_dir();
    auto held = take_instance_lock(instance_dir);
    if (!held) return 3;
    auto instance = std::make_shared<std::optional<InstanceLock>>(std::move(*held));
    const int listener = bound_listener(instance_dir / "instance.sock", 8);
    std::thread([instance, listener] {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      instance->reset();
      ::close(fd);
      ::close(listener);
    }).detach();
    return start_first_instance(sockets_) ? 0 : 2;
  });
  EXPECT_EQ(code, 0) << "the launch ended instead of starting";
}

// A first instance that cannot listen says why in the log, here because the socket's path is
// longer than a socket allows.
TEST_F(SingleInstance, AFirstInstanceThatCannotListenSaysWhy) {
  const auto home = dir_ / std::string(120, 'h');
  const auto socket = home / ".local/share/io.test/instance/instance.sock";
  const int code = exit_code_of_child([&] {
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    return start_first_instance(home) ? 0 : 2;
  });
  ASSERT_EQ(code, 0);
  std::ifstream in(dir_ / "state/io.orvi.avno/backend.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("[App] single instance unavailable: the path " + socket.string() + " is " +
                     std::to_string(socket.native().size()) + " bytes long, longer than a socket's 107\n"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace avno::shell
