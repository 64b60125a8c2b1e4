// Test helper: a private secret service for this process and its children — a D-Bus session
// bus and gnome-keyring's secrets component, with HOME and the runtime folder pointed at `home`
// and the keyrings kept below it. Ends the bus (and with it the keyring) when dropped.
//
// A process that used the bus through GLib ends when that bus ends (its connection's exit on
// close), so tests that start a bus more than once use it only from child processes (the
// program through HeadlessDriver).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace avno::desktop::testing {

class SecretService {
 public:
  enum class Keyring {
    // Started and unlocked with the test password, as after a desktop login.
    unlocked,
    // Started by the bus when first asked, unlocking nothing: a keyring left by an earlier
    // unlocked start opens locked, as on a desktop whose login does not unlock it.
    on_demand,
    // A bus that starts no services: no Secret Service at all.
    none,
  };

  explicit SecretService(const std::filesystem::path& home, Keyring keyring = Keyring::unlocked)
      : home_(home) {
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    std::string config = "--session";
    if (keyring == Keyring::none) {
      const auto file = home / "bus-without-services.conf";
      std::ofstream(file)
          << "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
      config = "--config-file='" + file.string() + "'";
    }
    // Prints "<address>\n<pid>\n".
    const std::string bus = output_of(daemon_env() + "dbus-daemon " + config +
                                      " --fork --nopidfile --print-address=1 --print-pid=1");
    const auto nl = bus.find('\n');
    if (nl == std::string::npos) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.substr(0, nl).c_str(), 1);
    bus_pid_ = std::atoi(bus.c_str() + nl + 1);
    if (keyring == Keyring::unlocked) unlock();
  }
  SecretService(const SecretService&) = delete;
  SecretService& operator=(const SecretService&) = delete;
  ~SecretService() {
    if (bus_pid_ <= 0) return;
    ::kill(bus_pid_, SIGTERM);
    // The keyring ends after its bus; a keyring started next for the same home must not meet it.
    for (int i = 0; i < 250 && std::filesystem::exists(home_ / "run" / "keyring" / "control"); ++i)
      ::usleep(20000);
  }
  bool running() const { return bus_pid_ > 0; }

  // A keyring unlocked with the test password in place of the running one, as when a person
  // unlocks it or logs in again.
  void unlock() const {
    output_of("printf test-password | " + daemon_env() +
              "gnome-keyring-daemon --replace --unlock --components=secrets 2>/dev/null");
  }

  // Locks every collection, as the desktop's screen lock or a person's "Lock" may.
  void lock_all() const {
    output_of(daemon_env() +
              "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
              "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" 2>&1");
  }

 private:
  // The standard output of `command` run by sh. Its processes get no other file of this one: a
  // keyring daemon started here outlives the command and would hold, say, the write end of a
  // program's standard input open, so that the program never sees its end.
  static std::string output_of(const std::string& command) {
    std::string out;
    int fds[2];
    if (::pipe(fds) != 0) return out;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::close_range(3, ~0U, 0);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char buf[512];
    for (ssize_t n; pid > 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return out;
  }

  // The keyrings stay below `home`, and a keyring that has to ask a person finds no display to
  // ask on (it would wait for an answer on a developer's screen).
  std::string daemon_env() const {
    return "env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME='" +
           (home_ / ".local" / "share").string() + "' ";
  }

  std::filesystem::path home_;
  pid_t bus_pid_ = -1;
};

// Removes a test home that held a secret service: the keyring deletes its sockets while it shuts
// down after the bus, so one walk can meet an entry that has just gone; the walk is retried.
inline void remove_secret_home(const std::filesystem::path& home) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    if (!ec) return;
    ::usleep(20000);
  }
}

}  // namespace avno::desktop::testing
