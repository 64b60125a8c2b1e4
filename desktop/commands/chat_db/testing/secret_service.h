// Test helper: a private secret service for this process and its children — a D-Bus session
// bus and gnome-keyring's secrets component unlocked with a test password, with HOME and the
// runtime folder pointed at `home`. Ends the bus (and with it the keyring) when dropped.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace avno::desktop::testing {

class SecretService {
 public:
  explicit SecretService(const std::filesystem::path& home) {
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    // Prints "<address>\n<pid>\n".
    const std::string bus = output_of("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1");
    const auto nl = bus.find('\n');
    if (nl == std::string::npos) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.substr(0, nl).c_str(), 1);
    bus_pid_ = std::atoi(bus.c_str() + nl + 1);
    output_of("printf test-password | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null");
  }
  SecretService(const SecretService&) = delete;
  SecretService& operator=(const SecretService&) = delete;
  ~SecretService() {
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
  }
  bool running() const { return bus_pid_ > 0; }

 private:
  static std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    ::pclose(pipe);
    return out;
  }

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
