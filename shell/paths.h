// Where the program keeps its files, following the XDG base directories.
// Constant after construction; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace avno::shell {

class PathService {
 public:
  // `identifier` names the program's folders ("io.orvi.avno"); `resource_dir` is the folder of
  // files shipped beside the program.
  PathService(std::string identifier, std::filesystem::path resource_dir);

  // $XDG_DATA_HOME/<identifier>, default ~/.local/share/<identifier>. Fails with a message when
  // neither XDG_DATA_HOME nor HOME is set to an absolute path. The folder is not created.
  std::expected<std::filesystem::path, std::string> app_data_dir() const;
  // $XDG_CACHE_HOME/<identifier>, default ~/.cache/<identifier>: data that stays on this machine.
  std::expected<std::filesystem::path, std::string> app_local_data_dir() const;
  // The user's documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs, default ~/Documents.
  std::expected<std::filesystem::path, std::string> document_dir() const;
  std::filesystem::path resource_dir() const { return resource_dir_; }
  std::filesystem::path temp_dir() const;

 private:
  std::string identifier_;
  std::filesystem::path resource_dir_;
};

// The resource folder of the running program: "resources" beside the executable.
std::filesystem::path default_resource_dir();

}  // namespace avno::shell
