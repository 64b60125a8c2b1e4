// Making the folders a file of the program's goes in. Any thread.
#pragma once

#include <filesystem>
#include <system_error>

namespace avno::core {

// Makes `folder` and those above it that are missing, each of mode 0700 as the XDG base
// directories ask. The umask the program keeps does not apply below a folder with a default
// access list, which would give each new folder its write for the users it names.
std::error_code make_folders(const std::filesystem::path& folder);

}  // namespace avno::core
