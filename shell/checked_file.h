// Opening a path the file-system scope has judged, so that what is opened is what was judged:
// the last part is never followed as a link, and the open descriptor's real path must still be
// the judged one (a folder on the way swapped for a link in between is caught here).
// Any thread.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>

namespace avno::shell {

// The descriptor of `resolved` (absolute, links resolved), or the errno of the failure (ELOOP
// for a link or a path that leads elsewhere now).
std::expected<int, int> open_resolved(const std::filesystem::path& resolved, int flags, mode_t mode = 0);

// The descriptor of the folder holding `resolved`, checked the same way.
std::expected<int, int> open_resolved_parent(const std::filesystem::path& resolved);

}  // namespace avno::shell
