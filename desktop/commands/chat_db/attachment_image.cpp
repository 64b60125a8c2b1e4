#include "desktop/commands/chat_db/attachment_image.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "libs/image/image_compression.h"
#include "shell/runtime.h"

namespace avno::desktop::chat_db {
namespace {

CommandError outside_scope() {
  return CommandError::named("io_scope", "image file is outside the allowed filesystem scope");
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
  std::ifstream in(canonical, std::ios::binary);
  std::vector<std::uint8_t> bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), {});
  if (!in.good() && !in.eof()) {
    const int err = errno;
    return std::unexpected(CommandError::named(
        "io", "failed to read image file '" + path + "': " + (err != 0 ? std::strerror(err) : "read failed")));
  }
  auto jpeg = image::compress_attachment_image(bytes);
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
