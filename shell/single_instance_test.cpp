#include "shell/single_instance.h"

#include "shell/instance_lock.h"
#include "shell/paths.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("avno_single_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    socket_ = dir_ / "instance.sock";
  }
  void TearDown() override { fs::remove_all(dir_); }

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

  fs::path dir_;
  fs::path socket_;
};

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

TEST_F(SingleInstance, AcceptFailuresBackOffInsteadOfSpinning) {
  auto received = serve(300ms);

  // Use up every descriptor, the last one by a waiting connection, so that accepting it fails
  // with EMFILE.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::dup(2)) >= 0;) filler.push_back(fd);
  ASSERT_FALSE(filler.empty());
  ::close(filler.back());
  filler.pop_back();
  const int waiting = connected_client(socket_);
  ASSERT_GE(waiting, 0);

  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(500ms);
  ::getrusage(RUSAGE_SELF, &after);
  for (int fd : filler) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);

  auto cpu_us = [](const rusage& r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1'000'000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
  };
  EXPECT_LT(cpu_us(after) - cpu_us(before), 100'000) << "the listener spun on accept";
  ::close(waiting);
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
      {"a socket path that fits", fs::temp_directory_path() / ("avno_si_" + std::to_string(::getpid()))},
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
  fs::remove_all(cases[0].home);
}

}  // namespace
}  // namespace avno::shell
