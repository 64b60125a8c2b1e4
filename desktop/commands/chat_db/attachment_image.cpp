#include "desktop/commands/chat_db/attachment_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "heic-decoder/image_integration/heif_image_decoder.h"
#include "libs/image/decode.h"
#include "libs/image/image_compression.h"
#include "libs/image/image_error.h"
#include "shell/runtime.h"

namespace avno::desktop::chat_db {
namespace {

// The codec layer knows HEIF and AVIF files only through the hooks the HEIF decoder registers.
void provide_heif_decoder() {
  static std::once_flag once;
  std::call_once(once, [] {
    image::set_heif_hook_registrar(heic::register_heif_decoder_hooks, heic::lookup_exif_orientation);
  });
}

CommandError outside_scope() {
  return CommandError::named("io_scope", "image file is outside the allowed filesystem scope");
}

CommandError read_failed(const std::string& path, const std::string& reason) {
  return CommandError::named("io", "failed to read image file '" + path + "': " + reason);
}

// The picked file, whole. Only a regular file is read (a FIFO would never end), and one larger
// than the decoder's memory budget is refused before a byte is read.
std::expected<std::vector<std::uint8_t>, CommandError> read_picked_file(const std::filesystem::path& canonical,
                                                                        const std::string& path) {
  // Non-blocking, so that opening a FIFO cannot wait for a writer.
  const int fd = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(read_failed(path, std::system_category().message(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(read_failed(path, std::system_category().message(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(read_failed(path, "not a regular file"));
  auto too_large = [](std::uint64_t size) {
    return CommandError::named("image_too_large",
                               fmt::format("image too large: the file has {} bytes, more than the limit of {} bytes",
                                           size, image::MAX_DECODE_BYTES));
  };
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > image::MAX_DECODE_BYTES) return std::unexpected(too_large(size));
  // The file may grow while it is read: read at most one byte past the limit.
  std::vector<std::uint8_t> bytes(static_cast<size_t>(size));
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() > image::MAX_DECODE_BYTES) return std::unexpected(too_large(bytes.size()));
      bytes.resize(std::min<size_t>(bytes.size() + 65536, image::MAX_DECODE_BYTES + 1));
    }
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(read_failed(path, std::system_category().message(errno)));
    }
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

bool scope_allows(const std::filesystem::path& scope_root, const std::filesystem::path& path) {
  if (scope_root.empty()) return false;
  std::error_code ec;
  const auto root = std::filesystem::canonical(scope_root, ec);
  if (ec) return false;
  // Compared by whole components, so that /home/ann does not admit /home/anna.
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::expected<std::vector<std::uint8_t>, CommandError> compress_attachment_image_file(
    const std::filesystem::path& scope_root, const std::string& path) {
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(path, ec);
  if (ec || !scope_allows(scope_root, canonical)) return std::unexpected(outside_scope());
  auto bytes = read_picked_file(canonical, path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  provide_heif_decoder();
  auto jpeg = image::compress_attachment_image(*bytes);
  if (!jpeg) {
    const bool too_large = jpeg.error().kind == image::ImageProcessingError::Kind::too_large;
    return std::unexpected(CommandError::named(too_large ? "image_too_large" : "image", jpeg.error().text()));
  }
  return std::move(*jpeg);
}

std::expected<std::vector<std::uint8_t>, CommandError> chat_db_compress_attachment_image_file(shell::App* app,
                                                                                               std::string path) {
  auto done = shell::Runtime::global().run_blocking([app, path = std::move(path)]() -> std::expected<std::vector<std::uint8_t>, CommandError> {
    // The front end's file-system scope: its own folders and what the user picked or dropped.
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(path, ec);
    if (ec || !app->plugins().file_scope().allows(canonical)) return std::unexpected(outside_scope());
    return compress_attachment_image_file(canonical, path);
  });
  if (!done) return std::unexpected(CommandError::named("image_thread", "Image task failed"));
  return std::move(*done);
}

}  // namespace avno::desktop::chat_db
