// The decrypted copies of a turn's images that the model reads. They live in the private
// temporary folder (in memory under XDG_RUNTIME_DIR), never in the data folder, and only for
// their generation: the generation removes its own copies however it ends, and start and exit
// clear the private temporary folder with them, so a crash or a closed window leaves no picture
// in the clear.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/task.h"

namespace avno::desktop {

// <private temporary folder>/avno_llmchat_inference_images; not created here.
std::expected<std::filesystem::path, std::string> inference_images_dir(const shell::PathService& paths);

// Removes the folder of copies that earlier versions kept in the data folder, with what is in it
// (links are removed, not followed).
void remove_legacy_inference_images(const std::filesystem::path& data_dir);

// Removes, when it is destroyed, each of the paths that is a copy in the folder; a path that
// leads anywhere else is left alone. Made before a generation's arguments are decoded, so that a
// refused or failed generation removes its copies too.
class InferenceCopiesRelease {
 public:
  InferenceCopiesRelease(shell::App& app, const std::vector<std::string>& paths);
  // The same with the folders given (`inference_image_roots`).
  InferenceCopiesRelease(const std::vector<std::filesystem::path>& roots, const std::vector<std::string>& paths);
  ~InferenceCopiesRelease();
  InferenceCopiesRelease(const InferenceCopiesRelease&) = delete;
  InferenceCopiesRelease& operator=(const InferenceCopiesRelease&) = delete;

 private:
  std::vector<std::filesystem::path> copies_;
};

// Runs `generation` and removes the copies when it ends, however it ends, before its outcome
// goes on: they are held in the body rather than as a parameter, which would keep them until the
// frame is freed, after the answer has gone out.
template <class T>
shell::Task<T> release_copies_after(std::unique_ptr<InferenceCopiesRelease> copies, shell::Task<T> generation) {
  const auto held = std::move(copies);
  co_return co_await std::move(generation);
}

}  // namespace avno::desktop
