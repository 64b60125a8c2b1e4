#include "desktop/commands/notes/notes_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace avno::desktop::notes {
namespace fs = std::filesystem;

State::~State() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::expected<std::shared_ptr<State>, std::string> open_notes_storage(const fs::path& data_dir) {
  const fs::path root = data_dir / "notes";
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected("Notes storage could not be created: " + ec.message());
  const fs::path lock_path = root / ".owner.lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(std::string("Notes storage lock could not be opened: ") + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unexpected("Your Notes is already open in another Avno instance");
    return std::unexpected(std::string("Notes storage lock could not be taken: ") + std::strerror(err));
  }
  auto state = std::make_shared<State>(root, fd);
  fs::create_directories(root / "indexes", ec);
  if (ec) return std::unexpected("Notes storage could not be created: " + ec.message());
  return state;
}

void start_notes_watcher(shell::App&) {
  // No collection can be registered yet, so there is nothing to watch.
}

void shutdown_notes(shell::App&) {}

}  // namespace avno::desktop::notes
