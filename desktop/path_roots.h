// The folders a native command may read a path argument from. The page hands the model and
// image commands paths; they are held to the folders those files really come from (the model
// store, the shipped resources, the temporary inference images), as the page's file plugin is
// held to its scope.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/records/command_error.h"
#include "shell/app.h"

namespace avno::desktop {

// The resolved `path` when it lies below one of `roots` (links in both resolved first); else the
// error "<what> is outside the allowed folders: <path>" (io_scope). Whether a file is there and
// can be read is left to the code that opens it, so that a missing or broken file inside the
// folders gets that code's own answer.
std::expected<std::filesystem::path, CommandError> path_in_roots(const std::string& path,
                                                                 const std::vector<std::filesystem::path>& roots,
                                                                 std::string_view what);

// Model files: the asset store, the legacy model folder and the resource folder.
std::vector<std::filesystem::path> model_roots(shell::App& app);
// Images of a generation: the inference-images folder in the private temporary folder.
std::vector<std::filesystem::path> inference_image_roots(shell::App& app);

}  // namespace avno::desktop
