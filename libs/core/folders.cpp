/*
 * Creates a folder by trying the deepest path first and climbing to its parent only when mkdir
 * reports a missing one.
 */
#include "libs/core/folders.h"

#include <sys/stat.h>

#include <cerrno>

namespace avno::core {

std::error_code make_folders(const std::filesystem::path& folder) {
  int failure = ::mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
  if (failure == ENOENT && folder.has_relative_path()) {
    if (auto above = make_folders(folder.parent_path())) return above;
    failure = ::mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
  }
  if (failure == 0) return {};
  // EEXIST also covers a folder made meanwhile by another process, which counts as success.
  if (failure != EEXIST) return {failure, std::generic_category()};
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec) || ec ? ec : std::make_error_code(std::errc::not_a_directory);
}

}  // namespace avno::core
