#include "desktop/commands/voice/sound_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace avno::desktop::voice {
namespace {

using Addresses = std::vector<SoundServerAddress>;
const SoundServerAddress kElsewhere{std::nullopt};
SoundServerAddress local(const char* path) { return {std::filesystem::path(path)}; }

TEST(SoundServerAddresses, FromPulseServerInTurnElseTheRuntimeFolder) {
  struct Case {
    const char* pulse_server;
    const char* runtime_dir;
    Addresses addresses;
  };
  const Case cases[] = {
      {nullptr, "/run/user/1000", {local("/run/user/1000/pulse/native")}},
      {"", "/run/user/1000", {local("/run/user/1000/pulse/native")}},
      {"  ", "/run/user/1000", {local("/run/user/1000/pulse/native")}},
      {"unix:/tmp/pulse.sock", "/run/user/1000", {local("/tmp/pulse.sock")}},
      {"/tmp/pulse.sock", nullptr, {local("/tmp/pulse.sock")}},
      {"tcp:localhost:4713", "/run/user/1000", {kElsewhere}},
      {"sound.lan", nullptr, {kElsewhere}},
      {nullptr, nullptr, {}},
      // A list is tried in turn, whatever white space parts it.
      {"tcp:host unix:/run/user/1000/pulse/native", nullptr, {kElsewhere, local("/run/user/1000/pulse/native")}},
      {" unix:/a\t/b  tcp6:[::1]:4713 ", nullptr, {local("/a"), local("/b"), kElsewhere}},
      // "{name}" keeps an address to the machine of that name or machine id.
      {"{0123abcd}unix:/a {desk}/b {elsewhere}/c {laptop}tcp:host", nullptr, {local("/a"), local("/b")}},
      {"{elsewhere}unix:/a", "/run/user/1000", {}},
      // An unclosed "{" leaves its word out; the next word is an address of its own.
      {"{0123abcd unix:/a", nullptr, {local("/a")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sound_server_addresses(c.pulse_server, c.runtime_dir, {"desk", "0123abcd"}), c.addresses)
        << (c.pulse_server ? c.pulse_server : "(unset)");
  }
}

// The runtime folder's socket appears once the server listens; a plain file is no server, nor
// is the socket a server left behind when it ended without removing it (killed, or crashed). A
// list counts when one of its local sockets listens; a server elsewhere cannot be checked
// without connecting, and counts as there.
TEST(SoundServerPresent, OnlyWhileTheSocketListens) {
  char folder[] = "/tmp/avno-sound-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::filesystem::path runtime(folder);
  unsetenv("PULSE_SERVER");
  setenv("XDG_RUNTIME_DIR", folder, 1);
  EXPECT_FALSE(sound_server_present());
  std::filesystem::create_directories(runtime / "pulse");
  const auto path = runtime / "pulse" / "native";
  { std::FILE* f = std::fopen(path.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  EXPECT_FALSE(sound_server_present());
  const std::string missing = (runtime / "missing").string();
  const std::string listed = "unix:" + missing + " " + path.string();
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const std::string here = "{" + std::string(host) + "}unix:" + path.string();
  const std::string not_here = "{not-this-machine}unix:" + path.string();
  struct Case {
    const char* pulse_server;
    bool without_socket;
    bool with_socket;
  };
  const Case cases[] = {
      {nullptr, false, true},
      {"tcp:localhost:4713", true, true},
      {listed.c_str(), false, true},
      {missing.c_str(), false, false},
      {here.c_str(), false, true},
      {not_here.c_str(), false, false},
  };
  auto check = [&](bool socket_there) {
    for (const auto& c : cases) {
      if (c.pulse_server) setenv("PULSE_SERVER", c.pulse_server, 1);
      else unsetenv("PULSE_SERVER");
      EXPECT_EQ(sound_server_present(), socket_there ? c.with_socket : c.without_socket)
          << (c.pulse_server ? c.pulse_server : "(unset)") << (socket_there ? " with" : " without") << " the socket";
    }
  };
  check(false);
  std::filesystem::remove(path);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  check(true);
  close(fd);
  ASSERT_TRUE(std::filesystem::is_socket(path));
  check(false);
  std::filesystem::remove_all(runtime);
  unsetenv("PULSE_SERVER");
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace avno::desktop::voice
