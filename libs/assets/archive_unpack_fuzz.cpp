// Fuzz target for the tar.gz unpacker: the input is an archive, unpacked into a temporary folder.
// Any archive must be unpacked or refused, never crash, and nothing may land outside the
// destination: the folder around it holds only the archive and the destination afterwards, and
// the destination holds only plain files and folders.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "libs/assets/archive_unpack.h"

namespace {

namespace fs = std::filesystem;

// In the temporary folder, which scripts/fuzz gives each run and removes afterwards.
const fs::path& work_folder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "avno-tar-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace avno::assets;
  const fs::path base = work_folder() / "run";
  const fs::path archive = base / kArchiveFileName;
  const fs::path destination = base / kExtractedFolderName;
  fs::remove_all(base);
  fs::create_directories(base);
  std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  auto root = extract_tar_gz(archive, destination, CancelToken());
  for (const auto& entry : fs::directory_iterator(base)) {
    if (entry.path() != archive && entry.path() != destination) std::abort();  // written beside the destination
  }
  if (fs::exists(destination)) {
    for (const auto& entry : fs::recursive_directory_iterator(destination)) {
      const auto status = entry.symlink_status();
      if (!fs::is_regular_file(status) && !fs::is_directory(status)) std::abort();  // a link or special file
    }
  }
  if (root) {
    const auto relative = root->lexically_relative(destination).string();
    if (relative.empty() || relative.starts_with("..")) std::abort();
  }
  fs::remove_all(base);
  return 0;
}

