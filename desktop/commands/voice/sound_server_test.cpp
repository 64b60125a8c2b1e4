#include "desktop/commands/voice/sound_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace avno::desktop::voice {
namespace {

TEST(SoundServerSocket, FromPulseServerElseTheRuntimeFolder) {
  struct Case {
    const char* pulse_server;
    const char* runtime_dir;
    std::optional<std::filesystem::path> socket;
  };
  const Case cases[] = {
      {nullptr, "/run/user/1000", "/run/user/1000/pulse/native"},
      {"", "/run/user/1000", "/run/user/1000/pulse/native"},
      {"unix:/tmp/pulse.sock", "/run/user/1000", "/tmp/pulse.sock"},
      {"/tmp/pulse.sock", nullptr, "/tmp/pulse.sock"},
      {"tcp:localhost:4713", "/run/user/1000", std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sound_server_socket(c.pulse_server, c.runtime_dir), c.socket);
}

// The runtime folder's socket appears once the server listens; a plain file is no server.
TEST(SoundServerPresent, OnlyWhileTheSocketIsThere) {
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
  std::filesystem::remove(path);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_TRUE(sound_server_present());
  close(fd);
  std::filesystem::remove_all(runtime);
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace avno::desktop::voice
